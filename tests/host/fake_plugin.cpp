// Broken plug-ins for the hosts' error paths and for the scan of installed
// plug-ins; the build compiles this file once per fault, named by FAKE_FAULT.
#include "platform/vst2/aeffect.h"

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

#define FAKE_NO_ENTRY 1
#define FAKE_NULL_ENTRY 2
#define FAKE_BAD_MAGIC 3
#define FAKE_CRASH 4
#define FAKE_HANG 5

#if FAKE_FAULT == FAKE_NO_ENTRY
extern "C" FAKE_EXPORT int notAnEntry() { return 0; }
#elif FAKE_FAULT == FAKE_NULL_ENTRY
extern "C" FAKE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) { return nullptr; }
#elif FAKE_FAULT == FAKE_BAD_MAGIC
extern "C" FAKE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) {
    static AEffect record{};  // magic left 0
    return &record;
}
#elif FAKE_FAULT == FAKE_CRASH
#include <csignal>
// Dies the way a plug-in with a bad pointer does, as a host opens it.
extern "C" FAKE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) {
    std::raise(SIGSEGV);
    return nullptr;
}
#elif FAKE_FAULT == FAKE_HANG
#include <unistd.h>
// Never returns from its entry, as a plug-in waiting for a licence server might.
extern "C" FAKE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) {
    for (;;) pause();
}
#endif
