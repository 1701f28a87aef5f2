#include "engine/plugin_description_json.h"

#include <cmath>

namespace pellucine::engine {
namespace {

Json timeSpan(const std::optional<TimeSpan>& span) {
    if (!span) return nullptr;
    const char* unit = span->unit == TimeSpan::Unit::Samples ? "samples" : "seconds";
    if (std::isinf(span->amount)) return {{unit, "infinite"}};
    if (span->unit == TimeSpan::Unit::Samples) return {{unit, static_cast<std::int64_t>(span->amount)}};
    return {{unit, span->amount}};
}

Json channelCount(int count) { return count == kAnyChannelCount ? Json("any") : Json(count); }

}  // namespace

Json describeAsJson(const PluginFormat& format, const std::string& location, const PluginDescription& d) {
    Json info;
    info["format"] = format.name;
    info["plugin"] = location;
    info["name"] = d.name;
    info["vendor"] = d.vendor;
    info["version"] = d.version;
    info["ids"] = d.ids;
    info["inputs"] = channelCount(d.inputs);
    info["outputs"] = channelCount(d.outputs);
    info["precision"] = d.processes64 ? Json({32, 64}) : Json({32});
    info["latency"] = timeSpan(d.latency);
    info["tail"] = timeSpan(d.tail);
    info["features"] = d.features;
    Json parameters = Json::array();
    for (const ParameterDescription& p : d.parameters)
        parameters.push_back({{"id", p.id},
                              {"name", p.name},
                              {"unit", p.unit},
                              {"minimum", p.minimum},
                              {"maximum", p.maximum},
                              {"default", p.defaultValue},
                              {"value", p.value},
                              {"display", p.display}});
    info["parameters"] = parameters;
    info["details"] = d.details;
    return info;
}

}  // namespace pellucine::engine
