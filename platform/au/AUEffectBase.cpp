/*
 * Runs an effect as a row of single-channel kernels that live from Initialize to Cleanup. For each
 * block, Render pulls the input, updates a running count of silent frames, then either copies the
 * input through for bypass or hands each kernel its channel. That count and the effect's tail and
 * latency decide whether the kernels are told the block is silent, and the flag they leave behind
 * becomes the output's silence flag. Properties other than bypass go to the base class.
 */
#include "AUEffectBase.h"

#include <cstring>

// Defined here because AUEffectBase is still an incomplete type where the header declares the
// kernel.
Float32 AUKernelBase::GetParameter(AudioUnitParameterID id) const {
    return mAudioUnit->GetParameter(id);
}

AUEffectBase::AUEffectBase(ComponentInstance inInstance, bool /*inProcessesInPlace*/)
    : AUBase(inInstance) {}

AUEffectBase::~AUEffectBase() = default;

ComponentResult AUEffectBase::Initialize() {
    const UInt32 channels = Output(0)->NumberChannels();
    if (Input(0)->NumberChannels() != channels || channels == 0 ||
        Input(0)->IsInterleaved() != Output(0)->IsInterleaved())
        return kAudioUnitErr_FormatNotSupported;
    try {
        // With the space reserved, emplace_back cannot reallocate and throw while the new kernel
        // is still a bare pointer, which would leak it.
        mKernelList.reserve(channels);
        for (UInt32 channel = 0; channel < channels; ++channel) {
            mKernelList.emplace_back(NewKernel());
            mKernelList.back()->SetChannelNum(channel);
        }
    } catch (...) {
        // Drops a partly built list, so that a later attempt does not append to leftover kernels.
        mKernelList.clear();
        throw;
    }
    mSilentInputFrames = 0;
    return noErr;
}

void AUEffectBase::Cleanup() { mKernelList.clear(); }

ComponentResult AUEffectBase::Reset(AudioUnitScope scope, AudioUnitElement element) {
    // Every kernel is reset whatever the scope; scope and element matter only to the base call.
    for (const auto& kernel : mKernelList) kernel->Reset();
    mSilentInputFrames = 0;
    return AUBase::Reset(scope, element);
}

ComponentResult AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                              AudioUnitElement element, UInt32& outDataSize,
                                              Boolean& outWritable) {
    if (id != kAudioUnitProperty_BypassEffect)
        return AUBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(UInt32);
    outWritable = true;
    return noErr;
}

ComponentResult AUEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                          AudioUnitElement element, void* outData) {
    if (id != kAudioUnitProperty_BypassEffect) return AUBase::GetProperty(id, scope, element, outData);
    const UInt32 bypass = mBypassEffect ? 1 : 0;
    std::memcpy(outData, &bypass, sizeof bypass);
    return noErr;
}

ComponentResult AUEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                          AudioUnitElement element, const void* inData,
                                          UInt32 inDataSize) {
    if (id != kAudioUnitProperty_BypassEffect)
        return AUBase::SetProperty(id, scope, element, inData, inDataSize);
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    UInt32 bypass;
    // A larger size is accepted, but only the first four bytes are read.
    if (inData == nullptr || inDataSize < sizeof bypass) return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(&bypass, inData, sizeof bypass);
    mBypassEffect = bypass != 0;
    return noErr;
}

OSStatus AUEffectBase::Render(AudioUnitRenderActionFlags& ioActionFlags,
                              const AudioTimeStamp& inTimeStamp, UInt32 inNumberFrames,
                              AudioBufferList& ioData) {
    // The input starts out in the output's buffers; the host may point it elsewhere.
    AudioBufferList input = ioData;
    AudioUnitRenderActionFlags inputFlags = 0;
    const OSStatus status = PullInput(inputFlags, inTimeStamp, inNumberFrames, input);
    // A failed pull leaves the silence count and the caller's flags as they were.
    if (status != noErr) return status;

    const bool inputSilent = (inputFlags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    // A single block not flagged silent restarts the count. It is updated before the bypass test,
    // so it stays current while bypassed.
    mSilentInputFrames = inputSilent ? mSilentInputFrames + inNumberFrames : 0;

    if (mBypassEffect) {
        // Buffers the host left in place already hold the output, and memcpy must not be given
        // overlapping memory. mBytesPerFrame covers all channels when interleaved: 256 stereo
        // float frames are 256 * 8 = 2048 bytes.
        for (UInt32 b = 0; b < input.mNumberBuffers; ++b)
            if (input.mBuffers[b].mData != ioData.mBuffers[b].mData)
                std::memcpy(ioData.mBuffers[b].mData, input.mBuffers[b].mData,
                            std::size_t{inNumberFrames} * Output(0)->GetStreamFormat().mBytesPerFrame);
        ioActionFlags = (ioActionFlags & ~kAudioUnitRenderAction_OutputIsSilence) |
                        (inputFlags & kAudioUnitRenderAction_OutputIsSilence);
        return noErr;
    }

    // The output counts as silent once the input has been for tail plus latency.
    const double silenceNeeded = (GetTailTime() + GetLatency()) * GetSampleRate();
    // For a 0.5 s tail, no latency and 48000 Hz, 24000 frames are needed; in blocks of 512, the
    // 47th silent block (24064 frames) is the first to qualify.
    bool silence = inputSilent && static_cast<double>(mSilentInputFrames) >= silenceNeeded;
    ProcessBufferLists(input, ioData, inNumberFrames, silence);
    if (silence)
        ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    else
        ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}

void AUEffectBase::ProcessBufferLists(const AudioBufferList& inBuffer, AudioBufferList& outBuffer,
                                      UInt32 inFramesToProcess, bool& ioSilence) {
    if (outBuffer.mNumberBuffers == 1 && Output(0)->IsInterleaved()) {
        const UInt32 channels = outBuffer.mBuffers[0].mNumberChannels;
        const auto* source = static_cast<const Float32*>(inBuffer.mBuffers[0].mData);
        auto* destination = static_cast<Float32*>(outBuffer.mBuffers[0].mData);
        // Each kernel starts at its own sample and strides over the others: in stereo, channel 1
        // takes samples 1, 3, 5. All kernels share one ioSilence, so each sees what the previous
        // one left.
        for (UInt32 channel = 0; channel < mKernelList.size(); ++channel)
            mKernelList[channel]->Process(source + channel, destination + channel, inFramesToProcess,
                                          channels, ioSilence);
        return;
    }
    for (UInt32 channel = 0; channel < mKernelList.size(); ++channel)
        mKernelList[channel]->Process(static_cast<const Float32*>(inBuffer.mBuffers[channel].mData),
                                      static_cast<Float32*>(outBuffer.mBuffers[channel].mData),
                                      inFramesToProcess, 1, ioSilence);
}
