// The base of an Audio Unit: its scopes and elements, parameter storage,
// stream formats, properties, state saving, and the dispatcher that answers
// the host's requests.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "ClassInfo.h"
#include "ComponentBase.h"

// One element of a scope; the global element holds the unit's parameters.
class AUElement {
public:
    virtual ~AUElement() = default;

    // Holds parameters 0 .. count-1, each 0.0 until set. [main-thread, during construction]
    void UseIndexedParameters(UInt32 count);
    bool HasParameterID(AudioUnitParameterID id) const { return id < mParameterCount; }
    UInt32 GetNumberOfParameters() const { return mParameterCount; }
    // Throw kAudioUnitErr_InvalidParameter for an ID the element does not hold.
    // One relaxed 32-bit load or store each: hosts set values from any thread
    // while the render thread reads them. [any-thread]
    Float32 GetParameter(AudioUnitParameterID id) const;
    void SetParameter(AudioUnitParameterID id, Float32 value);

private:
    std::unique_ptr<std::atomic<Float32>[]> mParameters;
    UInt32 mParameterCount = 0;
};

// An input or output element: one stream format.
class AUIOElement : public AUElement {
public:
    AUIOElement();
    const AudioStreamBasicDescription& GetStreamFormat() const { return mStreamFormat; }
    void SetStreamFormat(const AudioStreamBasicDescription& format) { mStreamFormat = format; }
    UInt32 NumberChannels() const { return mStreamFormat.mChannelsPerFrame; }
    bool IsInterleaved() const { return (mStreamFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0; }

private:
    AudioStreamBasicDescription mStreamFormat;
};

// Makes the elements of the scopes.
class AUElementCreator {
public:
    virtual ~AUElementCreator() = default;
    virtual AUElement* CreateElement(AudioUnitScope scope, AudioUnitElement element);
};

class AUBase : public ComponentBase, public AUElementCreator {
public:
    explicit AUBase(ComponentInstance inInstance);
    ~AUBase() override;

    // Creates one global, one input and one output element; later calls do nothing.
    // [main-thread]
    void CreateElements();
    void PostConstructor() override { CreateElements(); }

    AUElement* Globals() const { return mGlobal.get(); }
    AUIOElement* Input(AudioUnitElement element) const;   // null for anything but element 0
    AUIOElement* Output(AudioUnitElement element) const;
    AUElement* GetElement(AudioUnitScope scope, AudioUnitElement element) const;

    bool IsInitialized() const { return mInitialized; }
    // The output format's rate in Hz. [any-thread]
    Float64 GetSampleRate() const { return Output(0)->GetStreamFormat().mSampleRate; }

    // [main-thread & !initialized]
    virtual ComponentResult Initialize() { return noErr; }
    // [main-thread & initialized]
    virtual void Cleanup() {}
    // [main-thread, or the render thread between renders]
    virtual ComponentResult Reset(AudioUnitScope scope, AudioUnitElement element);

    // Properties beyond the standard ones answered by the dispatcher. [main-thread]
    virtual ComponentResult GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                            AudioUnitElement element, UInt32& outDataSize,
                                            Boolean& outWritable);
    virtual ComponentResult GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                        AudioUnitElement element, void* outData);
    virtual ComponentResult SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                        AudioUnitElement element, const void* inData,
                                        UInt32 inDataSize);

    // [main-thread]
    virtual ComponentResult GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                             AudioUnitParameterInfo& outParameterInfo);
    virtual ComponentResult GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id,
                                                     CFArrayRef* outStrings);
    // Seconds. [any-thread]
    virtual Float64 GetLatency() { return 0.0; }
    virtual Float64 GetTailTime() { return 0.0; }
    virtual bool SupportsTail() { return false; }

    // The class-info state: the component's identity and the global parameters.
    // [main-thread]
    virtual ComponentResult SaveState(ClassInfo& outState);
    virtual ComponentResult RestoreState(const ClassInfo& state);

    // Renders ioData's frames on output bus 0. [audio-thread & initialized]
    virtual OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags,
                            const AudioTimeStamp& inTimeStamp, UInt32 inNumberFrames,
                            AudioBufferList& ioData) = 0;

    // Accepts a stream format for an input or output element. [main-thread & !initialized]
    virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                        const AudioStreamBasicDescription& format);

    // Answers every request but the open one. [as the request's own note says]
    static OSStatus ComponentEntryDispatch(ComponentParameters* params, AUBase* object);

protected:
    // Pulls the input of element 0 into ioInput through the host's render
    // callback; ioInput starts out with the output's buffers.
    // [audio-thread]
    OSStatus PullInput(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                       UInt32 inNumberFrames, AudioBufferList& ioInput);

private:
    OSStatus DispatchRequest(ComponentParameters* params);
    OSStatus DoInitialize();
    void DoUninitialize();
    OSStatus DoRender(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                      UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData);
    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, UInt32& outDataSize,
                                     Boolean& outWritable);
    OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, void* outData, UInt32& ioDataSize);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, const void* inData, UInt32 inDataSize);

    std::unique_ptr<AUElement> mGlobal;
    std::unique_ptr<AUIOElement> mInput;
    std::unique_ptr<AUIOElement> mOutput;
    AURenderCallbackStruct mInputCallback{nullptr, nullptr};
    bool mInitialized = false;
};

// True when `list` can carry `frames` frames of `format`: the buffer count and
// layout match, and every buffer is present and large enough.
bool BufferListFitsFormat(const AudioBufferList& list, const AudioStreamBasicDescription& format,
                          UInt32 frames);
