// What a DAW does around a plug-in, done by the renderer on real files with
// our plug-ins and Debian's: tails, latency, channel mapping, presets in
// every form, automation, the format from the path, the scan of installed
// plug-ins.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "harness.h"

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The LSP plug-ins leak a little on close, which a sanitized build of the
// program would report as its own.
class ThirdParty : public ::testing::Test {
protected:
    void SetUp() override { setenv("LSAN_OPTIONS", "detect_leaks=0", 1); }
    void TearDown() override { unsetenv("LSAN_OPTIONS"); }
    TempFolder folder;
};

// The tests render into the same names again and again.
RunResult renderOk(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "render");
    arguments.push_back("--overwrite");
    const RunResult result = pellucine(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result;
}

std::int64_t loudestFrame(const Audio<float>& audio, int channel) {
    std::int64_t best = 0;
    for (std::int64_t f = 0; f < audio.frames(); ++f)
        if (std::abs(audio.samples[static_cast<std::size_t>(f * audio.channels + channel)]) >
            std::abs(audio.samples[static_cast<std::size_t>(best * audio.channels + channel)]))
            best = f;
    return best;
}

float peak(const Audio<float>& audio, std::int64_t from, std::int64_t to) {
    float most = 0.0f;
    for (std::int64_t i = from * audio.channels; i < to * audio.channels; ++i)
        most = std::max(most, std::abs(audio.samples[static_cast<std::size_t>(i)]));
    return most;
}

// Noise for half a second, then silence: a reverb rings on after it.
std::vector<float> burst(int channels, int frames, int loud) {
    auto samples = testSignal(channels, frames);
    std::fill(samples.begin() + loud * channels, samples.end(), 0.0f);
    return samples;
}

TEST_F(ThirdParty, AReverbsTailIsRenderedAndTailZeroCutsIt) {
    writeAudio(folder / "in.wav", 2, 48000, burst(2, 24000, 12000));
    const std::string reverb = PELLUCINE_THIRD_PARTY_VST;
    renderOk({folder / "in.wav", folder / "auto.wav", "--plugin", reverb, "--param", "Mix=1", "--tail", "auto"});
    renderOk({folder / "in.wav", folder / "cut.wav", "--plugin", reverb, "--param", "Mix=1", "--tail", "0"});
    renderOk({folder / "in.wav", folder / "fixed.wav", "--plugin", reverb, "--param", "Mix=1", "--tail", "1.5"});
    renderOk({folder / "in.wav", folder / "stated.wav", "--plugin", reverb, "--param", "Mix=1"});
    const auto tail = readAudio<float>(folder / "auto.wav");
    const auto cut = readAudio<float>(folder / "cut.wav");
    EXPECT_EQ(cut.frames(), 24000);
    EXPECT_EQ(readAudio<float>(folder / "fixed.wav").frames(), 24000 + 72000);
    // MVerb states no tail, so by default there is none.
    EXPECT_EQ(readAudio<float>(folder / "stated.wav").frames(), 24000);
    // The tail rings on past the input and ends once 0.5 s stayed below -100 dBFS.
    ASSERT_GT(tail.frames(), 24000 + 24000);
    EXPECT_LE(tail.frames(), 24000 + 60 * 48000);
    EXPECT_GT(peak(tail, 24000, 24000 + 4800), 1e-3f);
    EXPECT_LT(peak(tail, tail.frames() - 24000, tail.frames()), 1e-5f);
    EXPECT_GE(peak(tail, tail.frames() - 24001, tail.frames() - 24000), 1e-5f);
    // The tail continues the same stream: the part both have is the same.
    EXPECT_EQ(firstDifference(std::vector<float>(tail.samples.begin(), tail.samples.begin() + 48000), cut.samples), -1);
}

