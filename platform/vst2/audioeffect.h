// The VST 2.4 effect base class: owns the effect record, leads the host's
// calls through it to virtual operations, and answers what an effect does not
// override with the interface's defaults. A real SDK's class can take its place.
#pragma once

#include "aeffect.h"

// Copies at most `limit` characters of `text` into `buffer`, zero-fills the
// rest of the first `limit` bytes and stores a zero at position `limit`: the
// buffer receives exactly limit + 1 bytes.
void copyWithLimit(char* buffer, const char* text, VstInt32 limit);

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }

    // Routes one host request; effClose deletes the object. [main-thread]
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt);

    virtual void open() {}   // [main-thread]
    virtual void close() {}  // [main-thread]
    virtual void suspend() {}  // [main-thread & active]
    virtual void resume() {}   // [main-thread & !active]
    virtual void setSampleRate(float rate) { sampleRate = rate; }       // [main-thread & !active]
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }      // [main-thread & !active]

    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;  // [audio-thread]
    virtual void processDoubleReplacing(double**, double**, VstInt32) {}                        // [audio-thread]

    virtual void setParameter(VstInt32, float) {}          // [any-thread]
    virtual float getParameter(VstInt32) { return 0.0f; }  // [any-thread]
    virtual void getParameterLabel(VstInt32, char*) {}     // [main-thread]
    virtual void getParameterDisplay(VstInt32, char*) {}   // [main-thread]
    virtual void getParameterName(VstInt32, char*) {}      // [main-thread]

    virtual void setProgram(VstInt32 program);                      // [main-thread]
    virtual VstInt32 getProgram() { return curProgram; }            // [main-thread]
    virtual void setProgramName(char*) {}                           // [main-thread]
    virtual void getProgramName(char* name) { name[0] = '\0'; }     // [main-thread]
    virtual VstInt32 getChunk(void**, bool) { return 0; }           // [main-thread]
    virtual VstInt32 setChunk(void*, VstInt32, bool) { return 0; }  // [main-thread]

    void setNumInputs(VstInt32 count) { cEffect.numInputs = count; }
    void setNumOutputs(VstInt32 count) { cEffect.numOutputs = count; }
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state) { setFlag(effFlagsProgramChunks, state); }

protected:
    audioMasterCallback audioMaster;
    AEffect cEffect{};
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 curProgram = 0;

private:
    void setFlag(VstInt32 flag, bool state);
};
