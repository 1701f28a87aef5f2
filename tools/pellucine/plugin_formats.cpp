/*
 * Looks up a plug-in format by name in a fixed table, settles where the plug-in lies and opens it
 * through the entry's function. Callers go from pluginFormat to pluginLocation to openPlugin; an
 * unknown name or a format without an opener ends in a usageError.
 */
#include "plugin_formats.h"

#include <cstdlib>
#include <filesystem>
#include <limits.h>
#include <unistd.h>

#include "failure.h"

namespace pellucine::tool {

// One per adapter file.
std::unique_ptr<HostedPlugin> openVst2Plugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openAuPlugin(const std::string& location, std::optional<unsigned> seed);

// Built on the first call and kept until the program ends, so the references pluginFormat returns
// stay valid.
const std::vector<PluginFormat>& pluginFormats() {
    static const std::vector<PluginFormat> formats{
        {"vst2", "VST 2.4", "Pellucine.so", openVst2Plugin},
        {"vst3", "VST3", "Pellucine.vst3", nullptr},
        {"clap", "CLAP", "Pellucine.clap", nullptr},
        {"lv2", "LV2", "Pellucine.lv2", nullptr},
        {"au", "Audio Unit shell", "PellucineAU.so", openAuPlugin},
    };
    return formats;
}

const PluginFormat& pluginFormat(const std::string& name) {
    for (const PluginFormat& format : pluginFormats())
        if (name == format.name) return format;
    throw usageError("--format: unknown format '" + name + "' (vst2, vst3, clap, lv2 or au)");
}

std::string pluginLocation(const PluginFormat& format, const std::string& location) {
    return location.empty() ? programFolder() + "/" + format.ownPlugin : location;
}

std::unique_ptr<HostedPlugin> openPlugin(const PluginFormat& format, const std::string& location,
                                         std::optional<unsigned> seed) {
    // A null opener marks a format that is known by name but cannot be opened, such as vst3.
    if (format.open == nullptr)
        throw usageError(std::string("--format ") + format.name + ": " + format.title +
                         " plug-ins are not built into this program");
    return format.open(location, seed);
}

void seedRandom(std::optional<unsigned> seed) {
    // srand seeds one generator for the whole process; without a seed its state is left alone.
    if (seed) std::srand(*seed);
}

std::string programFolder() {
    char path[PATH_MAX];
    // readlink adds no terminator, hence the byte kept free for it.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace pellucine::tool
