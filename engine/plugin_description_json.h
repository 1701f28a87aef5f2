// What a host sees of a plug-in, as one JSON object with the same keys for
// every format: `pellucine info --json` prints it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"

namespace pellucine::engine {

using Json = nlohmann::ordered_json;

Json describeAsJson(const PluginFormat& format, const std::string& location, const PluginDescription& description);

}  // namespace pellucine::engine
