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
#define FAKE_LONG_NAMES 6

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
#elif FAKE_FAULT == FAKE_LONG_NAMES
#include <cstring>
// A stereo effect that passes its input and writes its program's name far
// past the interface's 24 characters, as some effects do.
VstIntPtr VSTCALLBACK dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    if (opcode == effGetProgramName) std::strcpy(static_cast<char*>(ptr), FAKE_LONG_NAME);
    return 0;
}
void VSTCALLBACK passThrough(AEffect*, float** inputs, float** outputs, VstInt32 frames) {
    for (int channel = 0; channel < 2; ++channel)
        std::memmove(outputs[channel], inputs[channel], sizeof(float) * static_cast<std::size_t>(frames));
}
extern "C" FAKE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) {
    static AEffect record{};
    record.magic = kEffectMagic;
    record.dispatcher = dispatcher;
    record.numInputs = 2;
    record.numOutputs = 2;
    record.flags = effFlagsCanReplacing;
    record.processReplacing = passThrough;
    return &record;
}
#endif
