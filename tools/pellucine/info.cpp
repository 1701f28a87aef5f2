#include "info.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "engine/plugin_description_json.h"
#include "engine/plugin_formats.h"

namespace pellucine::tool {
using namespace engine;

namespace {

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
