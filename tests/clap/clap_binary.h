// Shared helpers of the tests that load the built Pellucine.clap through
// clap_entry, as a host does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/clap_host.h"

namespace pellucine::testing {

// The built binaries, passed in by the build.
inline const std::string kClapBinary = PELLUCINE_CLAP_BINARY;
inline const std::string kVstBinary = PELLUCINE_VST_BINARY;

inline constexpr std::uint32_t kMaxFrames = 4096;

inline std::unique_ptr<host::ClapPlugin> openClap() { return host::ClapPlugin::open(kClapBinary); }

// Open, activated and processing, as a host leaves it before the first block.
inline std::unique_ptr<host::ClapPlugin> openProcessingClap() {
    auto plugin = openClap();
    EXPECT_TRUE(plugin->activate(48000.0, 1, kMaxFrames));
    EXPECT_TRUE(plugin->startProcessing());
    return plugin;
}

}  // namespace pellucine::testing
