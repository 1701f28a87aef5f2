// What the renderer does with the user's files: an existing output is kept
// unless --overwrite says otherwise, a batch never writes over its own
// inputs, the output folder is made when missing, audio goes through pipes,
// and a WAV past 4 GiB becomes RF64 while a format that cannot hold the
// render is refused before it starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;

// Three bytes that are no audio, so a file left alone can be told from a render by its contents.
const std::vector<std::uint8_t> kOld{'o', 'l', 'd'};

// Builds the command most of these tests share. Seed 5 and Dust 0.5 are repeated by the
// vstReference call and by the shell commands below, so a change here must be made there too or
// the comparisons fail. What is in `more` goes last, after the fixed options.
std::vector<std::string> renderOf(const std::string& input, const std::string& output,
                                  std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"render", input, output, "--plugin", Binaries::vst(), "--seed", "5",
                                       "--dust", "0.5"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// On both routes an output takes: refused without --overwrite, byte for
// byte as it was, read-only or not; replaced with it, keeping its mode.
TEST(Overwrite, IsRefusedWithoutTheFlagAndDoneWithIt) {
    for (const OutputRoute& route : outputRoutes()) {
        // An ordinary user cannot open an owner-read-only file for writing, yet with the flag it
        // must still be replaced, and without it the refusal must read the same.
        for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write, fs::perms::owner_read}) {
            SCOPED_TRACE(std::string(route.name) + (mode == fs::perms::owner_read ? ", read-only" : ""));
            TempFolder folder;
            const auto input = testSignal(2, 1500);
            writeAudio(folder / "in.wav", 2, 48000, input);
            writeBytes(folder / "out.wav", kOld);
            fs::permissions(folder / "out.wav", mode);

            RunResult result = pellucine(renderOf(folder / "in.wav", folder / "out.wav"), {false, route.environment});
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "pellucine: " + folder / "out.wav" + ": exists; give --overwrite (-y) to replace it\n");
            EXPECT_EQ(fileBytes(folder / "out.wav"), kOld);
            // The exact listing also shows that a refused render leaves no temporary file behind.
            EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));

            // The output is not reset between the two flags, so -y replaces the render that
            // --overwrite left, and the mode has to survive both replacements.
            for (const char* flag : {"--overwrite", "-y"}) {
                result = pellucine(renderOf(folder / "in.wav", folder / "out.wav", {flag}), {false, route.environment});
                ASSERT_EQ(result.exitCode, 0) << result.err;
                // A result of -1 means no sample differs. The 512 and 1.0f are the block size and
                // mix, which renderOf does not pass, so this comparison relies on the tool's
                // defaults for them.
                EXPECT_EQ(firstDifference(readAudio<float>(folder / "out.wav").samples,
                                          vstReference(input, 2, 5, 512, 0.5f, 1.0f)),
                          -1);
                // The mask keeps the nine read, write and execute bits, so the comparison is with
                // exactly 0600 or 0400.
                EXPECT_EQ(fs::status(folder / "out.wav").permissions() & fs::perms::all, mode);
                EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
            }
        }
    }
}

// A batch whose outputs exist is refused as a whole, before anything is written.
TEST(Overwrite, ABatchWithExistingOutputsIsRefusedWhole) {
    TempFolder folder;
    fs::create_directory(folder / "out");
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) writeAudio(folder / name, 2, 48000, testSignal(2, 900));
    // a.wav gets no old output: three of the four outputs exist, so the message names the first in
    // input order and counts 3 - 1 = 2 more.
    for (const char* name : {"b.wav", "c.wav", "d.wav"}) writeBytes(folder / ("out/" + std::string(name)), kOld);
    const RunResult result = pellucine({"render", folder / "a.wav", folder / "b.wav", folder / "c.wav",
                                        folder / "d.wav", "--output-dir", folder / "out", "--plugin", Binaries::vst()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "pellucine: " + folder / "out/b.wav" +
                              ": exists, as do 2 more of the outputs; give --overwrite (-y) to replace them\n");
    // The missing a.wav is the point: its output was free, and would be here had the batch
    // rendered what it could before refusing.
    EXPECT_EQ(entriesOf(folder / "out"), (std::vector<std::string>{"b.wav", "c.wav", "d.wav"}));
    for (const char* name : {"b.wav", "c.wav", "d.wav"}) EXPECT_EQ(fileBytes(folder / ("out/" + std::string(name))), kOld);
}

