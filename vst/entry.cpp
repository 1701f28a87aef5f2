// The library's exported entry, which a host calls once per effect instance.
#include "pellucine.h"

#if defined(_WIN32)
#include <windows.h>
#define PELLUCINE_EXPORT
#else
#define PELLUCINE_EXPORT __attribute__((visibility("default")))
#endif

// Creates one effect instance; a host that gives no version gets none.
// [main-thread]
extern "C" PELLUCINE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster) {
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    AudioEffect* effect = createEffectInstance(audioMaster);
    return effect ? effect->getAeffect() : nullptr;
}

#if defined(_WIN32)
// The export list (Pellucine.def) names the entry a second time as main.

HINSTANCE hInstance = nullptr;

// [loader-lock]
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    hInstance = instance;
    return TRUE;
}
#else
// The same routine a second time under the name older hosts look for; C++
// reserves the name main, hence the assembler name.
extern "C" PELLUCINE_EXPORT AEffect* VSTCALLBACK entryAsMain(audioMasterCallback audioMaster)
    __asm__("main") __attribute__((alias("VSTPluginMain")));
#endif
