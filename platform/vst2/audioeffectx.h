// The VST 2.x extensions of the effect base class: identity, capabilities,
// categories and the remaining requests, with the interface's defaults.
#pragma once

#include "audioeffect.h"

class AudioEffectX : public AudioEffect {
public:
    using AudioEffect::AudioEffect;

    // [main-thread]
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) override;

    // Asks for MIDI events only from an effect that can receive them. [main-thread & !active]
    void resume() override;

    virtual bool getEffectName(char*) { return false; }     // [main-thread]
    virtual bool getVendorString(char*) { return false; }   // [main-thread]
    virtual bool getProductString(char*) { return false; }  // [main-thread]
    virtual VstInt32 getVendorVersion() { return 0; }       // [main-thread]
    virtual VstPlugCategory getPlugCategory() { return kPlugCategUnknown; }  // [main-thread]
    // 1 yes, -1 no, 0 don't know. [main-thread]
    virtual VstInt32 canDo(char*) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32) { return true; }            // [main-thread]
    virtual bool string2parameter(VstInt32, char*) { return false; }           // [main-thread]
    virtual bool getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }  // [main-thread]
    virtual VstInt32 getGetTailSize() { return 0; }                            // [main-thread]
    virtual VstInt32 getVstVersion() { return kVstVersion; }                   // [main-thread]

    // Tells the host that this effect wants MIDI events.
    void wantEvents();
};