// An impulse comes out at its own frame once the limiter's look-ahead is made
// up for, in VST 2.4 and LV2, and 240 frames late without that.
TEST_F(ThirdParty, ALimitersLatencyIsMadeUpFor) {
    std::vector<float> impulse(2 * 4800, 0.0f);
    impulse[2 * 1000] = impulse[2 * 1000 + 1] = 0.25f;
    writeAudio(folder / "in.wav", 2, 48000, impulse);
    for (const std::string limiter : {PELLUCINE_LSP_LIMITER_VST, PELLUCINE_LSP_LIMITER_LV2}) {
        SCOPED_TRACE(limiter);
        const json info = json::parse(pellucine({"info", "--json", limiter}).out);
        EXPECT_EQ(info["latency"]["samples"], 240);
        renderOk({folder / "in.wav", folder / "on.wav", "--plugin", limiter});
        renderOk({folder / "in.wav", folder / "off.wav", "--plugin", limiter, "--no-latency-compensation"});
        const auto on = readAudio<float>(folder / "on.wav"), off = readAudio<float>(folder / "off.wav");
        EXPECT_EQ(on.frames(), 4800);
        EXPECT_EQ(off.frames(), 4800);
        for (int channel : {0, 1}) {
            EXPECT_EQ(loudestFrame(on, channel), 1000);
            EXPECT_EQ(loudestFrame(off, channel), 1240);
        }
        // The last frames, once held back, are there.
        EXPECT_EQ(firstDifference(std::vector<float>(on.samples.begin(), on.samples.end() - 480),
                                  std::vector<float>(off.samples.begin() + 480, off.samples.end())),
                  -1);
    }
}

// A mono plug-in runs once per channel: each channel of a stereo file comes
// out as that channel alone would, in VST 2.4 and through LSP's mono LV2.
TEST_F(ThirdParty, AMonoPlugInRunsOncePerChannel) {
    const auto stereo = testSignal(2, 6000);
    std::vector<float> left, right;
    for (std::size_t i = 0; i < stereo.size(); i += 2) {
        left.push_back(stereo[i]);
        right.push_back(stereo[i + 1]);
    }
    writeAudio(folder / "in.wav", 2, 48000, stereo);
    writeAudio(folder / "left.wav", 1, 48000, left);
    writeAudio(folder / "right.wav", 1, 48000, right);
    for (const std::string plugin : {PELLUCINE_MONO_VST, PELLUCINE_LSP_MONO_LV2}) {
        SCOPED_TRACE(plugin);
        for (const char* name : {"in", "left", "right"})
            renderOk({folder / (std::string(name) + ".wav"), folder / (std::string(name) + "-out.wav"), "--plugin", plugin});
        const auto both = readAudio<float>(folder / "in-out.wav");
        ASSERT_EQ(both.channels, 2);
        std::vector<float> outLeft, outRight;
        for (std::size_t i = 0; i < both.samples.size(); i += 2) {
            outLeft.push_back(both.samples[i]);
            outRight.push_back(both.samples[i + 1]);
        }
        EXPECT_EQ(firstDifference(outLeft, readAudio<float>(folder / "left-out.wav").samples), -1);
        EXPECT_EQ(firstDifference(outRight, readAudio<float>(folder / "right-out.wav").samples), -1);
        EXPECT_NE(firstDifference(outLeft, outRight), -1);
    }
}

// LSP's stereo LV2 plug-ins, with their atom ports, and the LSP and Ardour
// plug-ins that need options and a worker, render a stereo file.
TEST_F(ThirdParty, Lv2PlugInsWithAtomPortsRender) {
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 9600));
    for (const std::string& plugin : {std::string(PELLUCINE_THIRD_PARTY_LSP_LV2), std::string("http://lsp-plug.in/plugins/lv2/compressor_stereo"),
                                     std::string("urn:ardour:a-reverb")}) {
        SCOPED_TRACE(plugin);
        renderOk({folder / "in.wav", folder / "out.wav", "--plugin", plugin, "--tail", "0"});
        const auto out = readAudio<float>(folder / "out.wav");
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.frames(), 9600);
        EXPECT_GT(peak(out, 0, out.frames()), 1e-3f);
    }
}

