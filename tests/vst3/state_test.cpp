// The component's state: the same 8 bytes as the VST 2.4 chunk, read back by
// the same rules as a parameter point.
#include <limits>

#include "core/stereo_dust.h"
#include "vst3_binary.h"

namespace pellucine::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Calls the component directly, whereas Vst3Plugin::setState() also updates the controller. The
// caller keeps the stream and can check how far it was read.
v3_result setRawState(host::Vst3Plugin& plugin, host::Vst3MemoryStream& stream) {
    return v3_cpp_obj(plugin.component())->set_state(plugin.component(), stream.stream());
}

TEST(Vst3State, TheVst2ChunkBytes) {
    auto vst3 = openActiveVst3();
    auto vst2 = host::VstPlugin::open(kVstBinary);
    // Two little-endian floats: 0.0 is four zero bytes, and 1.0, with the bit pattern 0x3F800000,
    // is stored as 00 00 80 3F.
    EXPECT_EQ(vst3->state(), (Bytes{0, 0, 0, 0, 0, 0, 0x80, 0x3F}));
    EXPECT_EQ(vst3->state(), vst2->chunk());
    float buffer[2][1] = {};
    // Serves as input and output at once, so the single frame is processed in place.
    float* channels[2] = {buffer[0], buffer[1]};
    // In VST3 a parameter change reaches the processor with a block, so one frame has to be
    // processed. The VST 2.4 plugin takes its value by a direct call.
    const host::Vst3ParameterPoint points[] = {{0, 0, 0.25}};
    ASSERT_EQ(vst3->process(channels, channels, 1, points), kOk);
    vst2->setParameter(0, 0.25f);
    // 0.25 has the bit pattern 0x3E800000, hence 00 00 80 3E in the first four bytes; the second
    // value is untouched.
    EXPECT_EQ(vst3->state(), (Bytes{0, 0, 0x80, 0x3E, 0, 0, 0x80, 0x3F}));
    EXPECT_EQ(vst3->state(), vst2->chunk());
}

TEST(Vst3State, RoundTripBetweenInstances) {
    auto from = openVst3();
    auto to = openVst3();
    ASSERT_EQ(from->setState(stateOf(0.375f, 0.625f)), kOk);
    const auto saved = from->state();
    // state() may come back empty, and the lines below dereference it.
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, stateOf(0.375f, 0.625f));
    ASSERT_EQ(to->setState(*saved), kOk);
    EXPECT_EQ(to->state(), saved);
    // 0.375 and 0.625 are exact in binary, so the float in the state and the double from the
    // controller can be compared with ==.
    EXPECT_EQ(to->normalized(0), 0.375);  // the controller got it too
    EXPECT_EQ(to->normalized(1), 0.625);
}

TEST(Vst3State, LoadingClampsAndIgnoresNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row is loaded over 0.3 and 0.7. Values outside 0 to 1 are clamped, so (-0.25, 2.0)
    // becomes (0.0, 1.0), and infinity becomes 1.0. A NaN keeps the old value of its own parameter
    // while the other still loads. The comparison is by bytes, so -0.0 must also keep its sign.
    const struct {
        Bytes bytes;
        Bytes after;
    } table[] = {
        {stateOf(-0.25f, 2.0f), stateOf(0.0f, 1.0f)},
        {stateOf(nan, 0.5f), stateOf(0.3f, 0.5f)},
        {stateOf(0.75f, nan), stateOf(0.75f, 0.7f)},
        {stateOf(-0.0f, 1.0f), stateOf(-0.0f, 1.0f)},
        {stateOf(std::numeric_limits<float>::infinity(), -1e30f), stateOf(1.0f, 0.0f)},
    };
    for (const auto& row : table) {
        auto plugin = openVst3();
        ASSERT_EQ(plugin->setState(stateOf(0.3f, 0.7f)), kOk);
        EXPECT_EQ(plugin->setState(row.bytes), kOk);
        EXPECT_EQ(plugin->state(), row.after);
    }
}

// A stream cut short fails and changes nothing; a longer one gives up only 8 bytes.
TEST(Vst3State, ShortStreamsFailLongOnesAreReadToEight) {
    auto plugin = openVst3();
    ASSERT_EQ(plugin->setState(stateOf(0.3f, 0.7f)), kOk);
    const Bytes other = stateOf(0.9f, 0.1f);
    // Four bytes hold the whole first value, yet it must not be applied alone: both values load or
    // neither does.
    for (std::size_t size : {0u, 4u, 7u}) {
        host::Vst3MemoryStream stream(Bytes(other.begin(), other.begin() + std::ptrdiff_t(size)));
        EXPECT_NE(setRawState(*plugin, stream), kOk) << size << " bytes";
        EXPECT_EQ(plugin->state(), stateOf(0.3f, 0.7f)) << size << " bytes";
    }
    Bytes longer = stateOf(0.5f, 0.25f);
    longer.insert(longer.end(), {1, 2, 3, 4});
    host::Vst3MemoryStream stream(longer);
    EXPECT_EQ(setRawState(*plugin, stream), kOk);
    // The stream holds 12 bytes, and the four extra ones stay unread.
    EXPECT_EQ(stream.position(), 8);
    EXPECT_EQ(plugin->state(), stateOf(0.5f, 0.25f));
    EXPECT_EQ(v3_cpp_obj(plugin->component())->set_state(plugin->component(), nullptr),
              kInvalidArg);
    EXPECT_EQ(v3_cpp_obj(plugin->component())->get_state(plugin->component(), nullptr),
              kInvalidArg);
}

// A state loaded between blocks drives the next one and resets nothing.
TEST(Vst3State, LoadedStateDrivesTheNextBlock) {
    std::srand(8);
    auto plugin = openActiveVst3();
    // Seeded again so that the reference draws the same random numbers as the plugin opened just
    // above.
    std::srand(8);
    StereoDust reference;
    resetStereoDust(reference);
    StereoBlock<float> first(200, 1), firstExpected(200, 1);
    ASSERT_EQ(plugin->process(first.inputs, first.outputs, 200), kOk);
    reference::processStereoBlock(reference, firstExpected.inputs, firstExpected.outputs, 200, 0.0f,
                                  1.0f);
    ASSERT_EQ(plugin->setState(stateOf(0.25f, 0.5f)), kOk);
    // Seed 2 gives new input, this time in doubles, so the instance also changes sample size
    // between blocks. The reference is not reset, and a plugin that restarted when loading its
    // state would no longer match it.
    StereoBlock<double> second(200, 2), secondExpected(200, 2);
    ASSERT_EQ(plugin->process(second.inputs, second.outputs, 200), kOk);
    reference::processStereoBlock(reference, secondExpected.inputs, secondExpected.outputs, 200,
                                  0.25f, 0.5f);
    EXPECT_TRUE(sameSamples(first.outLeft, firstExpected.outLeft));
    EXPECT_TRUE(sameSamples(second.outLeft, secondExpected.outLeft));
    EXPECT_TRUE(sameSamples(second.outRight, secondExpected.outRight));
}

}  // namespace
}  // namespace pellucine::testing
