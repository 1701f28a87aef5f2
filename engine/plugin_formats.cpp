#include "engine/plugin_formats.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <limits.h>
#include <unistd.h>

#include "engine/failure.h"

namespace pellucine::engine {

// One per adapter file.
std::unique_ptr<HostedPlugin> openVst2Plugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openVst3Plugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openClapPlugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openLv2Plugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openAuPlugin(const std::string& location, std::optional<unsigned> seed);

const std::vector<PluginFormat>& pluginFormats() {
    static const std::vector<PluginFormat> formats{
        {"vst2", "VST 2.4", "Pellucine.so", "lib/vst", openVst2Plugin},
        {"vst3", "VST3", "Pellucine.vst3", "lib/vst3", openVst3Plugin},
        {"clap", "CLAP", "Pellucine.clap", "lib/clap", openClapPlugin},
        {"lv2", "LV2", "Pellucine.lv2", "lib/lv2", openLv2Plugin},
        {"au", "Audio Unit shell", "PellucineAU.so", "lib/pellucine", openAuPlugin},
    };
    return formats;
}

const PluginFormat& pluginFormat(const std::string& name) {
    for (const PluginFormat& format : pluginFormats())
        if (name == format.name) return format;
    throw usageError("--format: unknown format '" + name + "' (vst2, vst3, clap, lv2 or au)");
}

std::string pluginLocation(const PluginFormat& format, const std::string& location) {
    if (!location.empty()) return location;
    const std::filesystem::path folder = programFolder();
    const std::filesystem::path beside = folder / format.ownPlugin;
    const std::filesystem::path installed = folder.parent_path() / format.installedFolder / format.ownPlugin;
    std::error_code ignored;
    if (!std::filesystem::exists(beside, ignored) && std::filesystem::exists(installed, ignored))
        return installed.string();
    return beside.string();
}

namespace {

// The format whose entry a binary exports, or whose bundle a folder is; null
// when it looks like none.
const char* apparentFormat(const std::string& location) {
    std::error_code ignored;
    if (std::filesystem::is_directory(location, ignored)) {
        if (std::filesystem::exists(std::filesystem::path(location) / "manifest.ttl", ignored)) return "lv2";
        if (std::filesystem::exists(std::filesystem::path(location) / "Contents", ignored)) return "vst3";
        return nullptr;
    }
    void* module = dlopen(location.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    const std::pair<const char*, const char*> entries[]{
        {"VSTPluginMain", "vst2"}, {"GetPluginFactory", "vst3"}, {"clap_entry", "clap"},
        {"lv2_descriptor", "lv2"}, {"PellucineEntry", "au"}};
    const char* found = nullptr;
    for (const auto& [symbol, format] : entries)
        if (found == nullptr && dlsym(module, symbol) != nullptr) found = format;
    dlclose(module);
    return found;
}

}  // namespace

std::unique_ptr<HostedPlugin> openPlugin(const PluginFormat& format, const std::string& location,
                                         std::optional<unsigned> seed) {
    try {
        return format.open(location, seed);
    } catch (const Failure& error) {
        // A plug-in of another format than asked: say which.
        const char* apparent = apparentFormat(location);
        if (apparent == nullptr || apparent == std::string(format.name)) throw;
        throw Failure(error.exitCode(), std::string(error.what()) + "; it is a plug-in for --format " + apparent);
    }
}

void seedRandom(std::optional<unsigned> seed) {
    if (seed) std::srand(*seed);
}

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace pellucine::engine
