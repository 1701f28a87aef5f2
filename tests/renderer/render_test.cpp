// Renders through the built plug-ins equal the core run on the same input
// with the same seeds, bit for bit; outputs replace their targets safely.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.h"

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;

// How the two parameters are given on the command line.
enum class Spelling { ShortForms, ByName, ById };

// Gives the same two values in one of three spellings, so that a test can vary the way they reach
// the program without changing the expected audio. Ids 0 and 1 stand for Dust and Dry/Wet here.
// The values stay text and go onto the command line unchanged.
std::vector<std::string> parameterArguments(Spelling spelling, const std::string& dust, const std::string& mix) {
    switch (spelling) {
    case Spelling::ShortForms:
        return {"--dust", dust, "--mix", mix};
    case Spelling::ByName:
        return {"--param", "Dust=" + dust, "--param", "Dry/Wet=" + mix};
    case Spelling::ById:
        return {"--param", "0=" + dust, "--param", "1=" + mix};
    }
    // The switch has no default, so a compiler can warn when an enumerator is added without its
    // case. This return serves a value outside the enumeration.
    return {};
}

// One whole render. The parameters are text because the command line gets them as written, while
// the test parses the same text for the reference.
struct VstCase {
    int channels;
    int frames;
    int block;
    int precision;
    const char* dust;
    const char* mix;
    unsigned seed;
    Spelling spelling;
};

// The file lengths are not multiples of the blocks, so the last block is shorter.
const VstCase kVstCases[]{
    {2, 1237, 100, 32, "0.7", "1", 17, Spelling::ShortForms},
    {2, 1237, 100, 64, "0.7", "0.5", 17, Spelling::ByName},
    {2, 3001, 512, 32, "1", "0.25", 4242, Spelling::ById},
    {2, 3001, 777, 64, "0.3", "1", 1, Spelling::ById},
    {1, 999, 64, 32, "0.9", "1", 5, Spelling::ByName},
    {1, 999, 7, 64, "0.9", "0.75", 5, Spelling::ShortForms},
};

// Holds no state: each case makes its own input and folder, so the cases can run in any order or
// alone.
class VstRender : public ::testing::TestWithParam<VstCase> {};