// A mono-in, stereo-out plug-in on a mono file: the right output is named
// in a note, and --out-channels 2 keeps it.
TEST_F(ThirdParty, OutputsLeftOutAreNamedAndKeptOnRequest) {
    writeAudio(folder / "in.wav", 1, 48000, testSignal(1, 4800));
    const std::string plugin = PELLUCINE_MONO_TO_STEREO_VST;
    RunResult result = renderOk({folder / "in.wav", folder / "mono.wav", "--plugin", plugin});
    EXPECT_NE(result.err.find("pellucine: note: " + plugin + ": output 2 left out; --out-channels 2 keeps them"),
              std::string::npos)
        << result.err;
    result = renderOk({folder / "in.wav", folder / "stereo.wav", "--plugin", plugin, "--out-channels", "2"});
    EXPECT_EQ(result.err, "");
    const auto mono = readAudio<float>(folder / "mono.wav"), stereo = readAudio<float>(folder / "stereo.wav");
    EXPECT_EQ(mono.channels, 1);
    ASSERT_EQ(stereo.channels, 2);
    std::vector<float> first;
    for (std::size_t i = 0; i < stereo.samples.size(); i += 2) first.push_back(stereo.samples[i]);
    EXPECT_EQ(firstDifference(first, mono.samples), -1);
}

// A preset saved in each of a format's forms restores the render it came from.
TEST_F(ThirdParty, PresetsRoundTripInEveryForm) {
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 4800));
    struct Case {
        std::string plugin;
        std::vector<std::string> settings;
        std::vector<std::string> files;
    };
    const Case cases[]{
        // VST 2.4 without chunks: the parameter values.
        {PELLUCINE_THIRD_PARTY_VST, {"--param", "Mix=0.3", "--param", "Decay=0.9"}, {"a.fxp", "a.fxb", "a.state"}},
        // VST 2.4 with chunks.
        {PELLUCINE_LSP_LIMITER_VST, {"--param", "th=0.2", "--param", "g_in=0.9"}, {"b.fxp", "b.fxb"}},
        // LV2: a preset file and a preset bundle, its extension in either case.
        {PELLUCINE_THIRD_PARTY_LV2, {"--param", "mix=30", "--param", "decay=90"}, {"c.ttl", "Verb.lv2", "Loud.LV2"}},
    };
    for (const Case& c : cases)
        for (const std::string& file : c.files) {
            SCOPED_TRACE(c.plugin + " " + file);
            std::vector<std::string> save{folder / "in.wav", folder / "saved.wav", "--plugin", c.plugin, "--save-state",
                                          folder / file};
            save.insert(save.end(), c.settings.begin(), c.settings.end());
            renderOk(save);
            renderOk({folder / "in.wav", folder / "restored.wav", "--plugin", c.plugin, "--state", folder / file});
            renderOk({folder / "in.wav", folder / "plain.wav", "--plugin", c.plugin});
            const auto saved = readAudio<float>(folder / "saved.wav").samples;
            EXPECT_EQ(firstDifference(readAudio<float>(folder / "restored.wav").samples, saved), -1);
            EXPECT_NE(firstDifference(readAudio<float>(folder / "plain.wav").samples, saved), -1);
        }
    // The .fxp holds its header, big-endian: 'CcnK', size, 'FxCk' for values.
    const auto fxp = fileBytes(folder / "a.fxp");
    ASSERT_GE(fxp.size(), 56u);
    EXPECT_EQ(std::string(fxp.begin(), fxp.begin() + 4), "CcnK");
    EXPECT_EQ(std::string(fxp.begin() + 8, fxp.begin() + 12), "FxCk");
    const auto program = fileBytes(folder / "b.fxp"), bank = fileBytes(folder / "b.fxb");
    EXPECT_EQ(std::string(program.begin() + 8, program.begin() + 12), "FPCh");
    EXPECT_EQ(std::string(bank.begin() + 8, bank.begin() + 12), "FBCh");
    EXPECT_TRUE(fs::is_regular_file(folder / "Loud.LV2/Loud.ttl"));
    EXPECT_TRUE(fs::is_regular_file(folder / "Loud.LV2/manifest.ttl"));
    // lilv reads the bundle as a preset of the plug-in.
    setenv("LV2_PATH", (folder.path().string() + ":/usr/lib/lv2").c_str(), 1);
    const RunResult listed = run("/usr/bin/lv2info", {PELLUCINE_THIRD_PARTY_LV2});
    unsetenv("LV2_PATH");
    EXPECT_NE(listed.out.find("Verb"), std::string::npos) << listed.out;
    EXPECT_EQ(run("/usr/bin/sordi", {folder / "c.ttl"}).exitCode, 0);
}

