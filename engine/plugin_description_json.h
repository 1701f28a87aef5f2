// What a host sees of a plug-in, as one JSON object with the same keys for
// every format: `pellucine info --json` prints it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"

namespace pellucine::engine {

using Json = nlohmann::ordered_json;

// The sample rate and block size at which `info` activates a plug-in.
inline constexpr double kInfoSampleRate = 48000.0;
inline constexpr std::int32_t kInfoBlock = 512;

// What a host sees once the plug-in is on: its description with the latency
// and tail it states after activation at kInfoSampleRate (and for LV2 after a
// first run, on silence), in samples. A plug-in that cannot be activated so is
// described as it is before. [main-thread & !active]
PluginDescription describeActivated(HostedPlugin& plugin);

// One layout for every format: channels as numbers (for a plug-in that takes
// any number, the two info activates it with, and anyChannelCount true),
// latency {"samples": N}, tail null or {"samples": N, "infinite": B}.
Json describeAsJson(const PluginFormat& format, const std::string& location, const PluginDescription& description);

}  // namespace pellucine::engine
