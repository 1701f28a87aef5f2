/*
 * Opens one plug-in, has it described as a JSON object and prints that object either as it is or
 * as aligned text. printInfo settles the format first, then the location, then the description,
 * each step needing the one before. For text, printText writes the known keys in a fixed order and
 * walks the format's own details recursively, with plain turning single values into words and
 * printTable taking lists of objects.
 */
#include "info.h"

#include <algorithm>
#include <vector>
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

// Calls itself for what lists and objects hold. A list becomes its items with spaces between, and
// an object puts each value before its key, so {"in": 2, "out": 1} reads `2 in, 1 out`. An empty
// list reads `none`, an empty object as nothing.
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
        // The stream's default precision gives six significant digits, so 0.123456789 prints as
        // 0.123457.
        number << value.get<double>();
        return number.str();
    }
    return value.dump();
}

// A span that is neither null nor infinite must hold a whole number under "samples"; 64 reads `64
// samples`.
std::string timeText(const Json& span) {
    if (span.is_null()) return "not stated";
    if (span.value("infinite", false)) return "endless";
    return std::to_string(span["samples"].get<std::int64_t>()) + " samples";
}

// A list of objects as a table: a header of their keys, one aligned row each.
void printTable(std::ostream& out, const Json& rows, int indent) {
    // Rows may differ in their keys: the columns are the union, in the order first met, and a row
    // without a key gets an empty cell.
    std::vector<std::string> keys;
    for (const auto& row : rows)
        for (const auto& [key, ignored] : row.items())
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    std::vector<std::size_t> widths;
    for (const std::string& key : keys) {
        std::size_t width = key.size();
        for (const auto& row : rows) width = std::max(width, row.contains(key) ? plain(row[key]).size() : 0);
        widths.push_back(width);
    }
    const auto line = [&](auto cell) {
        std::string text(static_cast<std::size_t>(indent), ' ');
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string value = cell(i);
            // The width is the largest of the same cells in bytes, header included, so the
            // unsigned subtraction cannot go below zero. The last column is not padded, and spaces
            // left by empty cells at the end are cut off below.
            text += value + (i + 1 < keys.size() ? std::string(widths[i] - value.size() + 2, ' ') : "");
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << "\n";
    };
    line([&](std::size_t i) { return keys[i]; });
    for (const auto& row : rows) line([&](std::size_t i) { return row.contains(keys[i]) ? plain(row[keys[i]]) : ""; });
}

// The same facts as the JSON, one to a line; nested objects as indented
// rows and lists of objects as tables.
void printText(const Json& info, const PluginFormat& format) {
    // Everything is collected here and printed at the end, so an exception on the way leaves no
    // half description on stdout.
    std::ostringstream out;
    const auto line = [&out](const std::string& label, const std::string& value, int indent = 2) {
        // Values start at column 18 for the outer rows (2 + 16) and at 26 one level in (4 + 22). A
        // label that fills its width still gets one space.
        const auto width = static_cast<std::size_t>(indent == 2 ? 16 : 22);
        out << std::string(static_cast<std::size_t>(indent), ' ') << label
            << std::string(label.size() < width ? width - label.size() : 1, ' ') << value << "\n";
    };
    // A lambda cannot name itself, so it is handed in as `self` to go down into nested objects. An
    // empty list or object goes to the one-line case.
    const auto nested = [&](const std::string& key, const Json& value, int indent, const auto& self) -> void {
        const bool table = value.is_array() && !value.empty() &&
                           std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_object(); });
        if (table) {
            out << std::string(static_cast<std::size_t>(indent), ' ') << key << "\n";
            printTable(out, value, indent + 2);
        } else if (value.is_object() && !value.empty()) {
            out << std::string(static_cast<std::size_t>(indent), ' ') << key << "\n";
            for (const auto& [innerKey, innerValue] : value.items()) self(innerKey, innerValue, indent + 2, self);
        } else {
            line(key, plain(value), indent);
        }
    };
    // `info` is const, so operator[] cannot add a key here: the description must hold each one
    // that is read by name.
    out << info["plugin"].get<std::string>() << " (" << format.title << ")\n";
    for (const char* key : {"name", "vendor", "version", "kind"}) line(key, plain(info[key]));
    for (const auto& [key, value] : info["ids"].items()) line(key, plain(value));
    for (const char* key : {"inputs", "outputs"})
        line(key, plain(info[key]) + (info["anyChannelCount"].get<bool>() ? " (any number)" : ""));
    line("precision", plain(info["precision"]));
    line("latency", timeText(info["latency"]));
    line("tail", timeText(info["tail"]));
    line("features", plain(info["features"]));
    out << "  parameters (" << info["parameters"].size() << ")\n";
    // setw holds for the next item only, while left and right stay in force, hence both are set
    // anew in each row.
    for (const auto& p : info["parameters"])
        out << "    " << std::right << std::setw(3) << p["id"].get<std::string>() << "  " << std::left
            << std::setw(24) << p["name"].get<std::string>() << " " << plain(p["minimum"]) << " to "
            << plain(p["maximum"]) << ", default " << plain(p["default"]) << ", display \""
            << p["display"].get<std::string>() << "\", unit \"" << p["unit"].get<std::string>() << "\"\n";
    for (const auto& [key, value] : info["details"].items()) nested(key, value, 2, nested);
    std::cout << out.str();
}

}  // namespace

void printInfo(const InfoOptions& options) {
    const PluginFormat& format = chooseFormat(options.format, options.plugin);
    const std::string location = pluginLocation(format, options.plugin);
    // What openPlugin returns is a temporary that lives to the end of this statement, long enough
    // for describeActivated to use it.
    const Json info = describeAsJson(format, location, describeActivated(*openPlugin(format, location, std::nullopt)));
    // With `replace`, bytes that are not valid UTF-8, as in a plug-in's name, become replacement
    // characters; by default dump would throw on them.
    if (options.json)
        std::cout << info.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    else
        printText(info, format);
}

}  // namespace pellucine::tool
