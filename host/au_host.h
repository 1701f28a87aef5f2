// A small host-side driver for Audio Unit components built on our platform
// layer: it loads the shared object, finds its entry and speaks the request
// record, the way a host's Component Manager would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AUPlatform.h"

namespace pellucine::host {

// A loaded component library and its entry. [main-thread]
class AuLibrary {
public:
    // Null on failure, with the loader's message in *error when given.
    static std::unique_ptr<AuLibrary> load(const std::string& path, const std::string& entryName,
                                           std::string* error = nullptr);
    ~AuLibrary();
    AuLibrary(const AuLibrary&) = delete;
    AuLibrary& operator=(const AuLibrary&) = delete;

    ComponentRoutine entry() const { return entry_; }

private:
    AuLibrary(void* handle, ComponentRoutine entry) : handle_(handle), entry_(entry) {}
    void* handle_;
    ComponentRoutine entry_;
};

// Sends one request with the given arguments, in order.
OSStatus callEntry(ComponentRoutine entry, SInt16 selector, void* storage,
                   std::initializer_list<std::uintptr_t> arguments);

// One open instance. Every call returns the component's status. The library
// must outlive the instance; the destructor closes it if still open.
class AuInstance {
public:
    static OSStatus open(const AuLibrary& library, const ComponentDescription& description,
                         std::unique_ptr<AuInstance>& out);
    ~AuInstance();
    AuInstance(const AuInstance&) = delete;
    AuInstance& operator=(const AuInstance&) = delete;

    OSStatus close();
    bool isOpen() const { return record_.storage != nullptr; }
    OSStatus version() const;

    // Input and output: `channels` float32 channels, interleaved or not.
    OSStatus setStreamFormat(UInt32 channels, bool interleaved, Float64 sampleRate = 44100.0);
    OSStatus setStreamFormat(AudioUnitScope scope, UInt32 channels, bool interleaved,
                             Float64 sampleRate = 44100.0);
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus reset();

    OSStatus setParameter(AudioUnitParameterID id, Float32 value);
    OSStatus getParameter(AudioUnitParameterID id, Float32& value) const;
    OSStatus getParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                              AudioUnitParameterInfo& info) const;

    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& size, bool& writable) const;
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* data, UInt32& size) const;
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, UInt32 size);
    OSStatus setBypass(bool bypass);

    // Renders `frames` frames into `output`, feeding `input` (which may hold the
    // same buffers: in place). `inputSilent` flags the input silent; the
    // output's silence flag is returned in *outputSilent when asked.
    OSStatus render(const AudioBufferList& input, AudioBufferList& output, UInt32 frames,
                    bool inputSilent = false, bool* outputSilent = nullptr);

    // The class-info state in its byte form.
    OSStatus getState(std::vector<std::uint8_t>& state) const;
    OSStatus setState(const std::vector<std::uint8_t>& state);

    // A raw request to this instance, for what the calls above do not cover.
    OSStatus call(SInt16 selector, std::initializer_list<std::uintptr_t> arguments) const;

private:
    explicit AuInstance(ComponentRoutine entry) : entry_(entry) {}
    static OSStatus supplyInput(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames,
                                AudioBufferList* ioData);

    ComponentRoutine entry_;
    ComponentInstanceRecord record_{};
    const AudioBufferList* pendingInput_ = nullptr;
    bool pendingInputSilent_ = false;
    Float64 sampleTime_ = 0.0;
};

// Buffer lists over the caller's samples.
AudioBufferList nonInterleavedBuffers(float* const* channels, UInt32 channelCount, UInt32 frames);
AudioBufferList interleavedBuffer(float* samples, UInt32 channelCount, UInt32 frames);

}  // namespace pellucine::host