// However the output folder is spelt, a batch into its inputs' own folder
// is refused, --overwrite or not, and every input stays byte for byte.
TEST(BatchOntoItsInputs, IsRefusedEvenWithOverwrite) {
    TempFolder folder;
    fs::create_directory(folder / "takes");
    fs::create_directory_symlink(folder / "takes", folder / "link");
    fs::create_directory(folder / "elsewhere");
    for (const char* name : {"one.wav", "two.flac"})
        writeAudio(folder / ("takes/" + std::string(name)), 2, 48000, testSignal(2, 800),
                   std::string(name).ends_with("flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // A hard link elsewhere to one input: writing "one.wav" there would change it too.
    fs::create_hard_link(folder / "takes/one.wav", folder / "elsewhere/one.wav");
    const auto before = std::pair{fileBytes(folder / "takes/one.wav"), fileBytes(folder / "takes/two.flac")};
    // Each spelling defeats a simpler check. Comparing path strings catches the first folder only;
    // resolving the path also catches the "/." and the symbolic link; the hard link has a real
    // path of its own, so only the file's identity (device and inode) gives it away. There just
    // one.wav collides, and that alone must stop the batch.
    for (const std::string& outputFolder : {folder / "takes", folder / "takes/.", folder / "link", folder / "elsewhere"}) {
        SCOPED_TRACE(outputFolder);
        const RunResult result =
            pellucine({"render", folder / "takes/one.wav", folder / "takes/two.flac", "--output-dir", outputFolder,
                       "--overwrite", "--plugin", Binaries::vst()});
        // Status 2 sets this apart from existing outputs, which end with 1: no flag can make this
        // command acceptable.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("one.wav: is one of the inputs; a batch never writes over its inputs"),
                  std::string::npos)
            << result.err;
        // A single newline means one message for the whole batch, even where both inputs collide.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(entriesOf(folder / "takes"), (std::vector<std::string>{"one.wav", "two.flac"}));
        EXPECT_EQ(before, (std::pair{fileBytes(folder / "takes/one.wav"), fileBytes(folder / "takes/two.flac")}));
    }
}

// None of the three nested folders exists beforehand. A single input with --output-dir keeps its
// own name, and --quiet must leave stderr empty even though folders were made.
TEST(OutputFolder, IsMadeWithItsParents) {
    TempFolder folder;
    writeAudio(folder / "a.wav", 2, 48000, testSignal(2, 700));
    const RunResult result = pellucine({"render", folder / "a.wav", "--output-dir", folder / "new/deeper/still",
                                        "--plugin", Binaries::vst(), "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entriesOf(folder / "new/deeper/still"), (std::vector<std::string>{"a.wav"}));
}

// --output-format names the outputs' format in a batch: each input under its
// own name with the format's extension.
TEST(OutputFolder, TakesTheExtensionOfOutputFormat) {
    TempFolder folder;
    // The two inputs differ in width, channels and rate. No --sample-format is given, so the FLACs
    // must come out as 24 and 16 bits, each following its own input rather than one width for the
    // batch.
    writeAudio(folder / "a.wav", 2, 48000, testSignal(2, 700), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeAudio(folder / "b.aiff", 1, 44100, testSignal(1, 700), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const RunResult result = pellucine({"render", folder / "a.wav", folder / "b.aiff", "--output-dir", folder / "flac",
                                        "--output-format", "flac", "--plugin", Binaries::vst(), "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(entriesOf(folder / "flac"), (std::vector<std::string>{"a.flac", "b.flac"}));
    EXPECT_EQ(readAudio<float>(folder / "flac/a.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(readAudio<float>(folder / "flac/b.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

// What a shell pipeline prints on stdout, and its status.
RunResult pipeline(const std::string& commands) { return run("/bin/sh", {"-c", "set -e; " + commands}); }

// Only the exit status matters: `command -v` fails when the shell finds no such program, and the
// callers then skip instead of failing.
bool installed(const std::string& program) { return pipeline("command -v " + program + " >/dev/null").exitCode == 0; }

// Audio from a pipe into a pipe: the same bytes as a file render, and read
// back by sox and ffmpeg at their full length and with the same samples.
TEST(StandardStreams, CarryAudioThroughPipesReadBackBySoxAndFfmpeg) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 3001), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(pellucine(renderOf(folder / "in.wav", folder / "file.wav")).exitCode, 0);
    // `cat` makes the input a real pipe, which cannot be rewound, where a `<` redirection would
    // hand over a seekable file. "-" has no extension to take a format from, hence
    // --output-format. The seed and Dust are those of renderOf, so the bytes can be equal.
    const std::string render =
        "cat " + folder / "in.wav" + " | " + Binaries::tool() + " render - - --output-format wav --plugin " +
        Binaries::vst() + " --seed 5 --dust 0.5";
    // The status of a shell pipeline is that of its last command, here the second `cat`, so it is
    // the byte comparison below that vouches for the render.
    RunResult result = pipeline(render + " | cat >" + folder / "piped.wav");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Sizes in a header sent down a pipe cannot be patched afterwards, so equal bytes mean they
    // were right when first written.
    EXPECT_EQ(fileBytes(folder / "piped.wav"), fileBytes(folder / "file.wav"));

    // A skip leaves the test at once, so without sox the ffprobe check is not reached either; the
    // comparison with the file render has already been made.
    if (!installed("sox")) GTEST_SKIP() << "sox is not installed";
    // sox widens each 24-bit sample into the top of 32 bits, as libsndfile does when reading
    // integers: a stored 1 is 256 on both sides. That makes the two sample lists directly
    // comparable.
    result = pipeline(render + " | sox -t wav - -t raw -e signed -b 32 " + folder / "sox.raw");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto raw = fileBytes(folder / "sox.raw");
    std::vector<std::int32_t> samples(raw.size() / sizeof(std::int32_t));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(std::int32_t));
    const auto written = readAudio<std::int32_t>(folder / "file.wav");
    EXPECT_EQ(written.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    EXPECT_EQ(samples, written.samples);

    if (!installed("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    // At this log level stderr holds only warnings and errors. For a WAV, duration_ts counts
    // sample frames, so it must equal the 3001 frames written.
    result = pipeline(render + " | ffprobe -v warning -show_entries stream=duration_ts,codec_name -of compact -i -");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "stream|codec_name=pcm_s24le|duration_ts=3001\n");
    EXPECT_EQ(result.err, "");  // no warning about the header
}

// Every format --output-format names goes to standard output as it goes
// into a file of its extension, byte for byte.
TEST(StandardStreams, WriteEachFormatAsAFileOfIt) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 2000), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Each name serves twice: as the file's extension, which picks the format on its own, and as
    // the value of --output-format.
    for (const std::string format : {"wav", "flac", "aiff", "au", "caf", "raw", "w64"}) {
        SCOPED_TRACE(format);
        const std::string file = folder / ("file." + format);
        ASSERT_EQ(pellucine(renderOf(folder / "in.wav", file)).exitCode, 0);
        // Here stdin is a redirected file and only stdout is a pipe, which the final `cat` ensures
        // however the output is captured.
        const RunResult result = pipeline(Binaries::tool() + " render - - --output-format " + format + " --plugin " +
                                          Binaries::vst() + " --seed 5 --dust 0.5 <" + folder / "in.wav" + " | cat");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(std::vector<std::uint8_t>(result.out.begin(), result.out.end()), fileBytes(file));
    }
}

// Counts the blocks an unprivileged user may take, in units of f_frsize, widened to 64 bits before
// multiplying so that large disks do not overflow. If statvfs fails the answer is false, and the
// caller skips.
bool roomFor(const fs::path& folder, std::uint64_t bytes) {
    struct statvfs space {};
    return statvfs(folder.c_str(), &space) == 0 && std::uint64_t{space.f_bavail} * space.f_frsize > bytes;
}

// A 16-bit WAV header over a sparse file: a long file of silence that costs
// no disk.
void writeSparseWave(const std::string& path, std::int64_t frames, int channels) {
    // The product is formed in 64 bits and then narrowed, so callers must keep 36 + data below
    // 2^32. For 270,000,000 stereo frames it is 1,080,000,000 bytes, well within range.
    const std::uint32_t data = static_cast<std::uint32_t>(frames * channels * 2);
    // Writes the lowest byte first, as WAV needs on any machine: 48000 is 0xBB80 and goes out as
    // 80 BB 00 00.
    const auto put = [](std::ofstream& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
    };
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 of header less 8, plus the data.
    put(out, 36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, channels, 2);
    put(out, 48000, 4);
    put(out, 48000 * 2 * channels, 4);
    put(out, 2 * channels, 2);
    put(out, 16, 2);
    out.write("data", 4);
    put(out, data, 4);
    // Closing flushes the 44 header bytes, so the resize extends a file that already holds them.
    // The added bytes read as zeros, which is silence in signed 16-bit.
    out.close();
    fs::resize_file(path, 44 + std::uint64_t{data});
}

// 270 million stereo frames as doubles: 4.32 GB, past what a RIFF size holds.
constexpr std::int64_t kLongFrames = 270'000'000;

TEST(LargeFiles, AWavPast4GiBBecomesRf64ThatSoxReadsAtFullLength) {
    TempFolder folder;
    // The sparse input takes next to no space, so the limit is for the 4.32 GB output with some
    // room to spare.
    if (!roomFor(folder.path(), 6'000'000'000ull))
        GTEST_SKIP() << folder.path() << " has less than 6 GB free for a 4.3 GB output";
    writeSparseWave(folder / "long.wav", kLongFrames, 2);
    const RunResult result = pellucine({"render", folder / "long.wav", folder / "out.wav", "--plugin", Binaries::vst(),
                                        "--sample-format", "double", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "pellucine: note: " + folder / "out.wav" +
                              ": over 4 GiB: written as RF64, the WAV for large files\n");
    EXPECT_EQ(nlohmann::json::parse(result.out)["files"][0]["format"], "RF64");
    // Pins the bytes around the samples to exactly 144, so a change in the chunks written shows up
    // here.
    EXPECT_EQ(fs::file_size(folder / "out.wav"), 4'320'000'000ull + 144);
    SF_INFO info{};
    // Opened directly because readAudio would load the samples, over 4 GB of them; the format and
    // frame count come from the header alone.
    SNDFILE* file = sf_open((folder / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_DOUBLE);
    EXPECT_EQ(info.frames, kLongFrames);
    sf_close(file);
    if (!installed("soxi")) GTEST_SKIP() << "sox is not installed";
    const RunResult soxi = run("/usr/bin/soxi", {"-s", folder / "out.wav"});
    EXPECT_EQ(soxi.out, std::to_string(kLongFrames) + "\n");
}

// Formats whose sizes take 32 bits refuse a render they cannot hold, at once.
TEST(LargeFiles, AFormatThatCannotHoldTheRenderIsRefusedBeforeItStarts) {
    // No check for free space is needed: the input is sparse and a refusal writes nothing.
    TempFolder folder;
    writeSparseWave(folder / "long.wav", kLongFrames, 2);
    for (const char* output : {"out.aiff", "out.au"}) {
        SCOPED_TRACE(output);
        const RunResult result = pellucine({"render", folder / "long.wav", folder / output, "--plugin",
                                            Binaries::vst(), "--sample-format", "double"});
        EXPECT_EQ(result.exitCode, 1);
        // The size is decimal and the limit binary: 4 GiB is about 4.295 GB, so the 4.32 GB render
        // is some 25 MB too long.
        EXPECT_NE(result.err.find(std::string(output) + ": 4.32 GB of audio; "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("holds at most 4 GiB (use .rf64, .w64 or .caf"), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Nothing may be left of the refused output, not even an empty file or a header.
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"long.wav"}));
    }
}

// --json: one object with every file of a batch, the failed ones with why.
TEST(JsonSummary, DescribesEveryFileOfABatch) {
    TempFolder folder;
    writeAudio(folder / "good.wav", 2, 44100, testSignal(2, 4410), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeBytes(folder / "bad.wav", {'n', 'o'});
    const RunResult result = pellucine({"render", folder / "good.wav", folder / "bad.wav", "--output-dir",
                                        folder / "out", "--plugin", Binaries::vst(), "--json"});
    // One failed file is enough for status 1, though the other was rendered and is kept in the
    // summary.
    EXPECT_EQ(result.exitCode, 1);
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["rendered"], 1);
    EXPECT_EQ(summary["failed"], 1);
    const auto& good = summary["files"][0];
    EXPECT_EQ(good["input"], folder / "good.wav");
    EXPECT_EQ(good["output"], folder / "out/good.wav");
    EXPECT_EQ(good["status"], "rendered");
    EXPECT_EQ(good["frames"], 4410);
    EXPECT_EQ(good["expectedFrames"], 4410);
    // Comparing doubles exactly works here: 4410 / 44100 rounds to the same double as the literal
    // 0.1.
    EXPECT_EQ(good["seconds"], 0.1);
    EXPECT_EQ(good["format"], "WAV");
    // A string, not a number, in the same form --sample-format takes, where "float" and "double"
    // are values too.
    EXPECT_EQ(good["sampleFormat"], "16");
    EXPECT_EQ(good["clippedSamples"], 0);
    const auto& bad = summary["files"][1];
    EXPECT_EQ(bad["status"], "failed");
    EXPECT_NE(bad["error"].get<std::string>().find("bad.wav: not an audio file"), std::string::npos);
    // Only the end is compared, as the failed file may have a line of its own before the totals.
    EXPECT_TRUE(result.err.ends_with("pellucine: 1 rendered, 1 failed\n")) << result.err;
}

// Even when the only render cannot start, stdout must hold parseable JSON. The reason then sits in
// a top-level "error", not in an entry of "files", and lacks the "pellucine: " prefix that
// messages on stderr carry.
TEST(JsonSummary, HoldsTheErrorThatStopsARender) {
    TempFolder folder;
    const RunResult result =
        pellucine({"render", folder / "missing.wav", folder / "out.wav", "--plugin", Binaries::vst(), "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["rendered"], 0);
    EXPECT_EQ(summary["error"], folder / "missing.wav" + ": no such file");
}

}  // namespace
}  // namespace pellucine::testing
