// Every built binary reports the project's version, in its format's encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/au_host.h"
#include "host/vst_host.h"
#include "pellucine_component.h"

namespace {

struct Version {
    int major = 0, minor = 0, patch = 0;
};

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
    ASSERT_NE(library, nullptr) << error;
    std::unique_ptr<pellucine::host::AuInstance> instance;
    ASSERT_EQ(pellucine::host::AuInstance::open(*library, kPellucineComponentDescription, instance), noErr);
    EXPECT_EQ(instance->version(), (v.major << 16) | (v.minor << 8) | v.patch);
}

}  // namespace
