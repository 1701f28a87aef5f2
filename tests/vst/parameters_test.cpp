// The two parameters, their texts and the state chunk, through the built binary.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/bits.h"
#include "vst_binary.h"

namespace pellucine::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the expected chunk by hand: Dust in bytes 0 to 3, Dry/Wet in bytes 4 to 7, lowest byte of
// each float first. Shifting the bit pattern instead of copying memory fixes that order whatever
// the machine's own byte order is. For example 0.25f has the pattern 0x3E800000 and becomes 00 00
// 80 3E.
Bytes chunkOf(float dust, float dryWet) {
    Bytes bytes(8);
    const std::uint32_t patterns[2] = {bitsOf(dust), bitsOf(dryWet)};
    for (int value = 0; value < 2; ++value)
        for (int i = 0; i < 4; ++i) bytes[4 * value + i] = std::uint8_t(patterns[value] >> (8 * i));
    return bytes;
}

// Compares bit patterns, not values, because 0.0f == -0.0f would let a lost sign pass.
TEST(Parameters, StoredExactlyAndReadBack) {
    auto plugin = openPellucine();
    EXPECT_EQ(bitsOf(plugin->parameter(0)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(plugin->parameter(1)), bitsOf(1.0f));
    // Values outside 0..1 are in the list on purpose: setParameter keeps them as given, and
    // clamping happens only when a chunk is restored.
    for (float value : {0.25f, 0.7f, 1.5f, -0.25f, -0.0f, 3.0e9f}) {
        plugin->setParameter(0, value);
        plugin->setParameter(1, value);
        EXPECT_EQ(bitsOf(plugin->parameter(0)), bitsOf(value)) << value;
        EXPECT_EQ(bitsOf(plugin->parameter(1)), bitsOf(value)) << value;
    }
    // A NaN equals nothing, itself included, so this asks only that a NaN comes back, not which
    // bit pattern it has.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    plugin->setParameter(0, nan);
    EXPECT_TRUE(std::isnan(plugin->parameter(0)));
}

// An index other than 0 or 1 reads as 0.0f even right after a write, and the three text opcodes
// return 0 without writing a byte, not even a terminator.
TEST(Parameters, OtherIndexesAreIgnored) {
    auto plugin = openPellucine();
    for (VstInt32 index : {2, -1, 1000}) {
        plugin->setParameter(index, 0.5f);
        EXPECT_EQ(bitsOf(plugin->parameter(index)), bitsOf(0.0f)) << index;
        for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
            GuardedText buffer;
            EXPECT_EQ(plugin->dispatch(opcode, index, 0, buffer.data()), 0);
            EXPECT_TRUE(buffer.untouched()) << "opcode " << opcode << " index " << index;
        }
    }
    // The block still holds the defaults, so none of the writes to 2, -1 and 1000 landed in either
    // real parameter.
    EXPECT_EQ(plugin->chunk(), chunkOf(0.0f, 1.0f));
}

TEST(Parameters, NamesAndLabels) {
    auto plugin = openPellucine();
    const struct {
        VstInt32 opcode, index;
        const char* text;
    } table[] = {
        {effGetParamName, 0, "Dust"},
        {effGetParamName, 1, "Dry/Wet"},
        {effGetParamLabel, 0, ""},
        {effGetParamLabel, 1, ""},
    };
    for (const auto& row : table) {
        GuardedText buffer;
        EXPECT_EQ(plugin->dispatch(row.opcode, row.index, 0, buffer.data()), 0);
        // With a limit of 8 the effect writes nine bytes: the text, then zeros up to and including
        // byte 8. "Dust" is thus followed by five zeros, an empty label is nine zeros, and the
        // guard must survive from byte 9 on.
        EXPECT_TRUE(buffer.holdsCopy(row.text, 8));
    }
}

