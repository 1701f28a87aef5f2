// The Pellucine VST 2.4 effect: two controls, Dust and Dry/Wet, over the
// stereo dust core, with its state saved as an 8-byte chunk.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "audioeffectx.h"
#include "core/stereo_dust.h"
#include "shell/parameters.h"

enum PellucineParameter : VstInt32 {
    kParamDust = pellucine::shell::kParamDust,
    kParamDryWet = pellucine::shell::kParamDryWet,
    kNumParameters = pellucine::shell::kNumParameters,
};

class Pellucine : public AudioEffectX {
public:
    explicit Pellucine(audioMasterCallback audioMaster);
    ~Pellucine() override;

    // [audio-thread]
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) override;

    void setParameter(VstInt32 index, float value) override;  // [any-thread]
    float getParameter(VstInt32 index) override;              // [any-thread]

    void setProgramName(char* name) override;   // [main-thread]
    void getProgramName(char* name) override;   // [main-thread]
    void getParameterLabel(VstInt32 index, char* label) override;    // [main-thread]
    void getParameterDisplay(VstInt32 index, char* text) override;   // [main-thread]
    void getParameterName(VstInt32 index, char* text) override;      // [main-thread]
    VstInt32 getChunk(void** data, bool isPreset) override;                 // [main-thread]
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;  // [main-thread]

    bool getEffectName(char* name) override;     // [main-thread]
    bool getVendorString(char* text) override;   // [main-thread]
    bool getProductString(char* text) override;  // [main-thread]
    VstInt32 getVendorVersion() override;        // [main-thread]
    VstInt32 canDo(char* text) override;         // [main-thread]
    VstPlugCategory getPlugCategory() override;  // [main-thread]

private:
    char programName[kVstMaxProgNameLen + 1];
    std::set<std::string, std::less<>> canDoSet;  // looked up without allocating
    // Stored by the host's threads, read once per block by the audio thread.
    std::atomic<float> dust;
    std::atomic<float> dryWet;
    pellucine::StereoDust stereo;  // leftChannel, rightChannel, signFlip
    // The one chunk block handed out last; replaced at the next request.
    std::unique_ptr<unsigned char[]> chunkBlock;
};

// Null when the effect cannot be created.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
