// Plug-ins that no one here wrote load and process through the host library.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <vector>

#include "host/vst_host.h"

namespace pellucine::host {
namespace {

// Each parameter is the path of an installed plug-in. The test opens it, reads its texts and
// counts, then sends one block of a sine through it and requires finite samples on every output. A
// path that does not exist skips the test instead of failing it.
class ThirdParty : public ::testing::TestWithParam<const char*> {};

TEST_P(ThirdParty, LoadsReportsItsNameAndProcessesABlock) {
    const std::string path = GetParam();
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    auto plugin = VstPlugin::open(path);
    const std::string name = plugin->effectName();
    std::cout << path << ": \"" << name << "\" by \"" << plugin->vendorString() << "\", "
              << plugin->numInputs() << " in, " << plugin->numOutputs() << " out, "
              << plugin->numParameters() << " parameters\n";
    RecordProperty("effect_name", name);
    EXPECT_FALSE(name.empty());
    // Fatal, because the block below goes through processReplacing.
    ASSERT_TRUE(plugin->hasFlag(effFlagsCanReplacing));
    // With no outputs the final loop would have nothing to check and the test would pass.
    ASSERT_GT(plugin->numOutputs(), 0);

    constexpr VstInt32 kFrames = 512;
    // Rate and block size are set before resume, while the effect is not yet processing.
    plugin->setSampleRate(48000.0f);
    plugin->setBlockSize(kFrames);
    plugin->resume();
    std::vector<std::vector<float>> inputs(plugin->numInputs(), std::vector<float>(kFrames));
    // Outputs start as NaN, so a channel the plug-in leaves unwritten fails the finite check.
    std::vector<std::vector<float>> outputs(plugin->numOutputs(),
                                            std::vector<float>(kFrames, NAN));
    for (auto& channel : inputs)
        for (VstInt32 i = 0; i < kFrames; ++i) channel[i] = 0.5f * std::sin(0.05f * float(i));
    std::vector<float*> in, out;
    for (auto& channel : inputs) in.push_back(channel.data());
    for (auto& channel : outputs) out.push_back(channel.data());
    plugin->processReplacing(in.data(), out.data(), kFrames);
    // Suspended before the checks, since a failed assertion returns from the test at once.
    plugin->suspend();
    for (const auto& channel : outputs)
        for (float sample : channel) ASSERT_TRUE(std::isfinite(sample)) << name;
}

INSTANTIATE_TEST_SUITE_P(Debian, ThirdParty,
                         ::testing::Values("/usr/lib/vst/3BandEQ-vst.so",
                                           "/usr/lib/vst/PingPongPan-vst.so"),
                         [](const auto& info) {
                             // Test names may not contain a hyphen, so the file stem cannot serve
                             // directly. Any other path gets the second name, so a third plug-in
                             // needs its own branch to keep names unique.
                             return std::filesystem::path(info.param).stem().string() == "3BandEQ-vst"
                                        ? std::string("ThreeBandEQ")
                                        : std::string("PingPongPan");
                         });

}  // namespace
}  // namespace pellucine::host
