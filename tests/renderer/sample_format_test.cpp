// The output's sample format: an integer input keeps its width, each
// --sample-format is written as asked, integer samples are dithered (and
// reproducibly so with a seed), clipping is counted, and a file cut short is
// rendered as far as it goes, or refused with --strict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;

// What an undithered narrowing to `bits` gives: 1.0 is 2^(bits-1), rounded
// to the nearest integer and clipped, in the top bits as libsndfile reads
// integers.
template <typename Sample>
std::vector<std::int32_t> narrowed(const std::vector<Sample>& samples, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<std::int32_t> out;
    for (Sample x : samples) {
        const double r = std::clamp(std::floor(static_cast<double>(x) * scale + 0.5), -scale, scale - 1.0);
        out.push_back(static_cast<std::int32_t>(static_cast<std::int64_t>(r) << (32 - bits)));
    }
    return out;
}

std::vector<std::string> renderArguments(const TempFolder& folder, const std::string& input, const std::string& output,
                                         std::vector<std::string> more) {
    std::vector<std::string> arguments{"render",  folder / input, folder / output, "--plugin", Binaries::vst(),
                                       "--seed",  "3",            "--dust",        "0.6",      "--mix",
                                       "0.8",     "--block",      "100"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::vector<float> referenceOf(const std::string& input) {
    const auto audio = readAudio<float>(input);
    return vstReference(audio.samples, audio.channels, 3, 100, 0.6f, 0.8f);
}

struct KeptEncoding {
    int input;   // the input's libsndfile format
    const char* output;
    int written;  // the output's, as libsndfile reads it back
    int bits;     // 0: float samples
};

void PrintTo(const KeptEncoding& c, std::ostream* out) { *out << std::hex << c.input << " into " << c.output; }

// A WAV is written with the extensible header, which libsndfile reads back as WAVEX.
const KeptEncoding kKeptEncodings[]{
    {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16},
    {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 24},
    {SF_FORMAT_WAV | SF_FORMAT_PCM_32, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 32},
    {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, 8},
    {SF_FORMAT_WAV | SF_FORMAT_ULAW, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16},
    {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16},
    {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
    {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
    // The container follows OUTPUT, the samples the input.
    {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
    {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 24},
    // FLAC stores no 32-bit integers: the nearest it does.
    {SF_FORMAT_WAV | SF_FORMAT_PCM_32, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
    // Float inputs keep the processing's float.
    {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0},
    {SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "out.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
};

class KeepsEncoding : public ::testing::TestWithParam<KeptEncoding> {};

TEST_P(KeepsEncoding, AndHoldsTheNarrowedRender) {
    const KeptEncoding& c = GetParam();
    TempFolder folder;
    writeAudio(folder / "in", 2, 44100, testSignal(2, 1237), c.input);
    const RunResult result = pellucine(renderArguments(folder, "in", c.output, {"--dither", "none"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto reference = referenceOf(folder / "in");
    if (c.bits == 0) {
        const auto output = readAudio<float>(folder / c.output);
        EXPECT_EQ(output.format, c.written);
        EXPECT_EQ(firstDifference(output.samples, reference), -1);
        return;
    }
    const auto output = readAudio<std::int32_t>(folder / c.output);
    EXPECT_EQ(output.format, c.written) << std::hex << output.format;
    EXPECT_EQ(output.sampleRate, 44100);
    EXPECT_EQ(output.samples, narrowed(reference, c.bits));
}

INSTANTIATE_TEST_SUITE_P(Inputs, KeepsEncoding, ::testing::ValuesIn(kKeptEncodings));

// At Dust 0 the effect passes its input through, so an undithered 16-bit
// render gives back the very samples it read.
TEST(SampleFormats, SixteenBitsInAndOutAtDustZeroAreTheInput) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 5000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const RunResult result = pellucine({"render", folder / "in.wav", folder / "out.wav", "--plugin", Binaries::vst(),
                                        "--dither", "none"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readAudio<std::int32_t>(folder / "out.wav").samples, readAudio<std::int32_t>(folder / "in.wav").samples);
}

struct AskedFormat {
    const char* name;
    const char* precision;
    int encoding;
    int bits;  // 0 for float samples
};

TEST(SampleFormats, EachSampleFormatIsWrittenAsAsked) {
    const AskedFormat asked[]{
        {"8", "32", SF_FORMAT_PCM_U8, 8},      {"16", "32", SF_FORMAT_PCM_16, 16},
        {"24", "32", SF_FORMAT_PCM_24, 24},    {"32", "32", SF_FORMAT_PCM_32, 32},
        {"24", "64", SF_FORMAT_PCM_24, 24},    {"float", "32", SF_FORMAT_FLOAT, 0},
        {"float", "64", SF_FORMAT_FLOAT, 0},   {"double", "32", SF_FORMAT_DOUBLE, 0},
        {"double", "64", SF_FORMAT_DOUBLE, 0},
    };
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 1500), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto input = readAudio<float>(folder / "in.wav").samples;
    const auto single = vstReference(input, 2, 3, 100, 0.6f, 0.8f);
    const auto twice = vstReferenceDouble(input, 2, 3, 100, 0.6f, 0.8f);
    for (const AskedFormat& a : asked) {
        SCOPED_TRACE(std::string(a.name) + " from " + a.precision + "-bit processing");
        const std::string output = std::string(a.name) + "-" + a.precision + ".wav";
        const RunResult result = pellucine(renderArguments(
            folder, "in.wav", output, {"--sample-format", a.name, "--precision", a.precision, "--dither", "none"}));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const bool fromDouble = std::string(a.precision) == "64";
        if (a.bits > 0) {
            const auto out = readAudio<std::int32_t>(folder / output);
            EXPECT_EQ(out.format, SF_FORMAT_WAVEX | a.encoding);
            EXPECT_EQ(out.samples, fromDouble ? narrowed(twice, a.bits) : narrowed(single, a.bits));
        } else if (a.encoding == SF_FORMAT_FLOAT) {
            const auto out = readAudio<float>(folder / output);
            EXPECT_EQ(out.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
            std::vector<float> expected(single);
            if (fromDouble) std::transform(twice.begin(), twice.end(), expected.begin(), [](double x) { return float(x); });
            EXPECT_EQ(firstDifference(out.samples, expected), -1);
        } else {
            const auto out = readAudio<double>(folder / output);
            EXPECT_EQ(out.format, SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE);
            std::vector<double> expected(single.begin(), single.end());
            if (fromDouble) expected = twice;
            EXPECT_EQ(firstDifference(out.samples, expected), -1);
        }
    }
}

// The dither: within a little more than 1 LSB of the exact value, centred
// on it, different from plain rounding, and the same for the same seed.
TEST(Dither, StaysNearTheExactValueAndRepeatsWithItsSeed) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 20000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* name : {"a.wav", "b.wav"}) ASSERT_EQ(pellucine(renderArguments(folder, "in.wav", name, {})).exitCode, 0);
    EXPECT_EQ(fileBytes(folder / "a.wav"), fileBytes(folder / "b.wav"));
    ASSERT_EQ(pellucine(renderArguments(folder, "in.wav", "plain.wav", {"--dither", "none"})).exitCode, 0);
    const auto dithered = readAudio<std::int32_t>(folder / "a.wav").samples;
    const auto plain = readAudio<std::int32_t>(folder / "plain.wav").samples;
    const auto exact = referenceOf(folder / "in.wav");
    ASSERT_EQ(dithered.size(), exact.size());
    double sum = 0.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const double error = (dithered[i] >> 16) - static_cast<double>(exact[i]) * 32768.0;
        ASSERT_LT(std::abs(error), 1.5) << "sample " << i;
        sum += error;
        differing += dithered[i] != plain[i];
    }
    EXPECT_LT(std::abs(sum / exact.size()), 0.02);  // the error's mean is 0 (its deviation is about 0.5)
    EXPECT_GT(differing, exact.size() / 4);  // a third, for fractions spread evenly
}

// Without a seed each render dithers afresh; at Dust 0 the plug-in passes
// the input through, so the dither is all that differs.
TEST(Dither, IsFreshWithoutASeed) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 4000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* name : {"a.wav", "b.wav"})
        ASSERT_EQ(pellucine({"render", folder / "in.wav", folder / name, "--plugin", Binaries::vst(), "--sample-format",
                             "24"})
                      .exitCode,
                  0);
    EXPECT_NE(fileBytes(folder / "a.wav"), fileBytes(folder / "b.wav"));
}

// Each file has a generator of its own, seeded alike: a batch at any -j
// gives each file the bytes it gets rendered alone.
TEST(Dither, ABatchGivesEachFileItsOwnBytesAtAnyParallelism) {
    TempFolder folder;
    std::vector<std::string> command{"render"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "take" + std::to_string(i) + ".wav";
        writeAudio(folder / name, 1 + i % 2, 48000, testSignal(1 + i % 2, 900 + 111 * i, 7 + i),
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        command.push_back(folder / name);
    }
    command.insert(command.end(), {"--plugin", Binaries::vst(), "--dust", "0.3", "--seed", "12"});
    for (const char* parallel : {"1", "6"}) {
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--output-dir", folder / ("j" + std::string(parallel)), "-j", parallel});
        ASSERT_EQ(pellucine(arguments).exitCode, 0);
    }
    for (int i = 0; i < 6; ++i) {
        const std::string name = "take" + std::to_string(i) + ".wav";
        SCOPED_TRACE(name);
        ASSERT_EQ(pellucine({"render", folder / name, folder / ("alone-" + name), "--plugin", Binaries::vst(), "--dust",
                             "0.3", "--seed", "12"})
                      .exitCode,
                  0);
        EXPECT_EQ(fileBytes(folder / ("j1/" + name)), fileBytes(folder / ("j6/" + name)));
        EXPECT_EQ(fileBytes(folder / ("j1/" + name)), fileBytes(folder / ("alone-" + name)));
    }
}

// Samples beyond full scale are clipped and counted, in one line and in the JSON.
TEST(Clipping, IsCountedInOneLine) {
    TempFolder folder;
    auto loud = testSignal(2, 3000);
    for (std::size_t i = 0; i < loud.size(); i += 7) loud[i] *= 1.9f;
    writeAudio(folder / "loud.wav", 2, 48000, loud);
    const RunResult result = pellucine({"render", folder / "loud.wav", folder / "out.wav", "--plugin", Binaries::vst(),
                                        "--sample-format", "16", "--dither", "none", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // At Dust 0 the output is the input.
    std::int64_t beyond = 0;
    for (float x : loud) beyond += std::floor(double(x) * 32768.0 + 0.5) > 32767.0 || std::floor(double(x) * 32768.0 + 0.5) < -32768.0;
    ASSERT_GT(beyond, 0);
    EXPECT_EQ(result.err, "pellucine: warning: " + folder / "out.wav" + ": " + std::to_string(beyond) +
                              " samples clipped at 16-bit full scale\n");
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["files"][0]["clippedSamples"], beyond);
    EXPECT_EQ(readAudio<std::int32_t>(folder / "out.wav").samples, narrowed(loud, 16));
}

struct CutFile {
    const char* name;
    int format;
};

void PrintTo(const CutFile& c, std::ostream* out) { *out << c.name; }

const CutFile kCutFiles[]{
    {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24}, {"in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
};

class CutShort : public ::testing::TestWithParam<CutFile> {
protected:
    // A file of 20000 frames, its last 40% cut off as a broken download would.
    void SetUp() override {
        writeAudio(folder / "whole", 2, 48000, testSignal(2, 20000), GetParam().format);
        auto bytes = fileBytes(folder / "whole");
        bytes.resize(bytes.size() * 6 / 10);
        writeBytes(folder / GetParam().name, bytes);
        fs::remove(folder / "whole");
    }
    TempFolder folder;
};

TEST_P(CutShort, RendersWhatCanBeReadAndSaysSo) {
    const std::string input = folder / GetParam().name;
    const RunResult result = pellucine({"render", input, folder / "out.wav", "--plugin", Binaries::vst()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto output = readAudio<float>(folder / "out.wav");
    ASSERT_LT(output.frames(), 20000);
    EXPECT_GT(output.frames(), 5000);
    EXPECT_EQ(result.err, "pellucine: warning: " + input + ": 20000 frames expected, " +
                              std::to_string(output.frames()) +
                              " read: the file is cut short or damaged; rendered what was read\n");
}

TEST_P(CutShort, FailsWithStrictAndWritesNothing) {
    const std::string input = folder / GetParam().name;
    const auto before = folder.entries();
    const RunResult result = pellucine({"render", input, folder / "out.wav", "--plugin", Binaries::vst(), "--strict"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.starts_with("pellucine: " + input + ": 20000 frames expected, ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Containers, CutShort, ::testing::ValuesIn(kCutFiles));

}  // namespace
}  // namespace pellucine::testing

namespace pellucine::testing {
namespace {

// Another maker's plug-ins keep an integer file's format too: a 24-bit FLAC
// through DPF's MVerb, as LV2 and as VST 2.4, comes back a 24-bit FLAC of
// the same length, with its reverb in it.
TEST(ThirdPartySampleFormats, KeepA24BitFlac) {
    const std::vector<std::string> plugins[]{{"--format", "lv2", "--plugin", PELLUCINE_THIRD_PARTY_LV2, "--param", "mix=100"},
                                             {"--plugin", PELLUCINE_THIRD_PARTY_VST, "--param", "Mix=1"}};
    for (const auto& plugin : plugins) {
        SCOPED_TRACE(plugin[1]);
        TempFolder folder;
        writeAudio(folder / "in.flac", 2, 44100, testSignal(2, 6000), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        std::vector<std::string> arguments{"render", folder / "in.flac", folder / "out.flac"};
        arguments.insert(arguments.end(), plugin.begin(), plugin.end());
        const RunResult result = pellucine(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto output = readAudio<std::int32_t>(folder / "out.flac");
        EXPECT_EQ(output.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        EXPECT_EQ(output.frames(), 6000);
        EXPECT_NE(output.samples, readAudio<std::int32_t>(folder / "in.flac").samples);
        EXPECT_TRUE(std::all_of(output.samples.begin(), output.samples.end(), [](std::int32_t x) { return (x & 0xFF) == 0; }));
    }
}

}  // namespace
}  // namespace pellucine::testing