// A plug-in that writes its program's name past the interface's limit: the
// .fxp keeps the 24 characters the format allows, and the host gave the
// plug-in room for the rest (the sanitized build would see the overrun).
TEST(VstPresets, AProgramNamePastTheLimitIsCutTo24Characters) {
    TempFolder folder;
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 480));
    const RunResult result = pellucine({"render", folder / "in.wav", folder / "out.wav", "--plugin",
                                        PELLUCINE_FAKE_LONG_NAMES, "--save-state", folder / "p.fxp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The name field follows the seven 32-bit words of the header.
    const auto fxp = fileBytes(folder / "p.fxp");
    ASSERT_EQ(fxp.size(), 56u);
    EXPECT_EQ(std::string(fxp.begin() + 28, fxp.end()),
              std::string(PELLUCINE_FAKE_LONG_NAME).substr(0, 24) + std::string(4, '\0'));
}

// An LV2 preset that is installed, by its URI.
TEST_F(ThirdParty, AnInstalledLv2PresetLoadsByItsUri) {
    writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 4800));
    renderOk({folder / "in.wav", folder / "a.wav", "--plugin", "urn:ardour:a-delay", "--state", "urn:ardour:a-delay#preset001"});
}

// Our effect's 8-byte state is one in every format: its .fxp, .fxb and
// .vstpreset files, saved by one format, restore the same bits in all.
TEST(OurPresets, RestoreTheSameBitsInEveryFormat) {
    TempFolder folder;
    const auto input = testSignal(2, 3000);
    writeAudio(folder / "in.wav", 2, 48000, input);
    const std::vector<std::pair<std::string, std::string>> saved{
        {Binaries::vst(), "a.fxp"}, {Binaries::vst(), "a.fxb"}, {Binaries::vst3(), "a.vstpreset"},
        {Binaries::clap(), "c.fxp"}, {Binaries::lv2(), "l.vstpreset"}, {Binaries::audioUnit(), "u.fxb"}};
    for (const auto& [from, file] : saved)
        renderOk({folder / "in.wav", folder / "x.wav", "--plugin", from, "--dust", "0.3", "--mix", "0.6",
                  "--save-state", folder / file});
    const std::string plugins[]{Binaries::vst(), Binaries::vst3(), Binaries::clap(), Binaries::lv2(), Binaries::audioUnit()};
    for (const auto& [from, file] : saved)
        for (const std::string& plugin : plugins) {
            SCOPED_TRACE(file + " into " + plugin);
            renderOk({folder / "in.wav", folder / "out.wav", "--plugin", plugin, "--state", folder / file, "--seed", "5"});
            const auto expected = plugin == Binaries::audioUnit() ? audioUnitReference(input, 2, 5, 0.3f, 0.6f)
                                                                  : vstReference(input, 2, 5, 512, 0.3f, 0.6f);
            EXPECT_EQ(firstDifference(readAudio<float>(folder / "out.wav").samples, expected), -1);
        }
    // Each format's own form round-trips to the same bytes.
    for (const auto& [plugin, file] : std::vector<std::pair<std::string, std::string>>{
             {Binaries::vst(), "a.fxp"}, {Binaries::vst(), "a.fxb"}, {Binaries::vst3(), "a.vstpreset"},
             {Binaries::lv2(), "p.ttl"}, {Binaries::lv2(), "P.lv2"}}) {
        SCOPED_TRACE(file);
        renderOk({folder / "in.wav", folder / "x.wav", "--plugin", plugin, "--dust", "0.3", "--mix", "0.6",
                  "--save-state", folder / file});
        renderOk({folder / "in.wav", folder / "x.wav", "--plugin", plugin, "--state", folder / file, "--save-state",
                  folder / ("again-" + file)});
        // A bundle holds its preset in a file named after the bundle.
        const bool bundle = fs::path(file).extension() == ".lv2";
        const auto again = fileBytes(folder / ("again-" + file) + (bundle ? "/again-P.ttl" : ""));
        EXPECT_FALSE(again.empty());
        if (!bundle) {
            EXPECT_EQ(again, fileBytes(folder / file));
        }
    }
}

