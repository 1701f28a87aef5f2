// The plug-in formats the tool knows, and how an instance of each is opened.
//
// A format is one adapter file on top of its host-side loader: a HostedPlugin
// (hosted_plugin.h) and an OpenPlugin function that makes one, named in the
// table in plugin_formats.cpp and listed in CMakeLists.txt. The renderer and
// the inspector need nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/hosted_plugin.h"

namespace pellucine::engine {

// Loads the plug-in at `location` (a file, a bundle or, for LV2, a URI) and
// creates one instance. With a seed, calls srand(seed) right before the
// instance is created, so that the seeds it draws are the same every time.
// Throws Failure naming `location`. [main-thread]
using OpenPlugin = std::unique_ptr<HostedPlugin> (*)(const std::string& location,
                                                     std::optional<unsigned> seed);

struct PluginFormat {
    const char* name;       // as --format takes it
    const char* title;      // in messages
    const char* ownPlugin;        // our build of it, installed beside the program
    const char* installedFolder;  // or where the Debian package puts it, under the prefix of bin/
    OpenPlugin open;
};

const std::vector<PluginFormat>& pluginFormats();
// Throws a usage Failure for a name that is no format.
const PluginFormat& pluginFormat(const std::string& name);

// The format `location` names: by its extension (.vst3, .clap, .lv2), an LV2
// bundle folder or URI, or the entry a binary exports; vst2 when nothing tells.
const PluginFormat& formatOf(const std::string& location);
// The format named, or when `name` is empty formatOf(location).
const PluginFormat& chooseFormat(const std::string& name, const std::string& location);

// The places our own plug-in of `format` may be installed for a program in
// one of `folders`, in order: beside it, else where the package installs it
// relative to the program's folder (bin/../lib/vst/Pellucine.so).
std::vector<std::string> ownPluginPlaces(const PluginFormat& format, const std::vector<std::string>& folders);

// The first of ownPluginPlaces that exists; nothing when none does.
std::optional<std::string> findOwnPlugin(const PluginFormat& format, const std::vector<std::string>& folders);

// `location`, or when it is empty our own plug-in for this program
// (findOwnPlugin in programFolder()). When there is none, the path beside
// the program, for the error to name.
std::string pluginLocation(const PluginFormat& format, const std::string& location);

// Opens through format.open. A location that does not exist says "no such
// file", a Windows binary says so, and a Failure for a plug-in of another
// format says which format it is.
std::unique_ptr<HostedPlugin> openPlugin(const PluginFormat& format, const std::string& location,
                                         std::optional<unsigned> seed);

// srand(seed) when there is one: the call every adapter makes right before it
// creates the instance.
void seedRandom(std::optional<unsigned> seed);

// Instances draw their seeds from the one rand() of the process. Whoever
// seeds it and creates instances holds this lock for the whole group, so that
// no creation in another thread draws in between: openPlugin takes it, and
// so does a stream for all its instances. [any-thread]
std::recursive_mutex& instanceCreationLock();

// The four characters of a VST 2.4 id, most significant byte first; '?' for
// bytes that are not printable.
std::string fourCharacterId(std::int32_t id);

// `text` with every byte but letters, digits and those of `kept` written as
// %XX, as URIs and IRIs take it.
std::string percentEncoded(const std::string& text, const char* kept);

// A file's absolute path as a file: URI, escaped where a URI must be.
std::string fileUri(const std::string& path);

// The whole of a file. Throws Failure naming `path` when it cannot be read.
std::string fileContents(const std::string& path);

// The folder that holds this program, where the plug-ins are installed beside it.
std::string programFolder();

}  // namespace pellucine::engine
