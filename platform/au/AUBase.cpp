/*
 * Answers the requests a host sends to an audio unit and keeps the unit's elements, parameters,
 * stream formats and saved state. ComponentEntryDispatch is the outer guard that turns exceptions
 * into status codes; DispatchRequest unpacks the arguments and routes them to initialization,
 * rendering, parameters or properties. Properties known here are handled in the three property
 * dispatchers, and the rest go to hooks whose defaults refuse them. CreateElements has to run
 * before requests arrive, since the global element holds the parameters and the input and output
 * elements hold the formats. mInitialized ties the parts together: rendering needs it set, and a
 * format change needs it clear.
 */
#include "AUBase.h"

#include <bit>
#include <cstring>

namespace {

constexpr Float64 kDefaultSampleRate = 44100.0;
constexpr UInt32 kDefaultChannels = 2;
// Written into each saved state and compared on restore, so changing it makes states saved under
// the old number refused.
constexpr UInt32 kClassInfoVersion = 0;
constexpr UInt32 kParameterRecordSize = 8;  // ID, then the value's bits

// Copies bytes because the caller's data need not be aligned for T. A larger size is accepted and
// the excess ignored; on refusal `out` is left as it was.
template <typename T>
bool ReadValue(const void* data, UInt32 size, T& out) {
    if (data == nullptr || size < sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

// Has no size check of its own: DispatchGetProperty compares the caller's size with the property's
// before it writes.
template <typename T>
void WriteValue(void* data, const T& value) {
    std::memcpy(data, &value, sizeof(T));
}

// Accepts packed 32-bit float PCM only. The frame size depends on the layout: interleaved stereo
// needs 2 * 4 = 8 bytes per frame, while non-interleaved stereo needs 4, since each buffer then
// carries one channel.
bool IsSupportedFormat(const AudioStreamBasicDescription& format) {
    const bool interleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    return format.mFormatID == kAudioFormatLinearPCM &&
           (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 && format.mBitsPerChannel == 32 &&
           format.mChannelsPerFrame >= 1 && format.mChannelsPerFrame <= kMaxAudioBuffers &&
           format.mSampleRate > 0.0 &&  // also refuses NaN
           format.mFramesPerPacket == 1 &&
           format.mBytesPerFrame == (interleaved ? 4 * format.mChannelsPerFrame : 4) &&
           format.mBytesPerPacket == format.mBytesPerFrame;
}

}  // namespace

// ---- Elements --------------------------------------------------------------

void AUElement::UseIndexedParameters(UInt32 count) {
    // Parameter IDs are the indices of this array, so the valid ones run from 0 to count - 1. A
    // further call replaces the array and loses the values set before.
    mParameters = std::make_unique<std::atomic<Float32>[]>(count);
    for (UInt32 id = 0; id < count; ++id) mParameters[id].store(0.0f, std::memory_order_relaxed);
    mParameterCount = count;
}

Float32 AUElement::GetParameter(AudioUnitParameterID id) const {
    // Throws a status code as an OSStatus, which ComponentEntryDispatch catches when the call came
    // from a host request.
    if (!HasParameterID(id)) throw static_cast<OSStatus>(kAudioUnitErr_InvalidParameter);
    // Relaxed order is enough because each parameter stands alone: no other data is published
    // along with its value.
    return mParameters[id].load(std::memory_order_relaxed);
}

void AUElement::SetParameter(AudioUnitParameterID id, Float32 value) {
    if (!HasParameterID(id)) throw static_cast<OSStatus>(kAudioUnitErr_InvalidParameter);
    mParameters[id].store(value, std::memory_order_relaxed);
}

AUIOElement::AUIOElement()
    : mStreamFormat(CanonicalStreamFormat(kDefaultSampleRate, kDefaultChannels, false)) {}

// The caller owns the returned element; CreateElements puts it straight into a smart pointer.
// Scopes other than global get an element with a stream format.
AUElement* AUElementCreator::CreateElement(AudioUnitScope scope, AudioUnitElement) {
    if (scope == kAudioUnitScope_Global) return new AUElement;
    return new AUIOElement;
}

// Checks that a buffer list can hold `frames` frames in the given layout. For 512 stereo frames,
// the non-interleaved layout needs two one-channel buffers of 2048 bytes, and the interleaved one
// a single two-channel buffer of 4096. Larger buffers pass, but a different number of buffers does
// not.
bool BufferListFitsFormat(const AudioBufferList& list, const AudioStreamBasicDescription& format,
                          UInt32 frames) {
    const bool interleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const UInt32 buffers = interleaved ? 1 : format.mChannelsPerFrame;
    const UInt32 channelsPerBuffer = interleaved ? format.mChannelsPerFrame : 1;
    if (list.mNumberBuffers != buffers) return false;
    // Multiplied in 64 bits so that a huge frame count cannot wrap: 2^30 frames of 4 bytes are
    // 2^32 bytes, which 32 bits would turn into 0 and any buffer would satisfy.
    const std::uint64_t bytesNeeded = std::uint64_t{frames} * format.mBytesPerFrame;
    for (UInt32 b = 0; b < buffers; ++b) {
        const AudioBuffer& buffer = list.mBuffers[b];
        if (buffer.mNumberChannels != channelsPerBuffer || buffer.mData == nullptr ||
            buffer.mDataByteSize < bytesNeeded)
            return false;
    }
    return true;
}

// ---- AUBase ----------------------------------------------------------------

AUBase::AUBase(ComponentInstance inInstance) : ComponentBase(inInstance) {}

AUBase::~AUBase() = default;

void AUBase::CreateElements() {
    // The global element marks the set as made, so a repeated call keeps the existing elements and
    // their values.
    if (mGlobal) return;
    mGlobal.reset(CreateElement(kAudioUnitScope_Global, 0));
    // An IO scope's elements must be IO elements; the creator may only refine them.
    mInput.reset(dynamic_cast<AUIOElement*>(CreateElement(kAudioUnitScope_Input, 0)));
    mOutput.reset(dynamic_cast<AUIOElement*>(CreateElement(kAudioUnitScope_Output, 0)));
    // The casts above give null for an element of the wrong type, so this catches both a creator
    // that made nothing and one that made a plain element for an IO scope.
    if (!mGlobal || !mInput || !mOutput) throw static_cast<OSStatus>(kAudioUnitErr_InvalidElement);
}

// There is one input element, number 0. Code that uses Input(0) without a null test relies on
// CreateElements having succeeded.
AUIOElement* AUBase::Input(AudioUnitElement element) const {
    return element == 0 ? mInput.get() : nullptr;
}

AUIOElement* AUBase::Output(AudioUnitElement element) const {
    return element == 0 ? mOutput.get() : nullptr;
}

// An unknown scope and an unknown element both give null, so callers report either as an invalid
// element. Only the global scope yields an element without a stream format, which is why callers
// rule that scope out before casting to AUIOElement.
AUElement* AUBase::GetElement(AudioUnitScope scope, AudioUnitElement element) const {
    switch (scope) {
    case kAudioUnitScope_Global: return element == 0 ? mGlobal.get() : nullptr;
    case kAudioUnitScope_Input: return Input(element);
    case kAudioUnitScope_Output: return Output(element);
    default: return nullptr;
    }
}

ComponentResult AUBase::Reset(AudioUnitScope, AudioUnitElement) { return noErr; }

// Reached from the default case of DispatchGetPropertyInfo. An override for a further property has
// to be matched in GetProperty, since a read always asks for the size first.
ComponentResult AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                                        UInt32&, Boolean&) {
    return kAudioUnitErr_InvalidProperty;
}

ComponentResult AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*) {
    return kAudioUnitErr_InvalidProperty;
}

ComponentResult AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                                    const void*, UInt32) {
    return kAudioUnitErr_InvalidProperty;
}

