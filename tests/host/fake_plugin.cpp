// Broken plug-ins for the host library's error paths; the build compiles this
// file once per fault, named by FAKE_FAULT.
#include "platform/vst2/aeffect.h"

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

#define FAKE_NO_ENTRY 1
#define FAKE_NULL_ENTRY 2
#define FAKE_BAD_MAGIC 3

#if FAKE_FAULT == FAKE_NO_ENTRY
extern "C" FAKE_EXPORT int notAnEntry() { return 0; }
#elif FAKE_FAULT == FAKE_NULL_ENTRY
extern "C" FAKE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) { return nullptr; }
#elif FAKE_FAULT == FAKE_BAD_MAGIC
extern "C" FAKE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) {
    static AEffect record{};  // magic left 0
    return &record;
}
#endif
