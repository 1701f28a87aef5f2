#include "info.h"

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "render.h"
#include "vst_open.h"

namespace pellucine::tool {
namespace {

// Every flag bit of the interface, the old ones included, so that a plug-in
// that still sets them shows it.
const std::vector<std::pair<VstInt32, const char*>> kFlagNames{
    {effFlagsHasEditor, "hasEditor"},
    {1 << 1, "hasClip"},
    {1 << 2, "hasVu"},
    {1 << 3, "canMono"},
    {effFlagsCanReplacing, "canReplacing"},
    {effFlagsProgramChunks, "programChunks"},
    {effFlagsIsSynth, "isSynth"},
    {effFlagsNoSoundInStop, "noSoundInStop"},
    {1 << 10, "extIsAsync"},
    {1 << 11, "extHasBuffer"},
    {effFlagsCanDoubleReplacing, "canDoubleReplacing"},
};

const char* const kCategoryNames[]{"unknown",    "effect",      "synth",      "analysis",
                                   "mastering",  "spacializer", "roomFx",     "surroundFx",
                                   "restoration", "offlineProcess", "shell",  "generator"};

// What hosts commonly ask, and what this effect declares.
const char* const kCanDoQuestions[]{
    "sendVstEvents",    "sendVstMidiEvent",   "receiveVstEvents", "receiveVstMidiEvent",
    "receiveVstTimeInfo", "offline",          "midiProgramNames", "bypass",
    "plugAsChannelInsert", "plugAsSend",      "mixDryWet",        "noRealTime",
    "multipass",        "metapass",           "1in1out",          "1in2out",
    "2in1out",          "2in2out",            "2in4out",          "4in2out",
    "4in4out",          "4in8out",            "8in4out",          "8in8out",
    "x2in2out"};

// The four characters of an ID, most significant byte first; '?' for
// bytes that are not printable.
std::string fourCharacters(VstInt32 id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((static_cast<std::uint32_t>(id) >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return text;
}

std::string categoryName(VstInt32 category) {
    if (category >= 0 && category < static_cast<VstInt32>(std::size(kCategoryNames)))
        return kCategoryNames[category];
    return "category " + std::to_string(category);
}

std::string canDoWords(VstInt32 answer) {
    return answer > 0 ? "yes" : answer < 0 ? "no" : "don't know";
}

nlohmann::ordered_json describe(const host::VstPlugin& plugin, const std::string& path) {
    nlohmann::ordered_json info;
    info["path"] = path;
    info["effectName"] = plugin.effectName();
    info["vendor"] = plugin.vendorString();
    info["product"] = plugin.productString();
    info["vendorVersion"] = plugin.vendorVersion();
    info["uniqueId"] = fourCharacters(plugin.uniqueId());
    info["uniqueIdNumber"] = plugin.uniqueId();
    info["category"] = categoryName(plugin.category());
    info["vstVersion"] = plugin.vstVersion();
    info["inputs"] = plugin.numInputs();
    info["outputs"] = plugin.numOutputs();
    info["programs"] = plugin.numPrograms();
    info["initialDelay"] = plugin.record().initialDelay;
    auto flags = nlohmann::ordered_json::array();
    for (const auto& [bit, name] : kFlagNames)
        if (plugin.hasFlag(bit)) flags.push_back(name);
    info["flags"] = flags;
    auto parameters = nlohmann::ordered_json::array();
    for (VstInt32 i = 0; i < plugin.numParameters(); ++i)
        parameters.push_back({{"index", i},
                              {"name", plugin.parameterName(i)},
                              {"label", plugin.parameterLabel(i)},
                              {"display", plugin.parameterDisplay(i)},
                              {"value", plugin.parameter(i)}});
    info["parameters"] = parameters;
    nlohmann::ordered_json canDo;
    for (const char* question : kCanDoQuestions) canDo[question] = plugin.canDo(question);
    info["canDo"] = canDo;
    return info;
}

void printText(const nlohmann::ordered_json& info) {
    std::ostringstream out;
    const auto line = [&out](const char* label, const std::string& value) {
        out << "  " << std::left << std::setw(16) << label << value << "\n";
    };
    out << info["path"].get<std::string>() << "\n";
    line("effect name", info["effectName"]);
    line("vendor", info["vendor"]);
    line("product", info["product"]);
    line("vendor version", std::to_string(info["vendorVersion"].get<int>()));
    char idNumber[16];
    std::snprintf(idNumber, sizeof idNumber, "0x%08x", info["uniqueIdNumber"].get<std::uint32_t>());
    line("unique ID", info["uniqueId"].get<std::string>() + " (" + idNumber + ")");
    line("category", info["category"]);
    line("VST version", std::to_string(info["vstVersion"].get<int>()));
    line("inputs", std::to_string(info["inputs"].get<int>()));
    line("outputs", std::to_string(info["outputs"].get<int>()));
    line("programs", std::to_string(info["programs"].get<int>()));
    line("initial delay", std::to_string(info["initialDelay"].get<int>()) + " samples");
    std::string flags;
    for (const auto& flag : info["flags"]) {
        if (!flags.empty()) flags += ' ';
        flags += flag.get<std::string>();
    }
    line("flags", flags.empty() ? "none" : flags);
    out << "  parameters (" << info["parameters"].size() << ")\n";
    for (const auto& p : info["parameters"])
        out << "    " << std::right << std::setw(3) << p["index"].get<int>() << "  " << std::left
            << std::setw(24) << p["name"].get<std::string>() << " display \""
            << p["display"].get<std::string>() << "\"  label \"" << p["label"].get<std::string>()
            << "\"\n";
    out << "  canDo\n";
    for (const auto& [question, answer] : info["canDo"].items())
        out << "    " << std::setw(22) << question << canDoWords(answer.get<int>()) << " ("
            << answer.get<int>() << ")\n";
    std::cout << out.str();
}

}  // namespace

void printInfo(const InfoOptions& options) {
    const std::string path = options.plugin.empty() ? ownPlugin("Pellucine.so") : options.plugin;
    const auto plugin = openVstPlugin(path);
    const nlohmann::ordered_json info = describe(*plugin, path);
    if (options.json)
        std::cout << info.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    else
        printText(info);
}

}  // namespace pellucine::tool