ComponentResult AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID,
                                         AudioUnitParameterInfo&) {
    return kAudioUnitErr_InvalidParameter;
}

// A null array pointer only asks whether the parameter has value strings, as
// DispatchGetPropertyInfo does. This refusal makes the property look absent to the host.
ComponentResult AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*) {
    return kAudioUnitErr_InvalidProperty;
}

// Saves the identity of the component next to the parameter values, so that RestoreState can
// refuse a state that belongs to another one.
ComponentResult AUBase::SaveState(ClassInfo& outState) {
    const ComponentDescription& description = GetComponentInstance()->description;
    outState.SetInteger("version", kClassInfoVersion);
    outState.SetInteger("type", description.componentType);
    outState.SetInteger("subtype", description.componentSubType);
    outState.SetInteger("manufacturer", description.componentManufacturer);
    ClassInfo::Bytes data;
    for (AudioUnitParameterID id = 0; id < Globals()->GetNumberOfParameters(); ++id) {
        // The value is stored as its bit pattern and so comes back exactly, with no rounding.
        const UInt32 bits = std::bit_cast<UInt32>(Globals()->GetParameter(id));
        // Both words are written lowest byte first, whatever the machine's own order. Parameter 1
        // at 0.5, whose bits are 0x3F000000, becomes 01 00 00 00 00 00 00 3F.
        for (UInt32 word : {id, bits})
            for (int k = 0; k < 4; ++k) data.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
    }
    outState.SetData("data", std::move(data));
    return noErr;
}