// The digits are cut, not rounded: 0.7f is really about 0.69999999, so it shows as 0.699999. A
// minus sign takes one of the eight places, which costs -0.7f a digit and makes negative numbers
// turn into "-Huge!" at -1000000, while positive ones last until 10000000.
TEST(Parameters, DisplaysCutToEightCharacters) {
    const struct {
        float value;
        const char* display;
    } table[] = {
        {0.0f, "0.000000"},       {0.5f, "0.500000"},      {0.7f, "0.699999"},
        {1.0f, "1.000000"},       {1.5f, "1.500000"},      {0.25f, "0.250000"},
        {0.999999f, "0.999998"},  {1e-30f, "0.000000"},    {123.456f, "123.4560"},
        {9999999.0f, "9999999."}, {-0.7f, "-0.69999"},     {-0.0f, "-0.00000"},
        {-999999.0f, "-999999."}, {-1000000.0f, "-Huge!"}, {10000000.0f, "Huge!"},
        {3.4e38f, "Huge!"},
        {std::numeric_limits<float>::infinity(), "Inf"},
        {-std::numeric_limits<float>::infinity(), "-Inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    auto plugin = openPellucine();
    for (const auto& row : table) {
        for (VstInt32 index : {0, 1}) {
            plugin->setParameter(index, row.value);
            // A new guarded buffer for each call, so text left by the previous row cannot pass for
            // this one.
            GuardedText buffer;
            EXPECT_EQ(plugin->dispatch(effGetParamDisplay, index, 0, buffer.data()), 0);
            EXPECT_TRUE(buffer.holdsCopy(row.display, 8)) << row.value;
        }
    }
}

// The bytes are written out here instead of built with chunkOf, which makes this an independent
// check of the layout the other tests rely on. 1.0f is 0x3F800000 and 1.5f is 0x3FC00000, both
// stored lowest byte first.
TEST(Chunk, BytesOfTheTwoValues) {
    auto plugin = openPellucine();
    EXPECT_EQ(plugin->chunk(), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F}));
    plugin->setParameter(0, 0.25f);
    EXPECT_EQ(plugin->chunk(), (Bytes{0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F}));
    plugin->setParameter(1, 1.5f);  // handed out as it stands, unclamped
    EXPECT_EQ(plugin->chunk(), (Bytes{0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xC0, 0x3F}));
}

TEST(Chunk, ProgramAndBankAreTheSameBlock) {
    auto plugin = openPellucine();
    // Neither value is a default, so a block of defaults would not match what was set, and the two
    // differ from each other.
    plugin->setParameter(0, 0.3f);
    plugin->setParameter(1, 0.6f);
    const Bytes bank = plugin->chunk(false);
    const Bytes program = plugin->chunk(true);
    EXPECT_EQ(bank.size(), 8u);
    EXPECT_EQ(bank, program);
}

TEST(Chunk, EachRequestHandsOutABlockThatStaysReadable) {
    auto plugin = openPellucine();
    void* data = nullptr;
    // Goes through the raw opcode to hold the effect's own pointer, since the point is what
    // happens to that memory later. The return value is the size in bytes; both assertions stop
    // the test before eight bytes are read through a bad pointer.
    ASSERT_EQ(plugin->dispatch(effGetChunk, 0, 0, &data), 8);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + 8),
              chunkOf(0.0f, 1.0f));
    plugin->setParameter(0, 0.5f);  // no later change reaches a block handed out
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + 8),
              chunkOf(0.0f, 1.0f));
}

// Out-of-range values go to the nearest end, infinities included. Two cases pass through
// unchanged: -0.0f, which is not below zero and keeps its sign, and NaN, which must come back with
// the same bits.
TEST(Chunk, RestoreClampsIntoTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float dust, dryWet, restoredDust, restoredDryWet;
    } table[] = {
        {0.25f, 0.75f, 0.25f, 0.75f}, {-0.25f, 2.0f, 0.0f, 1.0f}, {1.5f, -1.0f, 1.0f, 0.0f},
        {-0.0f, 1.0f, -0.0f, 1.0f},   {0.0f, 0.0f, 0.0f, 0.0f},   {nan, nan, nan, nan},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0.0f, 1.0f},
    };
    for (const auto& row : table) {
        // A new effect for each row starts from 0 and 1, so no row can pass on values restored by
        // an earlier one.
        auto plugin = openPellucine();
        const Bytes chunk = chunkOf(row.dust, row.dryWet);
        EXPECT_EQ(plugin->setChunk(chunk.data(), 8), 0);
        EXPECT_EQ(bitsOf(plugin->parameter(0)), bitsOf(row.restoredDust)) << row.dust;
        EXPECT_EQ(bitsOf(plugin->parameter(1)), bitsOf(row.restoredDryWet)) << row.dryWet;
    }
}

