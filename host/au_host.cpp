/*
 * Loads an Audio Unit from a shared library and drives it as a host, through the unit's single
 * entry function. An AuLibrary holds the library and the entry; AuInstance::open() makes an
 * instance from it, and the instance's methods turn into a selector and a list of arguments that
 * callEntry() packs into one request. Audio is pulled: render() notes the caller's input, and the
 * unit fetches it through supplyInput() before render() returns. The library must outlive its
 * instances, since they call into its code.
 */
#include "au_host.h"

#include <dlfcn.h>

#include <bit>
#include <cstring>

namespace pellucine::host {

namespace {

// Pointers become integers here so that they can share one argument list with ids, scopes and
// sizes.
std::uintptr_t argument(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

std::unique_ptr<AuLibrary> AuLibrary::load(const std::string& path, const std::string& entryName,
                                           std::string* error) {
    // RTLD_NOW resolves all symbols at once, so a missing one fails here with a message and not
    // later in a call. RTLD_LOCAL keeps the unit's symbols from serving libraries loaded after it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error) *error = dlerror();
        return nullptr;
    }
    void* symbol = dlsym(handle, entryName.c_str());
    if (symbol == nullptr) {
        if (error) *error = "no entry " + entryName + " in " + path;
        // No AuLibrary owns the handle yet, so it has to be closed by hand; after the return below
        // the destructor does it.
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<AuLibrary>(
        new AuLibrary(handle, reinterpret_cast<ComponentRoutine>(symbol)));
}

AuLibrary::~AuLibrary() { dlclose(handle_); }

OSStatus callEntry(ComponentRoutine entry, SInt16 selector, void* storage,
                   std::initializer_list<std::uintptr_t> arguments) {
    ComponentParameters request{};
    // Too many arguments are refused before the entry is called, since they would run past
    // request.params.
    if (arguments.size() > static_cast<std::size_t>(kComponentMaxParams)) return paramErr;
    request.what = selector;
    // The size is in bytes: five arguments of 8 bytes each give 40.
    request.paramSize = static_cast<UInt8>(arguments.size() * sizeof(std::uintptr_t));
    std::size_t k = 0;
    for (std::uintptr_t value : arguments) request.params[k++] = value;
    return entry(&request, storage);
}

// Leaves out untouched unless all steps succeed. A failed instance is destroyed on return.
OSStatus AuInstance::open(const AuLibrary& library, const ComponentDescription& description,
                          std::unique_ptr<AuInstance>& out) {
    std::unique_ptr<AuInstance> instance(new AuInstance(library.entry()));
    instance->record_.description = description;
    // This goes to callEntry() directly with null storage, because the unit has none before it is
    // opened. Later calls pass record_.storage.
    const OSStatus status =
        callEntry(instance->entry_, kComponentOpenSelect, nullptr, {argument(&instance->record_)});
    if (status != noErr) return status;
    // The unit gets the address of the instance as its callback context. Moving the unique_ptr
    // into out does not move the object, so the address stays right.
    const AURenderCallbackStruct callback{&AuInstance::supplyInput, instance.get()};
    const OSStatus connected = instance->setProperty(kAudioUnitProperty_SetRenderCallback,
                                                     kAudioUnitScope_Input, 0, &callback,
                                                     sizeof callback);
    if (connected != noErr) return connected;  // the destructor closes it
    out = std::move(instance);
    return noErr;
}

AuInstance::~AuInstance() {
    if (isOpen()) close();
}

OSStatus AuInstance::call(SInt16 selector, std::initializer_list<std::uintptr_t> arguments) const {
    return callEntry(entry_, selector, record_.storage, arguments);
}

OSStatus AuInstance::close() {
    const OSStatus status = call(kComponentCloseSelect, {argument(&record_)});
    // Cleared whatever the status, so that no later call passes on the old storage.
    record_.storage = nullptr;
    return status;
}

// By the Component Manager's convention the result is the version number itself and not an error
// code.
OSStatus AuInstance::version() const { return call(kComponentVersionSelect, {}); }

// Sets the input first. If the output then refuses the format, the input keeps the new one, so a
// failure can leave the two different.
OSStatus AuInstance::setStreamFormat(UInt32 channels, bool interleaved, Float64 sampleRate) {
    const OSStatus status = setStreamFormat(kAudioUnitScope_Input, channels, interleaved, sampleRate);
    if (status != noErr) return status;
    return setStreamFormat(kAudioUnitScope_Output, channels, interleaved, sampleRate);
}

OSStatus AuInstance::setStreamFormat(AudioUnitScope scope, UInt32 channels, bool interleaved,
                                     Float64 sampleRate) {
    const AudioStreamBasicDescription format = CanonicalStreamFormat(sampleRate, channels, interleaved);
    return setProperty(kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
}

OSStatus AuInstance::initialize() { return call(kAudioUnitInitializeSelect, {}); }
OSStatus AuInstance::uninitialize() { return call(kAudioUnitUninitializeSelect, {}); }
OSStatus AuInstance::reset() { return call(kAudioUnitResetSelect, {kAudioUnitScope_Global, 0}); }

OSStatus AuInstance::setParameter(AudioUnitParameterID id, Float32 value) {
    // The argument slots hold integers, so the float travels as its bit pattern: 0.5 goes as
    // 0x3F000000, where a plain conversion would make it 0.
    return call(kAudioUnitSetParameterSelect,
                {id, kAudioUnitScope_Global, 0, std::bit_cast<UInt32>(value), 0});
}

OSStatus AuInstance::getParameter(AudioUnitParameterID id, Float32& value) const {
    return call(kAudioUnitGetParameterSelect, {id, kAudioUnitScope_Global, 0, argument(&value)});
}

OSStatus AuInstance::getParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                      AudioUnitParameterInfo& info) const {
    UInt32 size = sizeof info;
    // For this property the element argument carries the parameter id.
    return getProperty(kAudioUnitProperty_ParameterInfo, scope, id, &info, size);
}

OSStatus AuInstance::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, UInt32& size, bool& writable) const {
    // The unit writes a Boolean, whose size need not be that of bool, so it goes through a local.
    Boolean canWrite = false;
    const OSStatus status = call(kAudioUnitGetPropertyInfoSelect,
                                 {id, scope, element, argument(&size), argument(&canWrite)});
    writable = canWrite != 0;
    return status;
}

// On the way in, size is the room at data; on the way out, the unit can put the number of bytes
// there.
OSStatus AuInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, void* data, UInt32& size) const {
    return call(kAudioUnitGetPropertySelect, {id, scope, element, argument(data), argument(&size)});
}

OSStatus AuInstance::setProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, const void* data, UInt32 size) {
    return call(kAudioUnitSetPropertySelect, {id, scope, element, argument(data), size});
}

