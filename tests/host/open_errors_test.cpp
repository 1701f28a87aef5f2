// The host library tells apart the ways a binary can fail to be a VST 2.4
// effect, and takes texts that overrun the interface's limits.
#include <gtest/gtest.h>

#include <string>

#include "host/vst_host.h"

namespace pellucine::host {
namespace {

struct BrokenPlugin {
    const char* name;
    std::string path;
    VstLoadError::Kind kind;
    const char* message;  // part of what() people read
};

void PrintTo(const BrokenPlugin& broken, std::ostream* out) { *out << broken.name; }

class OpenErrors : public ::testing::TestWithParam<BrokenPlugin> {};

TEST_P(OpenErrors, NamedKindAndMessage) {
    const BrokenPlugin& broken = GetParam();
    try {
        VstPlugin::open(broken.path);
        FAIL() << "opened " << broken.path;
    } catch (const VstLoadError& error) {
        EXPECT_EQ(error.kind(), broken.kind);
        const std::string message = error.what();
        EXPECT_NE(message.find(broken.message), std::string::npos) << message;
        EXPECT_NE(message.find(broken.path), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Host, OpenErrors,
    ::testing::Values(
        BrokenPlugin{"Missing", FAKE_DIR "/no-such-plugin.bin", VstLoadError::Kind::CannotLoad,
                     "cannot load"},
        BrokenPlugin{"NotALibrary", NOT_A_LIBRARY, VstLoadError::Kind::CannotLoad, "cannot load"},
        BrokenPlugin{"NoEntry", FAKE_NO_ENTRY_PATH, VstLoadError::Kind::NoEntry,
                     "no VSTPluginMain or main export"},
        BrokenPlugin{"EntryNull", FAKE_NULL_ENTRY_PATH, VstLoadError::Kind::EntryNull,
                     "returned no effect"},
        BrokenPlugin{"BadMagic", FAKE_BAD_MAGIC_PATH, VstLoadError::Kind::BadMagic,
                     "not a VST 2.4 effect (bad magic)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name written past the interface's limit comes back whole, into room enough.
TEST(HostTexts, AProgramNamePastTheLimitComesBackWhole) {
    EXPECT_EQ(VstPlugin::open(FAKE_LONG_NAMES_PATH)->programName(), FAKE_LONG_NAME);
}

TEST(HostCallback, AnswersTheVersionWith2400) {
    EXPECT_EQ(hostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    EXPECT_EQ(hostCallback(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(hostCallback(nullptr, audioMasterCanDo, 0, 0, nullptr, 0.0f), 0);
}

}  // namespace
}  // namespace pellucine::host