ComponentResult AUBase::RestoreState(const ClassInfo& state) {
    const ComponentDescription& description = GetComponentInstance()->description;
    const ClassInfo::Bytes* data = state.GetData("data");
    // Everything is checked before the first parameter is set, so a refused state changes nothing.
    // Data of 12 bytes is refused as a broken record, while empty data passes and sets nothing.
    if (state.GetInteger("version") != kClassInfoVersion ||
        state.GetInteger("type") != description.componentType ||
        state.GetInteger("subtype") != description.componentSubType ||
        state.GetInteger("manufacturer") != description.componentManufacturer || data == nullptr ||
        data->size() % kParameterRecordSize != 0)
        return kAudioUnitErr_InvalidPropertyValue;
    // Reads one word in the byte order SaveState writes. The size check above keeps `at + 3`
    // inside the data for both words of a record.
    const auto word = [&](std::size_t at) {
        UInt32 value = 0;
        for (int k = 0; k < 4; ++k) value |= static_cast<UInt32>((*data)[at + k]) << (8 * k);
        return value;
    };
    // Parameters this version does not have are skipped.
    for (std::size_t at = 0; at < data->size(); at += kParameterRecordSize) {
        const AudioUnitParameterID id = word(at);
        // Asked first because SetParameter throws on an unknown ID, which would end the loop with
        // only some values applied. Parameters the data does not mention keep their values, and
        // for a repeated ID the last record wins.
        if (Globals()->HasParameterID(id))
            Globals()->SetParameter(id, std::bit_cast<Float32>(word(at + 4)));
    }
    return noErr;
}

OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                    const AudioStreamBasicDescription& format) {
    AUElement* target = GetElement(scope, element);
    if (scope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (target == nullptr) return kAudioUnitErr_InvalidElement;
    // The format is fixed while the unit is initialized; a host has to uninitialize it first.
    // DispatchGetPropertyInfo reports the same rule through its writable flag.
    if (IsInitialized()) return kAudioUnitErr_Initialized;
    if (!IsSupportedFormat(format)) return kAudioUnitErr_FormatNotSupported;
    // The cast holds because the global scope was refused above, and the elements of the other
    // scopes are AUIOElements.
    static_cast<AUIOElement*>(target)->SetStreamFormat(format);
    return noErr;
}

OSStatus AUBase::PullInput(AudioUnitRenderActionFlags& ioActionFlags,
                           const AudioTimeStamp& inTimeStamp, UInt32 inNumberFrames,
                           AudioBufferList& ioInput) {
    // A callback record with a null function counts as no connection, so setting one disconnects
    // the input.
    if (mInputCallback.inputProc == nullptr) return kAudioUnitErr_NoConnection;
    const OSStatus status = mInputCallback.inputProc(mInputCallback.inputProcRefCon, &ioActionFlags,
                                                     &inTimeStamp, 0, inNumberFrames, &ioInput);
    if (status != noErr) return status;
    // Checked after the call because the callback receives the list itself and may change its
    // pointers and sizes. A caller that gets noErr can read the full frame count from each buffer.
    if (!BufferListFitsFormat(ioInput, Input(0)->GetStreamFormat(), inNumberFrames)) return paramErr;
    return noErr;
}

// ---- Requests --------------------------------------------------------------

OSStatus AUBase::ComponentEntryDispatch(ComponentParameters* params, AUBase* object) {
    if (params == nullptr) return paramErr;
    if (object == nullptr) return badComponentInstance;
    // No exception may leave through the component entry, whose caller expects a status code. Code
    // further in can therefore throw an OSStatus.
    try {
        return object->DispatchRequest(params);
    } catch (...) {
        return StatusOfCurrentException();
    }
}

OSStatus AUBase::DispatchRequest(ComponentParameters* params) {
    // Arguments are fetched by position as pointer-sized words and then narrowed. For the property
    // requests the order is property, scope, element, then the data or output pointers and the
    // size.
    const auto arg = [params](int k) { return RequestArgument<std::uintptr_t>(params, k); };
    const auto pointer = [params](int k) { return RequestArgument<void*>(params, k); };
    switch (params->what) {
    case kAudioUnitInitializeSelect:
        return DoInitialize();
    case kAudioUnitUninitializeSelect:
        DoUninitialize();
        return noErr;
    case kAudioUnitResetSelect:
        return Reset(static_cast<AudioUnitScope>(arg(0)), static_cast<AudioUnitElement>(arg(1)));
    case kAudioUnitRenderSelect:
        return DoRender(static_cast<AudioUnitRenderActionFlags*>(pointer(0)),
                        static_cast<const AudioTimeStamp*>(pointer(1)), static_cast<UInt32>(arg(2)),
                        static_cast<UInt32>(arg(3)), static_cast<AudioBufferList*>(pointer(4)));
    case kAudioUnitGetPropertyInfoSelect: {
        UInt32 size = 0;
        Boolean writable = false;
        const OSStatus status = DispatchGetPropertyInfo(
            static_cast<AudioUnitPropertyID>(arg(0)), static_cast<AudioUnitScope>(arg(1)),
            static_cast<AudioUnitElement>(arg(2)), size, writable);
        if (status == noErr) {
            // Either output pointer may be null when the host wants only the other answer, and
            // neither is written on failure.
            if (auto* outSize = static_cast<UInt32*>(pointer(3))) *outSize = size;
            if (auto* outWritable = static_cast<Boolean*>(pointer(4))) *outWritable = writable;
        }
        return status;
    }
    case kAudioUnitGetPropertySelect: {
        auto* ioSize = static_cast<UInt32*>(pointer(4));
        // Unlike the info request, a read needs both the data pointer and the size, which carries
        // the capacity in and the written size out.
        if (pointer(3) == nullptr || ioSize == nullptr) return paramErr;
        return DispatchGetProperty(static_cast<AudioUnitPropertyID>(arg(0)),
                                   static_cast<AudioUnitScope>(arg(1)),
                                   static_cast<AudioUnitElement>(arg(2)), pointer(3), *ioSize);
    }
    case kAudioUnitSetPropertySelect:
        // The data pointer may be null here; the handling of each property decides what that
        // means.
        return DispatchSetProperty(static_cast<AudioUnitPropertyID>(arg(0)),
                                   static_cast<AudioUnitScope>(arg(1)),
                                   static_cast<AudioUnitElement>(arg(2)), pointer(3),
                                   static_cast<UInt32>(arg(4)));
    case kAudioUnitGetParameterSelect:
    // Both requests share the element and ID checks. Argument 3 differs: setting passes the value
    // itself, getting passes a pointer to receive it.
    case kAudioUnitSetParameterSelect: {
        const auto id = static_cast<AudioUnitParameterID>(arg(0));
        AUElement* element = GetElement(static_cast<AudioUnitScope>(arg(1)),
                                        static_cast<AudioUnitElement>(arg(2)));
        if (element == nullptr) return kAudioUnitErr_InvalidElement;
        if (!element->HasParameterID(id)) return kAudioUnitErr_InvalidParameter;
        if (params->what == kAudioUnitSetParameterSelect) {
            // The float travels as raw bits in an integer argument: 0.5 arrives as 0x3F000000. A
            // numeric cast would turn that into 1056964608.
            element->SetParameter(id, std::bit_cast<Float32>(static_cast<UInt32>(arg(3))));
            return noErr;
        }
        auto* outValue = static_cast<Float32*>(pointer(3));
        if (outValue == nullptr) return paramErr;
        *outValue = element->GetParameter(id);
        return noErr;
    }
    default:
        // Requests that are not specific to audio units go to the base class.
        return ComponentBase::ComponentEntryDispatch(params, this);
    }
}

OSStatus AUBase::DoInitialize() {
    // A repeated request succeeds without running Initialize again.
    if (mInitialized) return noErr;
    OSStatus status;
    try {
        status = Initialize();
    } catch (...) {
        // Initialize may have stopped halfway, so Cleanup has to cope with whatever was set up by
        // then. The rethrown exception becomes a status in ComponentEntryDispatch.
        Cleanup();
        throw;
    }
    if (status != noErr) {
        Cleanup();
        return status;
    }
    // Set last, so DoRender refuses to work until Initialize has fully succeeded.
    mInitialized = true;
    return noErr;
}

void AUBase::DoUninitialize() {
    // Cleanup is not run for a unit that never initialized or has already been uninitialized.
    if (!mInitialized) return;
    Cleanup();
    mInitialized = false;
}

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags* ioActionFlags,
                          const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                          UInt32 inNumberFrames, AudioBufferList* ioData) {
    if (ioActionFlags == nullptr || inTimeStamp == nullptr || ioData == nullptr) return paramErr;
    if (!mInitialized) return kAudioUnitErr_Uninitialized;
    if (inBusNumber != 0) return kAudioUnitErr_InvalidElement;
    // Validates the host's list against the output format, so Render can fill inNumberFrames
    // frames without checking the buffers again.
    if (!BufferListFitsFormat(*ioData, Output(0)->GetStreamFormat(), inNumberFrames)) return paramErr;
    return Render(*ioActionFlags, *inTimeStamp, inNumberFrames, *ioData);
}

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                         AudioUnitElement element, UInt32& outDataSize,
                                         Boolean& outWritable) {
    // Properties are read-only unless a case below says otherwise.
    outWritable = false;
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        ClassInfo state;
        // The size depends on the content, so the whole state is saved and encoded just to measure
        // it.
        const OSStatus status = SaveState(state);
        if (status != noErr) return status;
        outDataSize = static_cast<UInt32>(state.Encode().size());
        outWritable = true;
        return noErr;
    }
    case kAudioUnitProperty_ParameterList: {
        const AUElement* target = GetElement(scope, element);
        if (target == nullptr) return kAudioUnitErr_InvalidElement;
        // One 32-bit ID per parameter: a unit with two parameters answers 8 bytes.
        outDataSize = target->GetNumberOfParameters() * sizeof(AudioUnitParameterID);
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
        // The size is fixed, so scope and parameter ID are not looked at here; GetParameterInfo
        // judges them on the actual read.
        outDataSize = sizeof(AudioUnitParameterInfo);
        return noErr;
    case kAudioUnitProperty_ParameterValueStrings: {
        // The element argument carries the parameter ID for this property, as it does for the
        // parameter info.
        const OSStatus status = GetParameterValueStrings(scope, element, nullptr);
        if (status != noErr) return status;
        outDataSize = sizeof(CFArrayRef);
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat:
        if (scope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (GetElement(scope, element) == nullptr) return kAudioUnitErr_InvalidElement;
        outDataSize = sizeof(AudioStreamBasicDescription);
        outWritable = !mInitialized;
        return noErr;
    case kAudioUnitProperty_SampleRate:
        if (scope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (GetElement(scope, element) == nullptr) return kAudioUnitErr_InvalidElement;
        // Reported as read-only: the rate is part of the stream format and changes with it.
        outDataSize = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_TailTime:
        // A unit without a tail hides the property altogether. With one, the scope and size rules
        // are those of the latency, hence the fall-through.
        if (!SupportsTail()) return kAudioUnitErr_InvalidProperty;
        [[fallthrough]];
    case kAudioUnitProperty_Latency:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        outDataSize = sizeof(AURenderCallbackStruct);
        outWritable = true;
        return noErr;
    default:
        return GetPropertyInfo(id, scope, element, outDataSize, outWritable);
    }
}

OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, void* outData, UInt32& ioDataSize) {
    UInt32 size = 0;
    Boolean writable = false;
    // Besides giving the size, this validates scope and element, so the cases below can use
    // GetElement without a null test and cast it to AUIOElement.
    OSStatus status = DispatchGetPropertyInfo(id, scope, element, size, writable);
    if (status != noErr) return status;
    if (ioDataSize < size) return kAudioUnitErr_InvalidPropertyValue;
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        ClassInfo state;
        status = SaveState(state);
        if (status != noErr) return status;
        const ClassInfo::Bytes bytes = state.Encode();
        // The state is encoded anew here, so its size is compared again before the copy and does
        // not rest on the earlier measurement.
        if (bytes.size() > ioDataSize) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(outData, bytes.data(), bytes.size());
        size = static_cast<UInt32>(bytes.size());
        break;
    }
    case kAudioUnitProperty_ParameterList: {
        auto* ids = static_cast<AudioUnitParameterID*>(outData);
        // IDs are the indices from 0 up, matching the array UseIndexedParameters makes.
        for (AudioUnitParameterID k = 0; k < GetElement(scope, element)->GetNumberOfParameters(); ++k)
            WriteValue(ids + k, k);
        break;
    }
    case kAudioUnitProperty_ParameterInfo:
        // Straight into the caller's record: a refusal leaves what it already wrote.
        status = GetParameterInfo(scope, element, *static_cast<AudioUnitParameterInfo*>(outData));
        break;
    case kAudioUnitProperty_ParameterValueStrings:
        status = GetParameterValueStrings(scope, element, static_cast<CFArrayRef*>(outData));
        break;
    case kAudioUnitProperty_StreamFormat:
        WriteValue(outData, static_cast<AUIOElement*>(GetElement(scope, element))->GetStreamFormat());
        break;
    case kAudioUnitProperty_SampleRate:
        WriteValue(outData,
                   static_cast<AUIOElement*>(GetElement(scope, element))->GetStreamFormat().mSampleRate);
        break;
    case kAudioUnitProperty_TailTime:
        WriteValue(outData, GetTailTime());
        break;
    case kAudioUnitProperty_Latency:
        WriteValue(outData, GetLatency());
        break;
    case kAudioUnitProperty_SetRenderCallback:
        WriteValue(outData, mInputCallback);
        break;
    default:
        status = GetProperty(id, scope, element, outData);
        break;
    }
    // Tells the caller how much was written: a 64-byte buffer offered for the latency comes back
    // as 8. On failure the caller's size stays as it was.
    if (status == noErr) ioDataSize = size;
    return status;
}

OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, const void* inData,
                                     UInt32 inDataSize) {
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (inData == nullptr) return paramErr;
        // Decode gives no state for bytes it cannot read, and those are refused before any
        // parameter is touched.
        const auto state = ClassInfo::Decode(static_cast<const std::uint8_t*>(inData), inDataSize);
        if (!state) return kAudioUnitErr_InvalidPropertyValue;
        return RestoreState(*state);
    }
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription format;
        if (!ReadValue(inData, inDataSize, format)) return kAudioUnitErr_InvalidPropertyValue;
        return ChangeStreamFormat(scope, element, format);
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        AURenderCallbackStruct callback;
        if (!ReadValue(inData, inDataSize, callback)) return kAudioUnitErr_InvalidPropertyValue;
        // The record is replaced as a whole, function and context together, and PullInput uses it
        // from its next call on.
        mInputCallback = callback;
        return noErr;
    }
    case kAudioUnitProperty_ParameterList:
    case kAudioUnitProperty_ParameterInfo:
    case kAudioUnitProperty_ParameterValueStrings:
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_TailTime:
    case kAudioUnitProperty_Latency:
        // These properties exist but cannot be set. Listing them gives the host that answer and
        // keeps them from reaching the SetProperty hook.
        return kAudioUnitErr_PropertyNotWritable;
    default:
        return SetProperty(id, scope, element, inData, inDataSize);
    }
}