OSStatus AuInstance::setBypass(bool bypass) {
    const UInt32 value = bypass ? 1 : 0;
    return setProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &value,
                       sizeof value);
}

OSStatus AuInstance::render(const AudioBufferList& input, AudioBufferList& output, UInt32 frames,
                            bool inputSilent, bool* outputSilent) {
    // Both notes must be in place before the call, because the unit calls supplyInput() from
    // inside it.
    pendingInput_ = &input;
    pendingInputSilent_ = inputSilent;
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp timeStamp{sampleTime_, 1};
    const OSStatus status = call(kAudioUnitRenderSelect, {argument(&flags), argument(&timeStamp), 0,
                                                          frames, argument(&output)});
    // The input belongs to the caller and may be gone after the return. With null here a late
    // request gets kAudioUnitErr_NoConnection and not an old pointer.
    pendingInput_ = nullptr;
    // The time moves on only after success: a block of 512 frames puts the next one 512 later, and
    // a failed block can be tried again at the same time.
    if (status == noErr) sampleTime_ += frames;
    if (outputSilent) *outputSilent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    return status;
}

// The unit asks for its input: point its buffers at the caller's.
OSStatus AuInstance::supplyInput(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                 const AudioTimeStamp*, UInt32, UInt32, AudioBufferList* ioData) {
    const auto* self = static_cast<AuInstance*>(refCon);
    if (self->pendingInput_ == nullptr) return kAudioUnitErr_NoConnection;
    const AudioBufferList& input = *self->pendingInput_;
    if (input.mNumberBuffers != ioData->mNumberBuffers) return paramErr;
    // This copies the buffer descriptions and not the samples, so the unit reads the caller's own
    // memory.
    for (UInt32 b = 0; b < input.mNumberBuffers; ++b) ioData->mBuffers[b] = input.mBuffers[b];
    // Adding the bit leaves the other flags of the unit as they were.
    if (self->pendingInputSilent_) *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}

OSStatus AuInstance::getState(std::vector<std::uint8_t>& state) const {
    UInt32 size = 0;
    bool writable = false;
    // The first call asks only for the size, so that the vector has room before the data is
    // fetched.
    OSStatus status = getPropertyInfo(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, size,
                                      writable);
    if (status != noErr) return status;
    state.resize(size);
    status = getProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state.data(), size);
    // Cuts the vector to the size reported with the data, in case it is less than the first
    // answer.
    if (status == noErr) state.resize(size);
    return status;
}

OSStatus AuInstance::setState(const std::vector<std::uint8_t>& state) {
    return setProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state.data(),
                       static_cast<UInt32>(state.size()));
}

// The list only points at the caller's samples, which must outlive it. Each buffer holds one
// channel: 512 frames take 2048 bytes.
AudioBufferList nonInterleavedBuffers(float* const* channels, UInt32 channelCount, UInt32 frames) {
    AudioBufferList list{};
    list.mNumberBuffers = channelCount;
    for (UInt32 c = 0; c < channelCount && c < kMaxAudioBuffers; ++c)
        list.mBuffers[c] = {1, static_cast<UInt32>(frames * sizeof(float)), channels[c]};
    return list;
}

// All channels share one buffer, so the byte size counts them too: 512 frames of 2 channels take
// 4096 bytes.
AudioBufferList interleavedBuffer(float* samples, UInt32 channelCount, UInt32 frames) {
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {channelCount, static_cast<UInt32>(frames * channelCount * sizeof(float)),
                        samples};
    return list;
}

}  // namespace pellucine::host