// Renders a file with the program, then computes the same audio in the test from the same input,
// seed, block size and parameters. The two must agree in every sample, with no tolerance.
TEST_P(VstRender, EqualsTheStereoCoreBitForBit) {
    const VstCase& c = GetParam();
    TempFolder folder;
    const auto input = testSignal(c.channels, c.frames);
    writeAudio(folder / "in.wav", c.channels, 48000, input);
    std::vector<std::string> arguments{"render", folder / "in.wav", folder / "out.wav", "--format", "vst2",
                                       "--plugin", Binaries::vst(), "--precision", std::to_string(c.precision),
                                       "--block", std::to_string(c.block), "--seed", std::to_string(c.seed)};
    for (const auto& argument : parameterArguments(c.spelling, c.dust, c.mix)) arguments.push_back(argument);
    const RunResult result = pellucine(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The program may print notes, for instance about a mono file, so they are taken out first and
    // what remains must be empty.
    EXPECT_EQ(withoutNotes(result.err), "");  // no progress bar without a terminal

    // Parsed as float for the 64-bit cases too: 0.7 as a float is not 0.7 as a double, and a
    // bit-for-bit comparison would show the difference between the two.
    const float dust = std::stof(c.dust), mix = std::stof(c.mix);
    // The precision also decides the sample format of the output: float samples for 32, double for
    // 64. Each is read back in its own type, so that reading does not round.
    if (c.precision == 32) {
        const auto output = readAudio<float>(folder / "out.wav");
        EXPECT_EQ(output.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
        EXPECT_EQ(output.channels, c.channels);
        EXPECT_EQ(output.sampleRate, 48000);
        // firstDifference gives -1 when the samples are equal. The reference is given the block
        // size as well, so that it divides the input as the render did, with a last block of 37
        // frames for 1237 frames in blocks of 100.
        EXPECT_EQ(firstDifference(output.samples, vstReference(input, c.channels, c.seed, c.block, dust, mix)),
                  -1);
    } else {
        const auto output = readAudio<double>(folder / "out.wav");
        EXPECT_EQ(output.format, SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE);
        EXPECT_EQ(output.channels, c.channels);
        EXPECT_EQ(firstDifference(output.samples,
                                  vstReferenceDouble(input, c.channels, c.seed, c.block, dust, mix)),
                  -1);
    }
    // The exact list of files also shows that no temporary file stays behind after a successful
    // render.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// Makes one test of each row, numbered from 0, so that a failing row can be run alone with a
// filter.
INSTANTIATE_TEST_SUITE_P(Cases, VstRender, ::testing::ValuesIn(kVstCases));

// The VST3, CLAP and LV2 builds give the VST 2.4 effect's bits: the same
// seeds drawn at creation, the same core, the parameters by name and by id.
struct FormatCase {
    // Goes to --format as it stands, and is also what the test compares to recognise LV2.
    const char* format;
    // A function instead of a path, so that the path is asked for when a test runs and not while
    // the table is being initialised.
    std::string (*plugin)();
    int channels;
    int block;
    // The LV2 rows stay at 32, since LV2's standard audio ports carry float samples.
    int precision;
    Spelling spelling;
    unsigned seed;
};

// All rows render 1237 frames, which again is no multiple of a block: 777 leaves a last block of
// 460 frames, 512 leaves 213, and 7 leaves 5.
const FormatCase kFormatCases[]{
    {"vst3", Binaries::vst3, 2, 100, 32, Spelling::ShortForms, 17},
    {"vst3", Binaries::vst3, 2, 777, 64, Spelling::ByName, 4242},
    {"vst3", Binaries::vst3, 1, 64, 32, Spelling::ById, 5},
    {"clap", Binaries::clap, 2, 100, 32, Spelling::ById, 17},
    {"clap", Binaries::clap, 2, 512, 64, Spelling::ShortForms, 1},
    {"clap", Binaries::clap, 1, 7, 32, Spelling::ByName, 5},
    {"lv2", Binaries::lv2, 2, 100, 32, Spelling::ByName, 17},
    {"lv2", Binaries::lv2, 2, 512, 32, Spelling::ById, 4242},
    {"lv2", Binaries::lv2, 1, 64, 32, Spelling::ShortForms, 5},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failing case would be shown as the raw bytes of the struct, pointers
// included.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.format << ", " << c.channels << " channel(s), block " << c.block << ", " << c.precision << "-bit";
}

// Empty like VstRender; it exists to tie the test below to its own table.
class FormatRender : public ::testing::TestWithParam<FormatCase> {};

// The parameter values are the same for all rows, 0.7 and 0.5, so that the rows differ in format,
// channels, block, precision, spelling and seed. The expected samples come from the same reference
// functions as for VST 2.4, which is what makes the formats equal to each other.
TEST_P(FormatRender, EqualsTheStereoCoreBitForBit) {
    const FormatCase& c = GetParam();
    TempFolder folder;
    const auto input = testSignal(c.channels, 1237);
    writeAudio(folder / "in.wav", c.channels, 48000, input);
    std::vector<std::string> arguments{"render", folder / "in.wav", folder / "out.wav", "--format", c.format,
                                       "--plugin", c.plugin(), "--precision", std::to_string(c.precision),
                                       "--block", std::to_string(c.block), "--seed", std::to_string(c.seed)};
    // LV2 names its controls by symbol.
    const bool lv2 = std::string(c.format) == "lv2";
    // The numeric ids of parameterArguments do not serve for LV2, so its row by id gives the
    // symbols instead. The LV2 rows by name and with the short options take the common path.
    if (c.spelling == Spelling::ById && lv2)
        arguments.insert(arguments.end(), {"--param", "dust=0.7", "--param", "dry_wet=0.5"});
    else
        for (const auto& argument : parameterArguments(c.spelling, "0.7", "0.5")) arguments.push_back(argument);
    const RunResult result = pellucine(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The reference takes the values as float literals at both precisions, the same values that
    // parsing the arguments' text to float gives.
    if (c.precision == 32)
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "out.wav").samples,
                                  vstReference(input, c.channels, c.seed, c.block, 0.7f, 0.5f)),
                  -1);
    else
        EXPECT_EQ(firstDifference(readAudio<double>(folder / "out.wav").samples,
                                  vstReferenceDouble(input, c.channels, c.seed, c.block, 0.7f, 0.5f)),
                  -1);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatRender, ::testing::ValuesIn(kFormatCases));

// Each format's own state carries the parameters from one render to the next.
TEST(RenderState, EveryFormatsStateRoundTrips) {
    // The VST 2.4 effect and the Audio Unit have state tests of their own below.
    const std::pair<const char*, std::string> formats[]{
        {"vst3", Binaries::vst3()}, {"clap", Binaries::clap()}, {"lv2", Binaries::lv2()}};
    for (const auto& [format, plugin] : formats) {
        SCOPED_TRACE(format);
        TempFolder folder;
        const auto input = testSignal(2, 1500);
        writeAudio(folder / "in.wav", 2, 48000, input);
        // No seed is given, because the audio of this first render is not compared; it runs to
        // write the state.
        RunResult result = pellucine({"render", folder / "in.wav", folder / "a.wav", "--format", format, "--plugin",
                                      plugin, "--dust", "0.25", "--mix", "0.75", "--save-state", folder / "state"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The bytes belong to each format, so the test asks only that there are some. It stops
        // here when there are none, as the next render depends on them.
        ASSERT_FALSE(fileBytes(folder / "state").empty());
        // No parameter is given here, so 0.25 and 0.75 can reach the output only through the state
        // file. Seed 8 is given because the reference needs a known one.
        result = pellucine({"render", folder / "in.wav", folder / "b.wav", "--format", format, "--plugin", plugin,
                            "--state", folder / "state", "--seed", "8"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // 512 is the block size the reference needs where the command line gives no --block.
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "b.wav").samples,
                                  vstReference(input, 2, 8, 512, 0.25f, 0.75f)),
                  -1);
        // A value given as well wins over the state's.
        result = pellucine({"render", folder / "in.wav", folder / "c.wav", "--format", format, "--plugin", plugin,
                            "--state", folder / "state", "--param", "Dry/Wet=0.1", "--seed", "8", "--overwrite"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Dust is still the state's 0.25 while Dry/Wet has become 0.1: an option replaces its own
        // parameter and leaves the others as the state set them.
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "c.wav").samples,
                                  vstReference(input, 2, 8, 512, 0.25f, 0.1f)),
                  -1);
    }
}

// The LV2 host's features let a third-party plug-in that requires a URID
// map and options run: DPF's MVerb, set by its control's symbol.
TEST(ThirdPartyRender, RunsAnLv2PlugInThatNeedsHostFeatures) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 44100, testSignal(2, 3000));
    const RunResult result = pellucine({"render", folder / "in.wav", folder / "out.wav", "--format", "lv2",
                                        "--plugin", PELLUCINE_THIRD_PARTY_LV2, "--param", "mix=100"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto output = readAudio<float>(folder / "out.wav");
    // The output is exactly as long as the input: nothing is appended for the sound that a reverb
    // would still give after the end.
    EXPECT_EQ(output.frames(), 3000);
    // There is no reference for this plug-in, so the test asks for sound at all. Silence would
    // mean that the plug-in loaded but did not process.
    EXPECT_TRUE(std::any_of(output.samples.begin(), output.samples.end(), [](float x) { return x != 0.0f; }));
}

// Covers channel counts above two. The reference takes no block size, unlike the one for VST, so
// the result must not depend on how the render divides the input: 1501 frames end in a block of
// 93, 501 or 502 frames here.
TEST(AudioUnitRender, EachChannelEqualsTheKernelBitForBit) {
    struct Case {
        int channels;
        int block;
        Spelling spelling;
    };
    for (const Case c : {Case{3, 128, Spelling::ShortForms}, Case{1, 1000, Spelling::ByName},
                         Case{5, 999, Spelling::ById}}) {
        SCOPED_TRACE(c.channels);
        TempFolder folder;
        const auto input = testSignal(c.channels, 1501, 3);
        // Written as AIFF at 44100 Hz, unlike the WAV files at 48000 Hz in the tests above, so
        // that a fixed container or sample rate in the program would show.
        writeAudio(folder / "in.aiff", c.channels, 44100, input, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
        std::vector<std::string> arguments{"render", folder / "in.aiff", folder / "out.aiff", "--format", "au",
                                           "--plugin", Binaries::audioUnit(), "--block", std::to_string(c.block),
                                           "--seed", "99"};
        for (const auto& argument : parameterArguments(c.spelling, "0.6", "0.8")) arguments.push_back(argument);
        const RunResult result = pellucine(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto output = readAudio<float>(folder / "out.aiff");
        // Float samples are kept in this container too, where a .wav output would be WAVEX.
        EXPECT_EQ(output.format, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
        EXPECT_EQ(output.sampleRate, 44100);
        EXPECT_EQ(firstDifference(output.samples, audioUnitReference(input, c.channels, 99, 0.6f, 0.8f)), -1);
    }
}

// A parameter is found by its name in any case when no id or exact name matches.
TEST(ParameterNames, MatchInAnyCase) {
    TempFolder folder;
    const auto input = testSignal(2, 800);
    writeAudio(folder / "in.wav", 2, 48000, input);
    // The parameters are given in the reverse order of their ids, so that taking them by position
    // instead of by name would swap 0.3 and 0.8 and fail the comparison.
    const RunResult result = pellucine({"render", folder / "in.wav", folder / "out.wav", "--plugin", Binaries::vst(),
                                        "--param", "dry/wet=0.3", "--param", "DUST=0.8", "--seed", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(firstDifference(readAudio<float>(folder / "out.wav").samples, vstReference(input, 2, 2, 512, 0.8f, 0.3f)),
              -1);
}

// A render onto its own input, however the path is spelt, replaces the input
// with the processed audio and leaves nothing else behind.
TEST(RenderOntoInput, ReplacesTheInputAtTheEnd) {
    // Hides the enumeration of the same name inside this test; here it is a way to write the
    // output's path.
    struct Spelling {
        const char* name;
        // Gets the folder as an argument because each spelling runs in a new one. It may also
        // create what its path needs, as the symbolic link does.
        std::string (*output)(const TempFolder&);
    };
    // The second entry goes out of the folder and back in, as in x/./../x/in.wav. As text it
    // differs from the input's path, so comparing the two strings would not tell that they are one
    // file.
    const Spelling spellings[]{
        {"same path", [](const TempFolder& f) { return f / "in.wav"; }},
        {"other spelling",
         [](const TempFolder& f) { return (f.path() / "." / ".." / f.path().filename() / "in.wav").string(); }},
        {"symbolic link", [](const TempFolder& f) {
             fs::create_symlink(f / "in.wav", f / "link.wav");
             return f / "link.wav";
         }},
    };
    for (const Spelling& spelling : spellings) {
        SCOPED_TRACE(spelling.name);
        TempFolder folder;
        const auto input = testSignal(2, 2000);
        writeAudio(folder / "in.wav", 2, 48000, input);
        const std::string output = spelling.output(folder);
        // Listed after spelling.output() has run, since that call may create link.wav, and before
        // the render, so that any file the render adds or removes changes the list.
        const auto before = folder.entries();
        const RunResult result = pellucine({"render", folder / "in.wav", output, "--plugin",
                                            Binaries::vst(), "--dust", "0.5", "--seed", "3", "--overwrite"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The file in.wav now holds the output, so the reference starts from the samples kept in
        // memory. Only dust is given on the command line; the mix expected without an option is 1.
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "in.wav").samples,
                                  vstReference(input, 2, 3, 512, 0.5f, 1.0f)),
                  -1);
        EXPECT_EQ(folder.entries(), before);
        // When the output was given as a link, the file it points to is replaced and the link
        // itself must remain a link.
        if (fs::exists(folder / "link.wav")) {
            EXPECT_TRUE(fs::is_symlink(folder / "link.wav"));
        }
    }
}

TEST(RenderState, SavedStateRestoresAndOptionsOverrideIt) {
    TempFolder folder;
    const auto input = testSignal(2, 1500);
    writeAudio(folder / "in.wav", 2, 48000, input);
    const std::string plugin = Binaries::vst();

    RunResult result = pellucine({"render", folder / "in.wav", folder / "a.wav", "--plugin", plugin, "--dust",
                                  "0.25", "--seed", "8", "--save-state", folder / "state.bin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Compared byte by byte and not merely read back: a change of the layout fails here even if
    // saving and loading still agree with each other, and would make state files already saved
    // unreadable.
    EXPECT_EQ(fileBytes(folder / "state.bin"),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F}));

    result = pellucine({"render", folder / "in.wav", folder / "b.wav", "--plugin", plugin, "--state",
                        folder / "state.bin", "--seed", "8"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The second render names no parameter, so dust 0.25 comes from the file.
    EXPECT_EQ(firstDifference(readAudio<float>(folder / "b.wav").samples, vstReference(input, 2, 8, 512, 0.25f, 1.0f)),
              -1);

    // dust 0.5, Dry/Wet 0.5; --mix and --param given as well win over the state's.
    writeBytes(folder / "half.bin", {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F});
    // The short option and the general one must both win. The first list names its type because
    // auto needs one to deduce; the second is converted to it.
    for (const auto& override : {std::vector<std::string>{"--mix", "0.9"}, {"--param", "Dry/Wet=0.9"}}) {
        // Both rounds write c.wav, so the second one needs -y to replace the first one's output.
        std::vector<std::string> arguments{"render", folder / "in.wav", folder / "c.wav", "--plugin", plugin,
                                           "--state", folder / "half.bin", "--seed", "8", "-y"};
        arguments.insert(arguments.end(), override.begin(), override.end());
        result = pellucine(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // 0.9 replaces the state's mix, while dust keeps the 0.5 of the file.
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "c.wav").samples,
                                  vstReference(input, 2, 8, 512, 0.5f, 0.9f)),
                  -1);
    }
}

// The Audio Unit's state is the platform's class-info record; it carries the
// parameters from one render to the next.
TEST(RenderState, AudioUnitStateRoundTrips) {
    TempFolder folder;
    const auto input = testSignal(3, 1200);
    writeAudio(folder / "in.wav", 3, 48000, input);
    // Shared by both renders, so that they differ in where the parameters come from and not in
    // plug-in or seed.
    const std::vector<std::string> audioUnit{"--format", "au", "--plugin", Binaries::audioUnit(), "--seed", "21"};
    std::vector<std::string> first{"render", folder / "in.wav", folder / "a.wav", "--param", "Dust=0.4",
                                   "--param", "Dry/Wet=0.7", "--save-state", folder / "au.state"};
    first.insert(first.end(), audioUnit.begin(), audioUnit.end());
    RunResult result = pellucine(first);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_FALSE(fileBytes(folder / "au.state").empty());

    // Loads the state and saves it again in one run, with no parameter given. This tests reading
    // and writing together, and the audio then shows that the values took effect.
    std::vector<std::string> second{"render", folder / "in.wav", folder / "b.wav", "--state", folder / "au.state",
                                    "--save-state", folder / "again.state"};
    second.insert(second.end(), audioUnit.begin(), audioUnit.end());
    result = pellucine(second);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Equal bytes mean that loading loses nothing that saving writes, and that the record holds
    // nothing that changes from run to run.
    EXPECT_EQ(fileBytes(folder / "again.state"), fileBytes(folder / "au.state"));
    EXPECT_EQ(firstDifference(readAudio<float>(folder / "b.wav").samples, audioUnitReference(input, 3, 21, 0.4f, 0.7f)),
              -1);
}

// Another maker's plug-in: its parameters are reached by name, and a change
// of one changes the sound.
TEST(ThirdPartyRender, SetsParametersByName) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 44100, testSignal(2, 20000));
    // The two renders differ only in Mix; the other parameter is set to the same value in both, so
    // that it does not add to the difference.
    for (const char* mix : {"0.1", "0.9"}) {
        const RunResult result = pellucine({"render", folder / "in.wav", folder / ("mix" + std::string(mix) + ".wav"),
                                            "--plugin", PELLUCINE_THIRD_PARTY_VST, "--param", std::string("Mix=") + mix,
                                            "--param", "early/late mix=1"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    const auto quiet = readAudio<float>(folder / "mix0.1.wav");
    EXPECT_EQ(quiet.channels, 2);
    EXPECT_EQ(quiet.frames(), 20000);
    // Here -1 would mean equal output, and so a parameter that was accepted but had no effect.
    EXPECT_NE(firstDifference(quiet.samples, readAudio<float>(folder / "mix0.9.wav").samples), -1);
}

TEST(RenderFormats, FormatsWithoutFloatSamplesGet24BitPcmAndANote) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 1000));
    RunResult result =
        pellucine({"render", folder / "in.wav", folder / "out.flac", "--plugin", Binaries::vst(), "--dust", "0.5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("24 bit PCM"), std::string::npos) << result.err;
    // A single line break means that the note is one line and that nothing else was printed.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // Only the format and the length are checked. After narrowing to 24 bits the samples need not
    // equal the float reference, so a bit-for-bit comparison does not apply.
    const auto output = readAudio<float>(folder / "out.flac");
    EXPECT_EQ(output.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(output.frames(), 1000);

    result = pellucine({"render", folder / "in.wav", folder / "quiet.flac", "--plugin", Binaries::vst(), "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // --quiet silences the note too, though the output is still narrowed.
    EXPECT_EQ(result.err, "");
}

// Installed side by side, the program finds both shells without --plugin.
TEST(RenderDefaults, FindsThePlugInsBesideTheProgram) {
    TempFolder folder;
    // The program and both plug-ins keep their file names, since the program has to find the
    // plug-ins by them.
    for (const std::string& binary : {Binaries::tool(), Binaries::vst(), Binaries::audioUnit()})
        fs::copy_file(binary, folder.path() / fs::path(binary).filename());
    // The tests below start this copy with run(), so that the folder searched beside the program
    // is the temporary one.
    const std::string tool = (folder.path() / fs::path(Binaries::tool()).filename()).string();
    const auto input = testSignal(2, 700);
    writeAudio(folder / "in.wav", 2, 48000, input);

    // Neither a format nor a plug-in is named: the VST 2.4 effect is the default.
    RunResult result = run(tool, {"render", folder / "in.wav", folder / "vst.wav", "--seed", "11", "--dust", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(firstDifference(readAudio<float>(folder / "vst.wav").samples, vstReference(input, 2, 11, 512, 1.0f, 1.0f)),
              -1);

    // --shell au is the older spelling of --format au.
    for (const char* option : {"--format", "--shell"}) {
        // Both spellings write au.wav, so the second render needs -y.
        result = run(tool, {"render", folder / "in.wav", folder / "au.wav", option, "au", "--seed", "11", "--dust", "1",
                            "-y"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "au.wav").samples,
                                  audioUnitReference(input, 2, 11, 1.0f, 1.0f)),
                  -1);
    }

    result = run(tool, {"info"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The slash before the name shows that a path is printed, the place where the plug-in was
    // found, and not just its name.
    EXPECT_NE(result.out.find("/Pellucine.so (VST 2.4)"), std::string::npos) << result.out;
    result = run(tool, {"info", "--format", "au"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("/PellucineAU.so (Audio Unit shell)"), std::string::npos) << result.out;
}

// Turns a forked child into the program and never returns. The pointers in argv and in the
// environment refer to the caller's strings, which stay valid because the child never leaves this
// function unless it ends.
[[noreturn]] void execute(const std::vector<std::string>& commandLine,
                          const std::vector<std::string>& environment = {}) {
    std::vector<char*> argv;
    for (const auto& a : commandLine) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // putenv keeps the pointer it is given and does not copy the text. As it runs in the child,
    // the environment of the test process stays as it was.
    for (const auto& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    // execv does not search PATH, so the first element must be a path to the program.
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output that
    // the child inherited from the test process, which exit would run and write a second time. 127
    // is the shell's code for a command that cannot be run.
    _exit(127);
}

// The files in `folder` that process `child` has open for writing: its
// outputs, named or not ("#123 (deleted)" for a file of no name).
int outputsOpenIn(pid_t child, const TempFolder& folder) {
    int count = 0;
    std::error_code error;
    // With an error code, a process whose directory cannot be opened gives an empty range and a
    // count of 0 instead of an exception.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
        // A descriptor closed since the listing gives an empty target, which fails the test of the
        // folder below.
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // The slash at the end keeps /tmp/a from matching /tmp/ab. Files in subfolders match as
        // well, which the batch test needs for its out folder.
        const bool inFolder = target.starts_with(folder.path().string() + "/");
        const std::string name = target.substr(target.find_last_of('/') + 1);
        // A file opened with O_TMPFILE shows as # and a number; a named temporary file has
        // .pellucine- in its name.
        count += inFolder && (name.starts_with("#") || name.find(".pellucine-") != std::string::npos);
    }
    return count;
}

// Runs `commandLine` and sends it `signalNumber` a moment after it has
// `outputs` outputs open in `folder`; gives its wait status.
int interruptedRender(const std::vector<std::string>& commandLine, const std::vector<std::string>& environment,
                      const TempFolder& folder, int outputs, int signalNumber) {
    // The child becomes the program at once. The parent then looks every 5 ms until enough outputs
    // are open, which ties the signal to the progress of the render and not to a guessed start-up
    // time.
    const pid_t child = fork();
    if (child == 0) execute(commandLine, environment);
    while (outputsOpenIn(child, folder) < outputs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Lets the render get past opening its outputs, so that the signal comes while it is writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, signalNumber);
    int status = 0;
    // Waits for the child to be gone before the caller looks at the folder; its status tells a
    // death by signal from an ordinary exit.
    waitpid(child, &status, 0);
    return status;
}

// A render stopped by a signal leaves no temporary file and the old output;
// with files of no name, even SIGKILL does.
TEST(RenderInterrupted, LeavesNoTemporaryFileAndTheOldOutput) {
    // A route with an empty environment uses files of no name and needs a file system that has
    // them. A route that sets variables is taken as the one with named temporary files.
    for (const OutputRoute& route : outputRoutes()) {
        for (int signalNumber : {SIGINT, SIGTERM, SIGKILL}) {
            SCOPED_TRACE(route.name + std::string(", signal ") + std::to_string(signalNumber));
            TempFolder folder;
            if (route.environment.empty() && !hasUnnamedFiles(folder.path()))
                GTEST_SKIP() << folder.path() << " is on a file system without O_TMPFILE";
            // Nothing removes a named temporary file after SIGKILL.
            if (!route.environment.empty() && signalNumber == SIGKILL) continue;
            // Long, and in blocks of one frame, so that there is time to interrupt it.
            writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 48000 * 40));
            // These three bytes are not audio, so any write to the old output, even a header,
            // would show in the comparison at the end.
            writeBytes(folder / "out.wav", {'o', 'l', 'd'});
            // 40 s at 48000 Hz in blocks of one frame are 1,920,000 blocks, which keeps the render
            // busy well beyond the pause before the signal.
            const int status = interruptedRender({Binaries::tool(), "render", folder / "in.wav", folder / "out.wav",
                                                  "--plugin", Binaries::vst(), "--block", "1", "--overwrite"},
                                                 route.environment, folder, 1, signalNumber);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before the signal; make the input longer";
            // The process must end by the signal itself and not by an exit code of its own, so
            // that a shell or script that started it can tell that it was interrupted.
            EXPECT_EQ(WTERMSIG(status), signalNumber);
            EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
            EXPECT_EQ(fileBytes(folder / "out.wav"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        }
    }
}

// Killed while writing a new file, the render leaves no file at all.
TEST(RenderInterrupted, KilledLeavesNothingWhereFilesOfNoNameExist) {
    // With no old output there is nothing to preserve, so the input must be all that remains.
    // SIGKILL leaves the program no chance to clean up; the kernel frees a file of no name when
    // its last descriptor closes.
    TempFolder folder;
    if (!hasUnnamedFiles(folder.path())) GTEST_SKIP() << folder.path() << " is on a file system without O_TMPFILE";
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 48000 * 40));
    const int status = interruptedRender(
        {Binaries::tool(), "render", folder / "in.wav", folder / "new.wav", "--plugin", Binaries::vst(), "--block", "1"},
        {}, folder, 1, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before the signal; make the input longer";
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav"}));
}

// Every file of a batch in progress at once, and all their temporary files go.
TEST(RenderInterrupted, BatchLeavesNoTemporaryFileAndTheOldOutputs) {
    for (const OutputRoute& route : outputRoutes()) {
        SCOPED_TRACE(route.name);
        TempFolder folder;
        if (route.environment.empty() && !hasUnnamedFiles(folder.path()))
            GTEST_SKIP() << folder.path() << " is on a file system without O_TMPFILE";
        const std::vector<std::string> names{"a.wav", "b.wav", "c.wav"};
        // All three inputs are of equal length, so that the renders run side by side and none is
        // done long before the others.
        for (const auto& name : names) writeAudio(folder / name, 2, 48000, testSignal(2, 48000 * 15));
        std::filesystem::create_directory(folder / "out");
        // Only the first output exists beforehand, so one run shows both that an old file survives
        // and that b.wav and c.wav do not appear.
        writeBytes(folder / "out/a.wav", {'o', 'l', 'd'});
        // Waits for three outputs with three jobs. The two numbers belong together: with fewer
        // jobs than outputs awaited, that many might never be open at once.
        const int status = interruptedRender({Binaries::tool(), "render", folder / "a.wav", folder / "b.wav",
                                              folder / "c.wav", "--output-dir", folder / "out", "-j", "3", "--plugin",
                                              Binaries::vst(), "--block", "1", "-y"},
                                             route.environment, folder, 3, SIGINT);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before the signal; make the inputs longer";
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        // Lists the subfolder itself, where the outputs go and where their temporary files would
        // be.
        EXPECT_EQ(entriesOf(folder.path() / "out"), (std::vector<std::string>{"a.wav"}));
        EXPECT_EQ(fileBytes(folder / "out/a.wav"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
}

// What the program writes to a terminal, stdout and stderr together; of
// `columns` when given.
std::string runOnTerminal(const std::vector<std::string>& commandLine, unsigned short columns = 0) {
    int terminal = -1;
    winsize size{24, columns, 0, 0};
    // forkpty returns in both processes, as fork does. Without a column count it gets no size, and
    // the terminal keeps its default one.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (child == 0) execute(commandLine);
    std::string shown;
    char buffer[4096];
    // All output is read before waitpid: a child with more to write than the terminal buffers
    // would otherwise block, and both would wait forever. On Linux the read fails with EIO once
    // the child's side is closed, so the loop ends on an error as well as on 0.
    ssize_t n;
    while ((n = read(terminal, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    return shown;
}

TEST(RenderProgress, DrawsABarOnATerminalForFilesOverFiveSeconds) {
    TempFolder folder;
    // Eight and four seconds lie on either side of the five-second limit, so the two files differ
    // in whether a bar is due.
    writeAudio(folder / "long.wav", 2, 48000, testSignal(2, 48000 * 8));
    writeAudio(folder / "short.wav", 2, 48000, testSignal(2, 48000 * 4));
    // Builds the same command for each input. They all write out.wav, hence --overwrite.
    const auto renderOf = [&](const std::string& input, std::vector<std::string> extra) {
        std::vector<std::string> commandLine{Binaries::tool(), "render", folder / input, folder / "out.wav",
                                             "--plugin", Binaries::vst(), "--block", "64", "--overwrite"};
        commandLine.insert(commandLine.end(), extra.begin(), extra.end());
        return commandLine;
    };
    const std::string shown = runOnTerminal(renderOf("long.wav", {}));
    EXPECT_NE(shown.find("[####"), std::string::npos) << shown;
    EXPECT_NE(shown.find("100.0%"), std::string::npos) << shown;
    // The whole output must be empty, so neither a bar nor a control sequence may reach the
    // terminal.
    EXPECT_EQ(runOnTerminal(renderOf("long.wav", {"--quiet"})), "");
    EXPECT_EQ(runOnTerminal(renderOf("short.wav", {})), "");
    // Without a terminal the other tests find stderr empty.
}

// Two files of four seconds make one bar of eight, for the whole batch.
TEST(RenderProgress, DrawsOneBarForABatch) {
    TempFolder folder;
    // Each file alone is under the five seconds that call for a bar; it is their sum that is over.
    writeAudio(folder / "a.wav", 2, 48000, testSignal(2, 48000 * 4));
    // Another rate and channel count than the first file: 192,000 and 176,400 frames both count as
    // 4 s, so a total of 8.0 s shows that the bar adds up time and not frames.
    writeAudio(folder / "b.wav", 1, 44100, testSignal(1, 44100 * 4));
    std::filesystem::create_directory(folder / "out");
    const std::string shown = runOnTerminal({Binaries::tool(), "render", folder / "a.wav", folder / "b.wav",
                                             "--output-dir", folder / "out", "--plugin", Binaries::vst(),
                                             "--block", "64"});
    EXPECT_NE(shown.find("100.0%  8.0 of 8.0 s  2 of 2 files"), std::string::npos) << shown;
    // One line, redrawn, after the mono file's note, then the batch's summary.
    const std::string bar = shown.substr(shown.rfind("pellucine: note: ") == std::string::npos ? 0 : shown.find('\n', shown.rfind("pellucine: note: ")) + 1);
    // Checked first, because the next check relies on the summary being the last line shown.
    ASSERT_NE(bar.find("pellucine: 2 rendered, 0 failed"), std::string::npos) << shown;
    // The first line break is also the last character, so the bar was redrawn in place without
    // starting a new line, and only the summary ended one.
    EXPECT_EQ(bar.find('\n'), bar.size() - 1) << shown;
}

// Each drawing of the bar, as the terminal received it between carriage returns.
std::vector<std::string> drawings(const std::string& shown) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < shown.size()) {
        std::size_t to = shown.find_first_of("\r\n", from);
        // The last piece may have no end mark; it then runs to the end of the text, and the step
        // past it ends the loop.
        if (to == std::string::npos) to = shown.size();
        std::string line = shown.substr(from, to - from);
        // The sequence clears the rest of the line and takes no column, so its three characters
        // must go before the length can stand for the width.
        for (std::size_t at; (at = line.find("\033[K")) != std::string::npos;) line.erase(at, 3);
        if (!line.empty()) lines.push_back(line);
        from = to + 1;
    }
    return lines;
}

// On a terminal of any width the bar fits in one line, and says, where there
// is room, how long is left and how fast it goes.
TEST(RenderProgress, FitsTheTerminalAndShowsTimeLeftAndSpeed) {
    TempFolder folder;
    writeAudio(folder / "long.wav", 2, 48000, testSignal(2, 48000 * 8));
    // From too narrow for more than a few figures to wide enough for all of them.
    for (const unsigned short columns : {24, 50, 132}) {
        SCOPED_TRACE(columns);
        const std::string shown = runOnTerminal({Binaries::tool(), "render", folder / "long.wav", folder / "out.wav",
                                                 "--plugin", Binaries::vst(), "--block", "64", "-y"},
                                                columns);
        const auto lines = drawings(shown);
        ASSERT_FALSE(lines.empty()) << shown;
        // Strictly less: the last column stays free, since many terminals wrap there and a redraw
        // would then no longer cover the old line.
        for (const std::string& line : lines) EXPECT_LT(line.size(), columns) << line;
        // The last line drawn is the finished bar, and the percentage must be there even at 24
        // columns.
        EXPECT_NE(lines.back().find("100.0%"), std::string::npos) << shown;
        // Time left and speed are among the first figures to go, so they are asked for only at the
        // widest setting. The two spaces after "left" show that another figure follows it.
        if (columns == 132) {
            EXPECT_NE(shown.find(" left  "), std::string::npos) << shown;
            EXPECT_NE(shown.find("x real time"), std::string::npos) << shown;
        }
    }
}

}  // namespace
}  // namespace pellucine::testing