// The sub-blocks a schedule gives, computed here from the rules: a split at
// every block of 256, every point, and every 32 frames of a linear segment
// counted from its first point.
std::vector<SubBlock> automatedSubBlocks(int frames) {
    const std::vector<std::pair<int, double>> dust{{100, 0.1}, {2000, 0.9}, {3000, 0.4}};
    const std::vector<std::pair<int, double>> dryWet{{0, 1.0}, {960, 0.5}, {2500, 0.75}};
    std::set<int> cuts{0, frames};
    for (int f = 0; f < frames; f += 256) cuts.insert(f);
    for (const auto& [t, v] : dust) cuts.insert(t);
    for (const auto& [t, v] : dryWet) cuts.insert(t);
    for (std::size_t i = 0; i + 1 < dust.size(); ++i)
        for (int f = dust[i].first; f < dust[i + 1].first; f += 32) cuts.insert(f);
    const auto dustAt = [&](int f) {
        if (f < dust.front().first) return dust.front().second;
        for (std::size_t i = 0; i + 1 < dust.size(); ++i) {
            const auto [t0, v0] = dust[i];
            const auto [t1, v1] = dust[i + 1];
            if (f >= t1) continue;
            const int piece = t0 + (f - t0) / 32 * 32;
            return v0 + (v1 - v0) * static_cast<double>(piece - t0) / static_cast<double>(t1 - t0);
        }
        return dust.back().second;
    };
    const auto dryWetAt = [&](int f) {
        double value = dryWet.front().second;
        for (const auto& [t, v] : dryWet)
            if (f >= t) value = v;
        return value;
    };
    std::vector<SubBlock> blocks;
    for (auto cut = cuts.begin(); std::next(cut) != cuts.end() && *cut < frames; ++cut)
        blocks.push_back({*std::next(cut) - *cut, static_cast<float>(dustAt(*cut)), static_cast<float>(dryWetAt(*cut))});
    return blocks;
}

TEST(Automation, RendersTheSameBitsInEveryFormatAsTheCoreOverItsSubBlocks) {
    TempFolder folder;
    const auto input = testSignal(2, 4000);
    writeAudio(folder / "in.wav", 2, 48000, input);
    writeBytes(folder / "auto.json", [] {
        const std::string text = R"({ "Dust":    { "ramp": "linear", "points": [[100, 0.1], ["50%", 0.9], [3000, 0.4]] },
                                      "Dry/Wet": { "ramp": "step",   "points": [[0, 1.0], ["0.02s", 0.5], [2500, 0.75]] } })";
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }());
    const auto expected = vstReferenceOverSubBlocks(input, 2, 9, automatedSubBlocks(4000));
    for (const std::string& plugin : {Binaries::vst(), Binaries::vst3(), Binaries::clap(), Binaries::lv2()}) {
        SCOPED_TRACE(plugin);
        renderOk({folder / "in.wav", folder / "out.wav", "--plugin", plugin, "--automation", folder / "auto.json",
                  "--seed", "9", "--block", "256", "--dust", "0.77"});
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "out.wav").samples, expected), -1);
    }
}

// A plug-in made to check them finds its CV and atom ports and its worker as
// it asked, on every run of blocks of any size; one that requires a feature
// the host lacks is refused with the feature's name.
TEST(Lv2Ports, CvAndAtomPortsAndTheWorkerAreAsThePlugInAsks) {
    TempFolder folder;
    const auto input = testSignal(1, 3001);
    writeAudio(folder / "in.wav", 1, 48000, input);
    setenv("LV2_PATH", fs::path(PELLUCINE_FAKE_LV2_BUNDLE).parent_path().c_str(), 1);
    const RunResult checked = pellucine({"render", folder / "in.wav", folder / "out.wav", "--plugin",
                                         "urn:pellucine:test:ports", "--param", "gain=0.5", "--block", "100"});
    const RunResult refused = pellucine({"render", folder / "in.wav", folder / "no.wav", "--plugin",
                                         "urn:pellucine:test:needs-a-feature"});
    unsetenv("LV2_PATH");
    ASSERT_EQ(checked.exitCode, 0) << checked.err;
    std::vector<float> expected;
    for (float sample : input) expected.push_back(sample * 0.5f);
    EXPECT_EQ(firstDifference(readAudio<float>(folder / "out.wav").samples, expected), -1);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "pellucine: urn:pellucine:test:needs-a-feature: requires the host feature "
                           "urn:pellucine:test:no-host-has-this, which pellucine lacks\n");
    EXPECT_FALSE(fs::exists(folder / "no.wav"));

    // lilv reads a relative folder of LV2_PATH as a URI and crashes on it; the
    // host hands it the folder made absolute.
    setenv("LV2_PATH", fs::relative(fs::path(PELLUCINE_FAKE_LV2_BUNDLE).parent_path()).c_str(), 1);
    const RunResult relative = pellucine({"info", "urn:pellucine:test:ports"});
    unsetenv("LV2_PATH");
    EXPECT_EQ(relative.exitCode, 0) << relative.err;
}

