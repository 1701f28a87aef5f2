#include "info.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "plugin_formats.h"

namespace pellucine::tool {
namespace {

using Json = nlohmann::ordered_json;

Json timeSpan(const std::optional<TimeSpan>& span) {
    if (!span) return nullptr;
    const char* unit = span->unit == TimeSpan::Unit::Samples ? "samples" : "seconds";
    if (std::isinf(span->amount)) return {{unit, "infinite"}};
    if (span->unit == TimeSpan::Unit::Samples) return {{unit, static_cast<std::int64_t>(span->amount)}};
    return {{unit, span->amount}};
}

Json channelCount(int count) { return count == kAnyChannelCount ? Json("any") : Json(count); }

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

std::string plain(const Json& value) {
    if (value.is_null()) return "not stated";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string words;
        for (const auto& item : value) {
            if (!words.empty()) words += ' ';
            words += plain(item);
        }
        return words.empty() ? "none" : words;
    }
    if (value.is_object()) {
        std::string pairs;
        for (const auto& [key, item] : value.items()) {
            if (!pairs.empty()) pairs += ", ";
            pairs += plain(item);
            pairs += ' ';
            pairs += key;
        }
        return pairs;
    }
    if (value.is_number_float()) {
        std::ostringstream number;
        number << value.get<double>();
        return number.str();
    }
    return value.dump();
}

// The same facts as the JSON, one to a line.
void printText(const Json& info, const PluginFormat& format) {
    std::ostringstream out;
    const auto line = [&out](const std::string& label, const Json& value, int indent = 2) {
        const auto width = static_cast<std::size_t>(indent == 2 ? 16 : 22);
        out << std::string(static_cast<std::size_t>(indent), ' ') << label
            << std::string(label.size() < width ? width - label.size() : 1, ' ') << plain(value) << "\n";
    };
    out << info["plugin"].get<std::string>() << " (" << format.title << ")\n";
    for (const char* key : {"name", "vendor", "version"}) line(key, info[key]);
    for (const auto& [key, value] : info["ids"].items()) line(key, value);
    for (const char* key : {"inputs", "outputs"}) line(key, info[key]);
    line("precision", info["precision"]);
    for (const char* key : {"latency", "tail", "features"}) line(key, info[key]);
    out << "  parameters (" << info["parameters"].size() << ")\n";
    for (const auto& p : info["parameters"])
        out << "    " << std::right << std::setw(3) << p["id"].get<std::string>() << "  " << std::left
            << std::setw(24) << p["name"].get<std::string>() << " " << plain(p["minimum"]) << " to "
            << plain(p["maximum"]) << ", default " << plain(p["default"]) << ", display \""
            << p["display"].get<std::string>() << "\", unit \"" << p["unit"].get<std::string>() << "\"\n";
    for (const auto& [key, value] : info["details"].items()) {
        if (!value.is_object()) {
            line(key, value);
            continue;
        }
        out << "  " << key << "\n";
        for (const auto& [innerKey, innerValue] : value.items()) line(innerKey, innerValue, 4);
    }
    std::cout << out.str();
}

}  // namespace

void printInfo(const InfoOptions& options) {
    const PluginFormat& format = pluginFormat(options.format);
    const std::string location = pluginLocation(format, options.plugin);
    const Json info = describeAsJson(format, location, openPlugin(format, location, std::nullopt)->describe());
    if (options.json)
        std::cout << info.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    else
        printText(info, format);
}

}  // namespace pellucine::tool
