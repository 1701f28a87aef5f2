// A VST 2.4 effect for the cluster tests: it halves its input, and tells on
// the worker process that hosts it.
// - PELLUCINE_TEST_LOAD_LOG names a file that gets a line with the process id
//   each time the binary is loaded into a process.
// - PELLUCINE_TEST_STALL_MARKER names a file that the first instance to
//   process, of all processes, creates with its process id in it; that
//   instance then never returns, as a plug-in caught in a dead lock, so that
//   the test can kill its worker mid-batch. Every other instance processes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/vst2/aeffect.h"

namespace {

struct Instance {
    AEffect effect{};
    bool processed = false;
};

// A line with the process id into `path`; false when it cannot be opened so.
bool writeProcessId(const char* path, int flags) {
    const int file = open(path, O_WRONLY | O_CLOEXEC | flags, 0644);
    if (file < 0) return false;
    const std::string line = std::to_string(getpid()) + "\n";
    if (write(file, line.data(), line.size()) < 0) std::perror(path);
    close(file);
    return true;
}

__attribute__((constructor)) void logLoad() {
    if (const char* log = std::getenv("PELLUCINE_TEST_LOAD_LOG")) writeProcessId(log, O_CREAT | O_APPEND);
}

void stallIfFirst() {
    const char* marker = std::getenv("PELLUCINE_TEST_STALL_MARKER");
    if (marker == nullptr || !writeProcessId(marker, O_CREAT | O_EXCL)) return;
    for (;;) pause();
}

VstIntPtr VSTCALLBACK dispatch(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void* text, float) {
    switch (opcode) {
    case effClose:
        delete static_cast<Instance*>(effect->object);
        return 1;
    case effGetEffectName:
    case effGetProductString:
        std::strcpy(static_cast<char*>(text), "Stall Once");
        return 1;
    case effGetVendorString:
        std::strcpy(static_cast<char*>(text), "Pellucine tests");
        return 1;
    case effGetVstVersion:
        return kVstVersion;
    default:
        return 0;
    }
}

void VSTCALLBACK processHalved(AEffect* effect, float** inputs, float** outputs, VstInt32 frames) {
    auto* instance = static_cast<Instance*>(effect->object);
    if (!instance->processed) {
        instance->processed = true;
        stallIfFirst();
    }
    for (int c = 0; c < 2; ++c)
        for (VstInt32 i = 0; i < frames; ++i) outputs[c][i] = 0.5f * inputs[c][i];
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    auto* instance = new Instance;
    AEffect& effect = instance->effect;
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatch;
    effect.numPrograms = 1;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing;
    effect.object = instance;
    effect.uniqueID = fourCharCode('S', 't', 'l', '1');
    effect.version = 1;
    effect.processReplacing = processHalved;
    return &effect;
}
