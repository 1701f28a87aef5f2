// The module's exports: the factory, and the entry and exit a host calls
// around everything else (ModuleEntry/ModuleExit on Linux, InitDll/ExitDll on
// Windows). The module needs no set-up of its own; the calls only count, so
// that an exit without an entry is refused.
#include <atomic>

#include "vst3/factory.h"

#if defined(_WIN32)
#define PELLUCINE_EXPORT  // exported by Pellucine.def
#else
#define PELLUCINE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

std::atomic<int> moduleEntries{0};

bool enterModule() {
    moduleEntries.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool exitModule() {
    int entries = moduleEntries.load(std::memory_order_relaxed);
    while (entries > 0 && !moduleEntries.compare_exchange_weak(entries, entries - 1))
        ;
    return entries > 0;
}

}  // namespace

// [main-thread]
extern "C" PELLUCINE_EXPORT v3_plugin_factory** V3_API GetPluginFactory() {
    return pellucine::vst3::pluginFactory();
}

#if defined(_WIN32)
// [main-thread]
extern "C" bool InitDll() { return enterModule(); }
extern "C" bool ExitDll() { return exitModule(); }
#else
// [main-thread]
extern "C" PELLUCINE_EXPORT bool ModuleEntry(void*) { return enterModule(); }
extern "C" PELLUCINE_EXPORT bool ModuleExit() { return exitModule(); }
#endif
