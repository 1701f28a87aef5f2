// Many inputs into an output folder: the same bits at any parallelism, and a
// failed file that costs nothing but itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;

struct Input {
    std::string name;
    int channels;
    int sampleRate;
    int frames;
};

// Mono and stereo, lengths that are no multiple of the block, two rates.
std::vector<Input> batchInputs() {
    std::vector<Input> inputs;
    for (int i = 0; i < 12; ++i)
        inputs.push_back({"take" + std::to_string(i) + ".wav", 1 + i % 2, i % 3 ? 48000 : 44100, 700 + 173 * i});
    return inputs;
}

// Renders the batch at -j 1, -j 8 and on all cores through one plug-in.
void expectTheSameBitsAtAnyParallelism(const std::string& format, const std::string& plugin) {
    TempFolder folder;
    std::vector<std::string> command{"render"};
    for (const Input& input : batchInputs()) {
        writeAudio(folder / input.name, input.channels, input.sampleRate,
                   testSignal(input.channels, input.frames, static_cast<unsigned>(input.frames)));
        command.push_back(folder / input.name);
    }
    const std::vector<std::string> settings{"--format", format, "--plugin", plugin, "--dust", "0.8", "--mix", "0.6",
                                            "--seed", "31", "--block", "100"};
    command.insert(command.end(), settings.begin(), settings.end());
    for (const char* parallel : {"1", "8"}) {
        const std::string out = folder / ("j" + std::string(parallel));
        fs::create_directory(out);
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--output-dir", out, "-j", parallel});
        const RunResult result = pellucine(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(withoutNotes(result.err), "pellucine: 12 rendered, 0 failed\n");
    }
    // All cores, the default, as well.
    fs::create_directory(folder / "all");
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), {"--output-dir", folder / "all"});
    ASSERT_EQ(pellucine(arguments).exitCode, 0);

    for (const Input& input : batchInputs()) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(fileBytes(folder / ("j1/" + input.name)), fileBytes(folder / ("j8/" + input.name)));
        EXPECT_EQ(fileBytes(folder / ("j1/" + input.name)), fileBytes(folder / ("all/" + input.name)));
        // No chunk that records the time of writing, which renders a second
        // apart would not share.
        const auto bytes = fileBytes(folder / ("j1/" + input.name));
        const std::string peak = "PEAK";
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), peak.begin(), peak.end()), bytes.end());
        // Each file as if rendered alone with the seed.
        const auto source = testSignal(input.channels, input.frames, static_cast<unsigned>(input.frames));
        const auto output = readAudio<float>(folder / ("j8/" + input.name));
        EXPECT_EQ(output.sampleRate, input.sampleRate);
        EXPECT_EQ(firstDifference(output.samples, vstReference(source, input.channels, 31, 100, 0.8f, 0.6f)), -1);
    }
    EXPECT_EQ(entriesOf(folder / "j8").size(), batchInputs().size());  // no temporary file left
}

TEST(BatchRender, GivesTheSameBitsAtAnyParallelism) { expectTheSameBitsAtAnyParallelism("vst2", Binaries::vst()); }

// Every format creates its instances one at a time in input order, LV2 (which
// instantiates at the stream's rate) included, so the seed holds in a batch.
TEST(BatchRender, GivesTheSameBitsAtAnyParallelismInEveryFormat) {
    for (const auto& [format, plugin] : {std::pair<const char*, std::string>{"vst3", Binaries::vst3()},
                                         {"clap", Binaries::clap()}, {"lv2", Binaries::lv2()}}) {
        SCOPED_TRACE(format);
        expectTheSameBitsAtAnyParallelism(format, plugin);
    }
}

TEST(BatchRender, TheAudioUnitToo) {
    TempFolder folder;
    fs::create_directory(folder / "out");
    std::vector<std::string> command{"render"};
    for (int channels : {1, 3, 6}) {
        const std::string name = std::to_string(channels) + ".aiff";
        writeAudio(folder / name, channels, 48000, testSignal(channels, 900, 5), SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
        command.push_back(folder / name);
    }
    command.insert(command.end(), {"--output-dir", folder / "out", "-j", "3", "--format", "au", "--plugin",
                                   Binaries::audioUnit(), "--param", "Dust=0.5", "--seed", "4"});
    const RunResult result = pellucine(command);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (int channels : {1, 3, 6}) {
        const auto output = readAudio<float>(folder / ("out/" + std::to_string(channels) + ".aiff"));
        EXPECT_EQ(firstDifference(output.samples, audioUnitReference(testSignal(channels, 900, 5), channels, 4, 0.5f, 1.0f)),
                  -1)
            << channels;
    }
}

// A file that cannot be read, one with too many channels for the plug-in and
// one whose output is a folder fail with a line each; their outputs stay as
// they were and the files between them are written.
TEST(BatchRender, AFailedFileIsReportedAndTheOthersGoOn) {
    TempFolder folder;
    fs::create_directory(folder / "out");
    const auto good = testSignal(2, 1000);
    writeAudio(folder / "first.wav", 2, 48000, good);
    writeBytes(folder / "notes.wav", {'h', 'i', '\n'});
    writeAudio(folder / "three.wav", 3, 48000, testSignal(3, 1000));
    writeAudio(folder / "taken.wav", 2, 48000, good);
    writeAudio(folder / "last.wav", 2, 48000, good);
    writeBytes(folder / "out/notes.wav", {'o', 'l', 'd'});
    writeBytes(folder / "out/three.wav", {'o', 'l', 'd'});
    fs::create_directory(folder / "out/taken.wav");

    const RunResult result = pellucine({"render", folder / "first.wav", folder / "notes.wav", folder / "three.wav",
                                        folder / "taken.wav", folder / "last.wav", "--output-dir", folder / "out",
                                        "-j", "2", "--plugin", Binaries::vst(), "--seed", "6", "--dust", "1", "-y"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 4) << result.err;
    EXPECT_TRUE(result.err.ends_with("\npellucine: 2 rendered, 3 failed\n")) << result.err;
    for (const char* line : {"pellucine: " , "notes.wav: not an audio file", "three.wav: has 3 channels; ",
                             "taken.wav: is a folder"})
        EXPECT_NE(result.err.find(line), std::string::npos) << line << " not in\n" << result.err;
    EXPECT_EQ(fileBytes(folder / "out/notes.wav"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(fileBytes(folder / "out/three.wav"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    for (const char* written : {"out/first.wav", "out/last.wav"})
        EXPECT_EQ(firstDifference(readAudio<float>(folder / written).samples, vstReference(good, 2, 6, 512, 1.0f, 1.0f)),
                  -1)
            << written;
    EXPECT_EQ(entriesOf(folder / "out"),
              (std::vector<std::string>{"first.wav", "last.wav", "notes.wav", "taken.wav", "three.wav"}));
}

}  // namespace
}  // namespace pellucine::testing
