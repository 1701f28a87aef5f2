// The Audio Unit form of the effect: two global parameters, no tail, no
// latency, and one kernel per channel that runs the dust filter.
#pragma once

#include "AUEffectBase.h"
#include "core/dust_channel.h"
#include "shell/identity.h"
#include "shell/parameters.h"

enum : AudioUnitParameterID {
    kParamDust = pellucine::shell::kParamDust,
    kParamDryWet = pellucine::shell::kParamDryWet,
};

class Pellucine : public AUEffectBase {
public:
    // [main-thread, during open]
    explicit Pellucine(ComponentInstance inComponentInstance);
    ~Pellucine() override = default;

    // [any-thread]
    ComponentResult Version() override { return pellucine::identity::kAuVersion; }
    // [main-thread & !initialized]
    ComponentResult Initialize() override;
    // [main-thread]
    ComponentResult GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                    AudioUnitElement inElement, UInt32& outDataSize,
                                    Boolean& outWritable) override;
    ComponentResult GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                AudioUnitElement inElement, void* outData) override;
    ComponentResult GetParameterInfo(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                                     AudioUnitParameterInfo& outParameterInfo) override;
    ComponentResult GetParameterValueStrings(AudioUnitScope inScope,
                                             AudioUnitParameterID inParameterID,
                                             CFArrayRef* outStrings) override;
    // Seconds; the same for every sample rate, and defined before one is set. [any-thread]
    Float64 GetLatency() override { return 0.0; }
    Float64 GetTailTime() override { return 0.0; }
    bool SupportsTail() override { return true; }
    // [main-thread & !initialized]
    AUKernelBase* NewKernel() override { return new PellucineKernel(this); }

    static CFStringRef kParameterOneName;  // "Dust"
    static CFStringRef kParameterTwoName;  // "Dry/Wet"

    class PellucineKernel : public AUKernelBase {
    public:
        explicit PellucineKernel(AUEffectBase* inAudioUnit) : AUKernelBase(inAudioUnit) {}

        // Clears the channel and draws a fresh seed. [main-thread, between renders]
        void Reset() override;
        // [audio-thread]
        void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                     UInt32 inNumChannels, bool& ioSilence) override;

    private:
        pellucine::DustChannelState mChannel;  // undefined until the first Reset
        bool mSignFlip;
    };
};