// Saving does not clamp, so the chunk really carries 1.5f; the load is what brings it down to
// 1.0f.
TEST(Chunk, SavedOutOfRangeValueLoadsClamped) {
    auto saving = openPellucine();
    saving->setParameter(1, 1.5f);
    const Bytes saved = saving->chunk();
    auto loading = openPellucine();
    EXPECT_EQ(loading->setChunk(saved.data(), VstInt32(saved.size()), true), 0);
    EXPECT_EQ(bitsOf(loading->parameter(1)), bitsOf(1.0f));
}

TEST(Chunk, RestoreReadsNothingBeyondItsSize) {
    // Sizes below 8 come from the front of a longer block whose tail would be
    // read by a careless effect: 9.0 there would show as 1.0 after clamping.
    Bytes block = chunkOf(0.5f, 0.25f);
    const Bytes tail = chunkOf(9.0f, 9.0f);
    block.insert(block.end(), tail.begin(), tail.end());
    // A value is taken only if all four of its bytes lie within the given size. Size 7 restores
    // Dust but leaves Dry/Wet at 0.75, as its last byte is missing; size 3 restores neither. Zero
    // and negative sizes change nothing, and bytes after the eighth are ignored. The block is 16
    // bytes long, so even the largest size stays within real memory.
    const struct {
        VstInt32 size;
        float dust, dryWet;
    } table[] = {
        {16, 0.5f, 0.25f}, {12, 0.5f, 0.25f}, {8, 0.5f, 0.25f}, {7, 0.5f, 0.75f},
        {4, 0.5f, 0.75f},  {3, 0.1f, 0.75f},  {0, 0.1f, 0.75f}, {-8, 0.1f, 0.75f},
    };
    for (const auto& row : table) {
        auto plugin = openPellucine();
        // Starting values that differ from those in the block show whether each parameter was
        // restored or left alone.
        plugin->setParameter(0, 0.1f);
        plugin->setParameter(1, 0.75f);
        EXPECT_EQ(plugin->setChunk(block.data(), row.size), 0) << row.size;
        EXPECT_EQ(bitsOf(plugin->parameter(0)), bitsOf(row.dust)) << row.size;
        EXPECT_EQ(bitsOf(plugin->parameter(1)), bitsOf(row.dryWet)) << row.size;
    }
}

TEST(Chunk, NullDataChangesNothing) {
    auto plugin = openPellucine();
    // Moves Dust off its default first, so that a reset to defaults would be noticed as well as a
    // read.
    plugin->setParameter(0, 0.1f);
    EXPECT_EQ(plugin->setChunk(nullptr, 8), 0);
    EXPECT_EQ(plugin->chunk(), chunkOf(0.1f, 1.0f));
}

TEST(Chunk, RestoringChangesNoProgramName) {
    auto plugin = openPellucine();
    char name[] = "Mine";
    plugin->dispatch(effSetProgramName, 0, 0, name);
    const Bytes chunk = chunkOf(0.5f, 0.5f);
    plugin->setChunk(chunk.data(), 8);
    GuardedText buffer;
    plugin->dispatch(effGetProgramName, 0, 0, buffer.data());
    // The program name is copied with a limit of 24, not the 8 of the parameter texts: "Mine",
    // then zeros up to and including byte 24.
    EXPECT_TRUE(buffer.holdsCopy("Mine", 24));
}

}  // namespace
}  // namespace pellucine::testing
