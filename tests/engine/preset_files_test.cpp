// .fxp, .fxb and .vstpreset files: what is written reads back the same, the
// layout is the formats' own, and a file cut short or made up is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/failure.h"
#include "engine/preset_files.h"

namespace pellucine::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes 70 6C 63 6E spell 'plcn', which the layout test expects at offsets 16 to 19 of a
// program file.
constexpr std::int32_t kPlcn = 0x706C636E;
// Each group of four bytes is a little-endian float: 00 00 80 3E is 0x3E800000, or 0.25. The chunk
// is carried as plain bytes, so it keeps this order inside the big-endian files.
const Bytes kOurState{0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F};  // Dust 0.25, Dry/Wet 1

// The three values take bytes 56 to 67 of the encoded file; the corruption cases below depend on
// that position.
VstPreset programOfValues() { return {false, 0x4D567262, 65536, 3, 0, {{"Hall", {0.0f, 0.5f, 1.0f}, {}}}, {}}; }
VstPreset programChunk() { return {false, kPlcn, 1, 2, 0, {{"Default", {}, kOurState}}, {}}; }
// The current program is 1, not 0, so a reader that lost the field and left it at zero would fail
// the comparison.
VstPreset bankOfValues() {
    return {true, 0x4D567262, 2, 2, 1, {{"One", {0.25f, 0.75f}, {}}, {"Two", {1.0f, 0.0f}, {}}}, {}};
}
// The state sits in the bank's own chunk, so the program list is empty and must come back empty.
VstPreset bankChunk() { return {true, kPlcn, 1, 2, 0, {}, kOurState}; }

void expectSame(const VstPreset& a, const VstPreset& b) {
    EXPECT_EQ(a.bank, b.bank);
    EXPECT_EQ(a.pluginId, b.pluginId);
    EXPECT_EQ(a.pluginVersion, b.pluginVersion);
    EXPECT_EQ(a.currentProgram, b.currentProgram);
    EXPECT_EQ(a.bankChunk, b.bankChunk);
    // The loop indexes both lists, so their sizes must agree first. A fatal assertion leaves only
    // this helper; the calling test goes on to its next preset.
    ASSERT_EQ(a.programs.size(), b.programs.size());
    for (std::size_t i = 0; i < a.programs.size(); ++i) {
        EXPECT_EQ(a.programs[i].name, b.programs[i].name);
        EXPECT_EQ(a.programs[i].parameters, b.programs[i].parameters);
        EXPECT_EQ(a.programs[i].chunk, b.programs[i].chunk);
    }
}

TEST(VstPresetFiles, ReadBackWhatIsWritten) {
    for (const VstPreset& preset : {programOfValues(), programChunk(), bankOfValues(), bankChunk()})
        expectSame(decodeVstPreset(encodeVstPreset(preset), "x"), preset);
}