// The format follows from the plug-in's path or URI.
TEST(FormatOfThePlugIn, IsTakenFromItsPath) {
    TempFolder folder;
    const auto input = testSignal(2, 900);
    writeAudio(folder / "in.wav", 2, 48000, input);
    for (const std::string& plugin : {Binaries::vst3(), Binaries::clap(), Binaries::lv2(), Binaries::audioUnit()}) {
        SCOPED_TRACE(plugin);
        renderOk({folder / "in.wav", folder / "out.wav", "--plugin", plugin, "--seed", "4", "--dust", "0.5"});
        const auto expected = plugin == Binaries::audioUnit() ? audioUnitReference(input, 2, 4, 0.5f, 1.0f)
                                                              : vstReference(input, 2, 4, 512, 0.5f, 1.0f);
        EXPECT_EQ(firstDifference(readAudio<float>(folder / "out.wav").samples, expected), -1);
    }
    EXPECT_EQ(json::parse(pellucine({"info", "--json", Binaries::clap()}).out)["format"], "clap");
    EXPECT_EQ(json::parse(pellucine({"info", "--json", PELLUCINE_THIRD_PARTY_LV2}).out)["format"], "lv2");
}

// A plug-in that crashes and one that hangs as they are opened are reported,
// and the scan lists the others; the libraries in other formats' bundles are
// no VST 2.4 plug-ins to it.
TEST(List, ReportsAPlugInThatCrashesOrHangsAndGoesOn) {
    TempFolder folder;
    fs::create_directories(folder.path() / "vst" / "more");
    fs::copy_file(Binaries::vst(), folder.path() / "vst" / "Pellucine.so");
    for (const std::string& bundle : {Binaries::lv2(), Binaries::vst3()})
        fs::copy(bundle, folder.path() / "vst" / fs::path(bundle).filename(), fs::copy_options::recursive);
    fs::copy_file(PELLUCINE_FAKE_CRASH, folder.path() / "vst" / "Crash.so");
    fs::copy_file(PELLUCINE_FAKE_HANG, folder.path() / "vst" / "more" / "Hang.so");
    // In a sanitized build the crash is to end the child as it would a host's scanner.
    const RunAs scanning{false, {"VST_PATH=" + (folder / "vst"), withSanitizerOption("handle_segv=0")}};
    const RunResult result = pellucine({"list", "--format", "vst2", "--timeout", "1", "--json"}, scanning);
    const RunResult text = pellucine({"list", folder / "vst", "--format", "vst2", "--timeout", "1"}, scanning);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json listed = json::parse(result.out);
    ASSERT_EQ(listed["plugins"].size(), 1u) << result.out;
    const json& ours = listed["plugins"][0];
    EXPECT_EQ(ours["name"], "Pellucine");
    EXPECT_EQ(ours["vendor"], "marrowlark");
    EXPECT_EQ(ours["format"], "vst2");
    EXPECT_EQ(ours["kind"], "effect");
    EXPECT_EQ(ours["inputs"], 2);
    EXPECT_EQ(ours["outputs"], 2);
    ASSERT_EQ(listed["failed"].size(), 2u) << result.out;
    std::map<std::string, std::string> errors;
    for (const json& failed : listed["failed"]) errors[fs::path(failed["plugin"].get<std::string>()).filename()] = failed["error"];
    EXPECT_NE(errors["Crash.so"].find("crashed while opened (signal 11"), std::string::npos) << errors["Crash.so"];
    EXPECT_EQ(errors["Hang.so"], "gave no answer within 1 s; stopped");

    // The same folder given on the command line, as text.
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Pellucine  marrowlark  vst2    effect      2 in, 2 out     "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1 plug-in; 2 could not be listed:\n"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace pellucine::testing
