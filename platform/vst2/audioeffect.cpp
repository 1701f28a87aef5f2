/*
 * Connects the plain C function table that a host calls to the virtual methods of a C++ effect
 * object. The constructor fills the record with the free functions below and stores the object's
 * address in it; each function that forwards a call recovers the object from there. Control
 * requests then pass through one switch on the opcode, while audio and parameter calls go straight
 * to their methods.
 */
#include "audioeffect.h"

#include <cstring>

namespace {

// The constructor stores an AudioEffect pointer as void*, so the cast back must name that same
// type; under multiple inheritance a derived pointer could hold a different address.
AudioEffect* effectOf(AEffect* effect) { return static_cast<AudioEffect*>(effect->object); }

// The record's function entries: each leads to the object's operation.
// [main-thread]
VstIntPtr VSTCALLBACK dispatchEffect(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                     VstIntPtr value, void* ptr, float opt) {
    return effectOf(effect)->dispatcher(opcode, index, value, ptr, opt);
}

// [audio-thread]
void VSTCALLBACK processEffectReplacing(AEffect* effect, float** inputs, float** outputs,
                                        VstInt32 sampleFrames) {
    effectOf(effect)->processReplacing(inputs, outputs, sampleFrames);
}

// [audio-thread]
void VSTCALLBACK processEffectDoubleReplacing(AEffect* effect, double** inputs, double** outputs,
                                              VstInt32 sampleFrames) {
    effectOf(effect)->processDoubleReplacing(inputs, outputs, sampleFrames);
}

// [any-thread]
void VSTCALLBACK setEffectParameter(AEffect* effect, VstInt32 index, float value) {
    effectOf(effect)->setParameter(index, value);
}

// [any-thread]
float VSTCALLBACK getEffectParameter(AEffect* effect, VstInt32 index) {
    return effectOf(effect)->getParameter(index);
}

// 2.4 hosts call only the replacing forms; the old accumulating entry does nothing.
// [audio-thread]
void VSTCALLBACK processEffectAccumulating(AEffect*, float**, float**, VstInt32) {}

}  // namespace

void copyWithLimit(char* buffer, const char* text, VstInt32 limit) {
    // With limit 8, "Gain" fills positions 0 to 3 and zeros fill 4 to 8; a text of 8 or more
    // characters leaves just the zero at 8.
    VstInt32 i = 0;
    for (; i < limit && text[i] != '\0'; ++i) buffer[i] = text[i];
    for (; i <= limit; ++i) buffer[i] = '\0';
}

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms,
                         VstInt32 numParams)
    : audioMaster(audioMaster) {
    // The header value-initialises the record, so fields not set here, such as the flags and
    // channel counts, start at zero until a setter changes them.
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffect;
    cEffect.process = processEffectAccumulating;
    cEffect.setParameter = setEffectParameter;
    cEffect.getParameter = getEffectParameter;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = processEffectReplacing;
    cEffect.processDoubleReplacing = processEffectDoubleReplacing;
}

// Touches just the bits given in flag, so the capabilities can be switched in any order.
void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

void AudioEffect::setProgram(VstInt32 program) {
    // An out-of-range number leaves the current program as it was: with 4 programs, 0 to 3 are
    // accepted.
    if (program >= 0 && program < cEffect.numPrograms) curProgram = program;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        // The record is a member of this object and goes with it, so neither may be used
        // afterwards; the result is a constant for that reason.
        delete this;
        return 1;
    case effSetProgram:
        setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate:
        // The rate arrives in the float argument, unlike the block size below, which comes in
        // value.
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        // Any nonzero value resumes.
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effGetChunk:
        // ptr is the address of a pointer that an override can fill in; a nonzero index becomes
        // true for the bool argument.
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        // No editor, and nothing else that an effect must answer.
        return 0;
    }
}

