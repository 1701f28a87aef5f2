// An effect whose channels are processed independently: one kernel per
// channel, input pulled into the output's buffers and processed in place.
#pragma once

#include <memory>
#include <vector>

#include "AUBase.h"

class AUEffectBase;

// Processes one channel of an effect.
class AUKernelBase {
public:
    explicit AUKernelBase(AUEffectBase* inAudioUnit) : mAudioUnit(inAudioUnit) {}
    virtual ~AUKernelBase() = default;
    AUKernelBase(const AUKernelBase&) = delete;
    AUKernelBase& operator=(const AUKernelBase&) = delete;

    // [main-thread, or the render thread between renders]
    virtual void Reset() {}
    // Samples of the channel lie inNumChannels apart; source and destination
    // may be the same. [audio-thread]
    virtual void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                         UInt32 inNumChannels, bool& ioSilence) = 0;

    // A global parameter of the owning effect. [audio-thread]
    Float32 GetParameter(AudioUnitParameterID id) const;

    void SetChannelNum(UInt32 channel) { mChannelNum = channel; }
    UInt32 GetChannel() const { return mChannelNum; }

protected:
    AUEffectBase* mAudioUnit;
    UInt32 mChannelNum = 0;
};

class AUEffectBase : public AUBase {
public:
    // This layer always processes in place: the input is pulled into the
    // output's buffers unless the host points it elsewhere.
    explicit AUEffectBase(ComponentInstance inInstance, bool inProcessesInPlace = true);
    ~AUEffectBase() override;

    // Needs equal, nonzero input and output channel counts (and the same
    // interleaving); then makes one
    // kernel per channel, in channel order. [main-thread & !initialized]
    ComponentResult Initialize() override;
    // Deletes the kernels. [main-thread & initialized]
    void Cleanup() override;
    // Resets every kernel in channel order, then the base.
    ComponentResult Reset(AudioUnitScope scope, AudioUnitElement element) override;

    // Adds the bypass property. [main-thread]
    ComponentResult GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element, UInt32& outDataSize,
                                    Boolean& outWritable) override;
    ComponentResult GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                AudioUnitElement element, void* outData) override;
    ComponentResult SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                AudioUnitElement element, const void* inData,
                                UInt32 inDataSize) override;

    // A new kernel for one channel; the base owns it. [main-thread & !initialized]
    virtual AUKernelBase* NewKernel() = 0;

    // The global parameters. [any-thread]
    Float32 GetParameter(AudioUnitParameterID id) const { return Globals()->GetParameter(id); }
    void SetParameter(AudioUnitParameterID id, Float32 value) { Globals()->SetParameter(id, value); }

    bool IsBypassEffect() const { return mBypassEffect; }

    // [audio-thread & initialized]
    OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                    UInt32 inNumberFrames, AudioBufferList& ioData) override;

private:
    // Gives each kernel its channel's samples.
    void ProcessBufferLists(const AudioBufferList& inBuffer, AudioBufferList& outBuffer,
                            UInt32 inFramesToProcess, bool& ioSilence);

    std::vector<std::unique_ptr<AUKernelBase>> mKernelList;
    bool mBypassEffect = false;
    // Frames of input flagged silent in a row, for judging when the output is.
    std::uint64_t mSilentInputFrames = 0;
};
