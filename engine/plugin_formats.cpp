/*
 * Finds the format of a plug-in and opens it through that format's row in one table. formatOf goes
 * by the extension first and looks into the file or folder only when that tells nothing.
 * openPlugin refuses missing files and Windows binaries, then calls the adapter under the creation
 * lock, and on failure probes the location to name the format it really is. The remaining
 * functions are helpers for ids, URIs, file contents and the places where our own builds are
 * installed.
 */
#include "engine/plugin_formats.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <unistd.h>

#include "engine/failure.h"
#include "host/lv2_host.h"

namespace pellucine::engine {

// One per adapter file.
std::unique_ptr<HostedPlugin> openVst2Plugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openVst3Plugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openClapPlugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openLv2Plugin(const std::string& location, std::optional<unsigned> seed);
std::unique_ptr<HostedPlugin> openAuPlugin(const std::string& location, std::optional<unsigned> seed);

const std::vector<PluginFormat>& pluginFormats() {
    // Built on the first call and kept for the life of the process, so the references that
    // pluginFormat and formatOf return stay valid.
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
    // The match is exact, so "VST3" is refused where "vst3" is found.
    for (const PluginFormat& format : pluginFormats())
        if (name == format.name) return format;
    throw usageError("--format: unknown format '" + name + "' (vst2, vst3, clap, lv2 or au)");
}

std::vector<std::string> ownPluginPlaces(const PluginFormat& format, const std::vector<std::string>& folders) {
    std::vector<std::string> places;
    for (const std::filesystem::path folder : folders) {
        places.push_back((folder / format.ownPlugin).string());
        // The parent is taken from the text of the path: /usr/bin gives /usr/bin/Pellucine.so,
        // then /usr/lib/vst/Pellucine.so. Folders must come without a trailing slash, as
        // programFolder gives them, or the parent would be the folder itself.
        places.push_back((folder.parent_path() / format.installedFolder / format.ownPlugin).string());
    }
    return places;
}

std::optional<std::string> findOwnPlugin(const PluginFormat& format, const std::vector<std::string>& folders) {
    std::error_code ignored;
    for (const std::string& place : ownPluginPlaces(format, folders))
        if (std::filesystem::exists(place, ignored)) return place;
    return std::nullopt;
}

std::string pluginLocation(const PluginFormat& format, const std::string& location) {
    if (!location.empty()) return location;
    const std::string folder = programFolder();
    return findOwnPlugin(format, {folder}).value_or((std::filesystem::path(folder) / format.ownPlugin).string());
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
    // Loading runs the library's initialisers, so formatOf comes here only when the name tells
    // nothing. RTLD_LOCAL keeps the module's symbols from serving libraries loaded later. A file
    // that is no loadable library gives null.
    void* module = dlopen(location.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    const std::pair<const char*, const char*> entries[]{
        {"VSTPluginMain", "vst2"}, {"GetPluginFactory", "vst3"}, {"clap_entry", "clap"},
        {"lv2_descriptor", "lv2"}, {"PellucineEntry", "au"}};
    const char* found = nullptr;
    // The first match in the order of the table wins: a binary that exports both VSTPluginMain and
    // GetPluginFactory is "vst2". The result points to a literal here, so it outlives dlclose.
    for (const auto& [symbol, format] : entries)
        if (found == nullptr && dlsym(module, symbol) != nullptr) found = format;
    dlclose(module);
    return found;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The path of a location, without the "#id" that names one CLAP plug-in of several.
std::string pathOf(const std::string& location) {
    std::error_code ignored;
    const auto hash = location.rfind('#');
    // A file whose real name holds a '#' exists as typed and stays whole. Otherwise the last '#'
    // cuts: "a.clap#my.id" gives "a.clap". An LV2 URI with a fragment is cut too, which is why
    // callers hand the full location to looksLikeUri.
    if (hash == std::string::npos || std::filesystem::exists(location, ignored)) return location;
    return location.substr(0, hash);
}

// Windows binaries start with the DOS header's "MZ"; a VST3 bundle of them
// has only their folder.
bool isWindowsBinary(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path contents = std::filesystem::path(path) / "Contents";
    // A bundle that holds both builds is not refused, since its Linux part can be loaded.
    if (std::filesystem::is_directory(path, ignored))
        return std::filesystem::exists(contents / "x86_64-win", ignored) &&
               !std::filesystem::exists(contents / "x86_64-linux", ignored);
    if (!std::filesystem::is_regular_file(path, ignored)) return false;
    char magic[2]{};
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        const std::size_t read = std::fread(magic, 1, sizeof magic, file);
        std::fclose(file);
        // A file of fewer than two bytes is no Windows binary, and neither is one that cannot be
        // opened.
        return read == 2 && magic[0] == 'M' && magic[1] == 'Z';
    }
    return false;
}

}  // namespace

const PluginFormat& formatOf(const std::string& location) {
    const std::string path = pathOf(location);
    std::error_code ignored;
    // Stands when no test below finds a format. A missing file without a known extension thus ends
    // up as vst2, and openPlugin reports that it does not exist.
    const char* name = "vst2";
    if (endsWith(path, ".vst3"))
        name = "vst3";
    else if (endsWith(path, ".clap"))
        name = "clap";
    else if (endsWith(path, ".lv2") || endsWith(path, ".lv2/") ||
             (!std::filesystem::exists(path, ignored) && host::looksLikeUri(location)))
        name = "lv2";
    else if (const char* apparent = std::filesystem::exists(path, ignored) ? apparentFormat(path) : nullptr)
        name = apparent;
    return pluginFormat(name);
}

const PluginFormat& chooseFormat(const std::string& name, const std::string& location) {
    if (!name.empty()) return pluginFormat(name);
    return location.empty() ? pluginFormat("vst2") : formatOf(location);
}

std::unique_ptr<HostedPlugin> openPlugin(const PluginFormat& format, const std::string& location,
                                         std::optional<unsigned> seed) {
    const std::string path = pathOf(location);
    std::error_code ignored;
    const bool lv2 = std::string(format.name) == "lv2";
    // Only LV2 may go on without an existing path: with a URI, or with an empty path, which is
    // left to its adapter.
    if (!std::filesystem::exists(path, ignored) && !(lv2 && host::looksLikeUri(location)) && !(lv2 && path.empty()))
        throw failure(about(location, lv2 ? "no such LV2 bundle" : "no such file"));
    if (isWindowsBinary(path))
        throw failure(about(location, "a Windows binary; on Linux give the plug-in's Linux build"));
    try {
        // The lock is recursive, so a caller that already holds it for a group of instances can
        // still call openPlugin. It is released before the handler below runs, so the probing
        // there happens without it.
        const std::lock_guard creating(instanceCreationLock());
        return format.open(location, seed);
    } catch (const Failure& error) {
        // A plug-in of another format than asked: say which.
        const char* apparent = apparentFormat(location);
        // The original failure goes on unchanged when the format cannot be told or is the one
        // asked for. Otherwise the hint is added to its text and its exit code kept.
        if (apparent == nullptr || apparent == std::string(format.name)) throw;
        throw Failure(error.exitCode(), std::string(error.what()) + "; it is a plug-in for --format " + apparent);
    }
}

void seedRandom(std::optional<unsigned> seed) {
    // Without a seed, rand() goes on from wherever it is.
    if (seed) std::srand(*seed);
}

std::recursive_mutex& instanceCreationLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::string fourCharacterId(std::int32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The id is made unsigned before the shift, so a negative one brings in no sign bits.
        // 0x41426364 gives "ABcd", and a zero byte gives '?'.
        const auto c = static_cast<unsigned char>((static_cast<std::uint32_t>(id) >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return text;
}

std::string percentEncoded(const std::string& text, const char* kept) {
    std::string encoded;
    // The bytes must be unsigned: isalnum is undefined for negative values, and %02X would print a
    // sign-extended one with more than two digits. A space becomes %20, and a two-byte UTF-8
    // letter becomes two escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr(kept, c)) {
            encoded += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            encoded += escaped;
        }
    }
    return encoded;
}

std::string fileUri(const std::string& path) {
    // The slash is kept so that the folders stay separate. Neither step needs the file to exist,
    // which saveState relies on when it names a file not yet written.
    return "file://" + percentEncoded(std::filesystem::absolute(path).lexically_normal().string(), "/-._~");
}

std::string fileContents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Read at once, before building the message can change errno.
        const int code = errno;
        throw failure(about(path, code == ENOENT ? "no such file" : std::string("cannot open: ") + std::strerror(code)));
    }
    std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw failure(about(path, "cannot read"));
    return contents;
}

std::string programFolder() {
    char path[PATH_MAX];
    // readlink writes no terminating null, so one byte is held back for it. When the link cannot
    // be read, the current folder stands in.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace pellucine::engine
