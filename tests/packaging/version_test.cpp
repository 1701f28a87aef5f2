// Every built binary reports the project's version, in its format's encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/au_host.h"
#include "host/clap_host.h"
#include "host/lv2_host.h"
#include "host/vst3_host.h"
#include "host/vst_host.h"
#include "pellucine_component.h"

namespace {

struct Version {
    int major = 0, minor = 0, patch = 0;
};

// Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. On a malformed
// version the test is marked failed and goes on with zeros in the unread fields.
Version projectVersion() {
    Version v;
    EXPECT_EQ(std::sscanf(PELLUCINE_PROJECT_VERSION, "%d.%d.%d", &v.major, &v.minor, &v.patch), 3);
    return v;
}

TEST(Version, VstVendorVersionIsTheProjectVersion) {
    const Version v = projectVersion();
    const auto plugin = pellucine::host::VstPlugin::open(PELLUCINE_VST_BINARY);
    EXPECT_EQ(plugin->vendorVersion(), v.major * 1000 + v.minor * 100 + v.patch);
}

TEST(Version, AudioUnitVersionIsTheProjectVersion) {
    const Version v = projectVersion();
    std::string error;
    const auto library = pellucine::host::AuLibrary::load(PELLUCINE_AU_BINARY, "PellucineEntry", &error);
    // Fatal, because the library is dereferenced on the next step.
    ASSERT_NE(library, nullptr) << error;
    std::unique_ptr<pellucine::host::AuInstance> instance;
    ASSERT_EQ(pellucine::host::AuInstance::open(*library, kPellucineComponentDescription, instance), noErr);
    // Major sits above bit 16, minor in bits 8 to 15 and patch in the low 8 bits: 1.2.3 is
    // 0x010203, or 66051.
    EXPECT_EQ(instance->version(), (v.major << 16) | (v.minor << 8) | v.patch);
}

// Rebuilds the text from the parsed numbers, so a suffix in the project's version is dropped:
// "1.2.3-rc" gives "1.2.3".
std::string dotted(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

TEST(Version, ClapDescriptorVersionIsTheProjectVersion) {
    const auto library = pellucine::host::ClapLibrary::load(PELLUCINE_CLAP_BINARY);
    // Must hold before element 0 is read, and it also pins the library to a single plug-in.
    ASSERT_EQ(library->descriptors().size(), 1u);
    EXPECT_EQ(library->descriptors()[0]->version, dotted(projectVersion()));
}

TEST(Version, Vst3ClassesCarryTheProjectVersion) {
    const auto module = pellucine::host::Vst3Module::load(PELLUCINE_VST3_BUNDLE);
    const auto classes = module->classes();
    // With no classes the loop below would check nothing and the test would pass.
    ASSERT_FALSE(classes.empty());
    for (const auto& info : classes) EXPECT_EQ(info.version, dotted(projectVersion())) << info.name;
}

// LV2 keeps the major version in the URI and marks a release by an even
// minor version: release 1.m.p is minor 2(m+1), micro p.
TEST(Version, Lv2MinorAndMicroFollowTheProjectVersion) {
    const Version v = projectVersion();
    const auto plugin = pellucine::host::Lv2Plugin::open(PELLUCINE_LV2_URI, PELLUCINE_LV2_BUNDLE);
    // Release 1.2.3 has to show minor 6, from 2 * (2 + 1), and micro 3.
    EXPECT_EQ(plugin->minorVersion(), 2 * (v.minor + 1));
    EXPECT_EQ(plugin->microVersion(), v.patch);
}

}  // namespace