// Big-endian, with the sizes and magic words of the format.
TEST(VstPresetFiles, HaveTheFormatsLayout) {
    const Bytes program = encodeVstPreset(programChunk());
    const Bytes expected = [] {
        // The size field counts what follows the first eight bytes: 28 of header, 28 of name, 4 of
        // chunk size and 8 of state make 68, less 8 is 60.
        Bytes b{'C', 'c', 'n', 'K', 0, 0, 0, 60, 'F', 'P', 'C', 'h', 0, 0, 0, 1, 'p', 'l', 'c', 'n',
                0, 0, 0, 1, 0, 0, 0, 2, 'D', 'e', 'f', 'a', 'u', 'l', 't'};
        // 'Default' ends at byte 35; zeros fill the rest of its 28-byte field up to byte 56, where
        // the chunk size starts.
        b.resize(28 + 28);
        b.insert(b.end(), {0, 0, 0, 8});
        b.insert(b.end(), kOurState.begin(), kOurState.end());
        return b;
    }();
    EXPECT_EQ(program, expected);
    const Bytes values = encodeVstPreset(programOfValues());
    EXPECT_EQ(std::string(values.begin() + 8, values.begin() + 12), "FxCk");
    EXPECT_EQ(Bytes(values.end() - 8, values.end()), (Bytes{0x3F, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}));
    const Bytes bank = encodeVstPreset(bankOfValues());
    EXPECT_EQ(std::string(bank.begin() + 8, bank.begin() + 12), "FxBk");
    // From byte 12 on: version 2, the id 'MVrb', the plug-in's version 2, two programs, and
    // current program 1.
    EXPECT_EQ(Bytes(bank.begin() + 12, bank.begin() + 32),
              (Bytes{0, 0, 0, 2, 'M', 'V', 'r', 'b', 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(std::string(bank.begin() + 156 + 8, bank.begin() + 156 + 12), "FxCk");
    // The bank's header takes 156 bytes. Each program is a full record of 56 bytes plus two
    // floats, so the file has 156 + 2 * 64 = 284 bytes.
    EXPECT_EQ(bank.size(), 156u + 2 * (56 + 8));
}

TEST(VstPresetFiles, EveryFileCutShortIsRefused) {
    for (const VstPreset& preset : {programOfValues(), programChunk(), bankOfValues(), bankChunk()}) {
        const Bytes whole = encodeVstPreset(preset);
        // Sizes run from the empty file to one byte short of the whole, so each field is cut at
        // least once.
        for (std::size_t size = 0; size < whole.size(); ++size)
            EXPECT_THROW(decodeVstPreset(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), "x"),
                         Failure)
                << size << " of " << whole.size();
    }
}

struct Corruption {
    const char* name;
    // A function rather than a preset, so the table can name the builder and each case encodes a
    // fresh file.
    VstPreset (*preset)();
    std::size_t at;
    std::uint8_t value;
    const char* message;
};

TEST(VstPresetFiles, MadeUpHeadersAreRefusedWithTheReason) {
    // Offsets count from the file's start, and a big-endian field has its high byte first. Writing
    // 0x80 at 56 makes the chunk size negative, while 7 at 15 replaces the low byte of the
    // version. In a bank, 156 + 16 is the first byte of the first program's id.
    const Corruption corruptions[]{
        {"magic", programChunk, 0, 'X', "no 'CcnK' header"},
        {"record", programChunk, 8, 'X', "not a VST 2.4 program or bank"},
        {"version", programChunk, 15, 7, "of an unknown version"},
        {"chunk size", programChunk, 56, 0x80, "a chunk of negative size"},
        {"parameter count", programOfValues, 24, 0x7f, "states"},
        {"value", programOfValues, 56, 0x7f, "outside 0..1"},
        {"bank version", bankOfValues, 15, 3, "of an unknown version"},
        {"program count", bankOfValues, 24, 0x7f, "programs"},
        {"current program", bankOfValues, 31, 9, "its current program is not one of its 2"},
        {"program of another plug-in", bankOfValues, 156 + 16, 'X', "a program of another plug-in"},
    };
    for (const Corruption& c : corruptions) {
        SCOPED_TRACE(c.name);
        Bytes bytes = encodeVstPreset(c.preset());
        bytes[c.at] = c.value;
        try {
            decodeVstPreset(bytes, "bad.fxp");
            ADD_FAILURE() << "read";
        } catch (const Failure& error) {
            const std::string message = error.what();
            // The message must open with the name passed to the decoder, so that a reader knows
            // which file was refused.
            EXPECT_TRUE(message.starts_with("bad.fxp: ")) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

const std::string kClassId = "44B6F273A08FE5E4F5CB9E37E784DF6F";

TEST(Vst3PresetFiles, ReadBackWhatIsWrittenInTheFormatsLayout) {
    const Vst3Preset preset{kClassId, kOurState, Bytes{1, 2, 3}};
    const Bytes bytes = encodeVst3Preset(preset);
    // 'VST3', version 1, the class id as text, the list's offset, the data,
    // then the list: 'List', its count, each id with offset and size.
    Bytes expected{'V', 'S', 'T', '3', 1, 0, 0, 0};
    expected.insert(expected.end(), kClassId.begin(), kClassId.end());
    // The list starts after 48 bytes of header, 8 of component state and 3 of controller state:
    // 59, as a little-endian 64-bit number.
    expected.insert(expected.end(), {59, 0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), kOurState.begin(), kOurState.end());
    expected.insert(expected.end(), {1, 2, 3, 'L', 'i', 's', 't', 2, 0, 0, 0});
    // An entry is 20 bytes: a four-letter id, then offset and size in eight bytes each. Offsets
    // count from the start of the file, so the first chunk is at 48.
    expected.insert(expected.end(), {'C', 'o', 'm', 'p', 48, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), {'C', 'o', 'n', 't', 56, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bytes, expected);
    const Vst3Preset read = decodeVst3Preset(bytes, "x");
    EXPECT_EQ(read.classId, kClassId);
    EXPECT_EQ(read.component, kOurState);
    EXPECT_EQ(read.controller, (Bytes{1, 2, 3}));
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_THROW(decodeVst3Preset(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)), "x"), Failure)
            << size;
}

TEST(Vst3PresetFiles, MadeUpFilesAreRefusedWithTheReason) {
    // Without controller state the list begins at 56, its count at 60 and its single entry at 64,
    // with the offset at 68 and the size at 76. The cases below patch these positions, so a change
    // to this preset moves them all.
    const Bytes good = encodeVst3Preset({kClassId, kOurState, std::nullopt});
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    Bytes duplicate = good;  // the list names Comp twice
    duplicate[60] = 2;
    // The last 20 bytes are the 'Comp' entry; the copy points at the same data, so only the
    // repeated id is wrong.
    duplicate.insert(duplicate.end(), good.end() - 20, good.end());
    Bytes onlyInfo = good;  // the one entry is no component state
    // The id becomes 'Iomp'. The expected message is about the missing 'Comp', not about an
    // unknown id.
    onlyInfo[64] = 'I';
    const std::pair<Bytes, const char*> cases[]{
        {with(0, 'X'), "no 'VST3' header"},
        {with(8, 'G'), "its class id is not 32 hex digits"},
        {with(40, 200), "its chunk list lies outside the file"},
        {with(56, 'X'), "no chunk list where its header points"},
        {with(60, 9), "its chunk list ends early"},
        {with(68, 0), "its chunk 'Comp' lies outside the data"},
        {with(76, 100), "its chunk 'Comp' lies outside the data"},
        {duplicate, "holds two 'Comp' chunks"},
        {onlyInfo, "holds no component state ('Comp' chunk)"},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        try {
            decodeVst3Preset(bytes, "bad.vstpreset");
            ADD_FAILURE() << "read";
        } catch (const Failure& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace pellucine::engine
