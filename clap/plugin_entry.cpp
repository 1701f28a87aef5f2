// The library's one export, clap_entry, and the factory behind it.
#include <cstdint>
#include <cstring>

#include "clap/entry.h"
#include "clap/plugin-factory.h"
#include "pellucine_plugin.h"
#include "shell/identity.h"

namespace {

using pellucine::clap::pellucineDescriptor;

// [thread-safe]
std::uint32_t pluginCount(const clap_plugin_factory_t*) { return 1; }

// [thread-safe]
const clap_plugin_descriptor_t* pluginDescriptor(const clap_plugin_factory_t*, std::uint32_t index) {
    return index == 0 ? &pellucineDescriptor() : nullptr;
}

// Seeds the new instance's channels from rand(), left then right.
// [thread-safe]
const clap_plugin_t* createPlugin(const clap_plugin_factory_t*, const clap_host_t* host,
                                  const char* pluginId) {
    if (host == nullptr || pluginId == nullptr || !clap_version_is_compatible(host->clap_version) ||
        std::strcmp(pluginId, pellucine::identity::kClapId) != 0)
        return nullptr;
    return pellucine::clap::createPellucine(host);
}

const clap_plugin_factory_t kFactory = {pluginCount, pluginDescriptor, createPlugin};

// Nothing to prepare: scanning costs nothing.
// [thread-safe]
bool initLibrary(const char*) { return true; }

// [thread-safe]
void deinitLibrary() {}

// [thread-safe]
const void* factory(const char* id) {
    return id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, initLibrary,
                                                               deinitLibrary, factory};
