// A small stand-in for the Core Audio, Component Manager and CoreFoundation
// declarations that an Audio Unit effect and its host use. On macOS the real
// frameworks take this layer's place; here it lets the effect build as a plain
// shared object that a host drives through one exported entry.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Basic types -----------------------------------------------------------

using UInt8 = std::uint8_t;
using SInt16 = std::int16_t;
using UInt16 = std::uint16_t;
using SInt32 = std::int32_t;
using UInt32 = std::uint32_t;
using SInt64 = std::int64_t;
using UInt64 = std::uint64_t;
using Float32 = float;
using Float64 = double;
using Boolean = unsigned char;
using OSStatus = SInt32;
using OSErr = SInt16;
using OSType = UInt32;
using ComponentResult = SInt32;
using CFIndex = long;

// A four-character code written as in the source, e.g. FourCharCode("aufx").
constexpr OSType FourCharCode(const char (&code)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

// ---- Status codes ----------------------------------------------------------

enum : OSStatus {
    noErr = 0,
    paramErr = -50,
    memFullErr = -108,
    badComponentInstance = static_cast<OSStatus>(0x80008001u),
    badComponentSelector = static_cast<OSStatus>(0x80008002u),
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_Initialized = -10849,
};

// ---- CoreFoundation strings ------------------------------------------------

struct CFStringConstant {
    const char* utf8;
};
using CFStringRef = const CFStringConstant*;
struct CFArrayOpaque;
using CFArrayRef = const CFArrayOpaque*;
using CFStringEncoding = UInt32;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// A constant string that lives for the whole process and is never released.
#define CFSTR(text) \
    ([]() -> CFStringRef { static const CFStringConstant constant{text}; return &constant; }())

// Writes the string NUL-terminated into buffer; false (and nothing written)
// when it does not fit in bufferSize bytes or the encoding is not UTF-8.
// [any-thread]
bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                        CFStringEncoding encoding);

// ---- Audio Unit scopes, properties, parameters -----------------------------

using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitPropertyID = UInt32;
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;
using AudioUnitParameterUnit = UInt32;
using AudioUnitParameterOptions = UInt32;
using AudioUnitRenderActionFlags = UInt32;

enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
};

enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_SetRenderCallback = 23,
};

enum : AudioUnitParameterUnit { kAudioUnitParameterUnit_Generic = 0 };

enum : AudioUnitParameterOptions {
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

struct AudioUnitParameterInfo {
    char name[52];
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions flags;
};

// ---- Stream formats and render buffers -------------------------------------

enum : UInt32 {
    kAudioFormatLinearPCM = FourCharCode("lpcm"),
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
};

struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;  // of one buffer: one sample if non-interleaved, one frame otherwise
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

// The float32 format of `channels` channels, interleaved or not.
inline AudioStreamBasicDescription CanonicalStreamFormat(Float64 sampleRate, UInt32 channels,
                                                         bool interleaved) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                          (interleaved ? 0u : static_cast<UInt32>(kAudioFormatFlagIsNonInterleaved));
    format.mBytesPerFrame = interleaved ? 4 * channels : 4;
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

// One buffer of samples; mNumberChannels of them are interleaved in it.
struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

// Non-interleaved audio has one buffer per channel; interleaved audio one
// buffer holding every channel. This layer carries at most kMaxAudioBuffers.
inline constexpr UInt32 kMaxAudioBuffers = 16;
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[kMaxAudioBuffers];
};

struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt32 mFlags;
};

enum : AudioUnitRenderActionFlags { kAudioUnitRenderAction_OutputIsSilence = 1u << 4 };

// Supplies the unit's input; may fill ioData's buffers or point them at its own.
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                      UInt32 inNumberFrames, AudioBufferList* ioData);
struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};

// ---- Component Manager -----------------------------------------------------

struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

// The host's record of one open instance: what it opened, and the storage
// that the component registers on open and receives with every later request.
struct ComponentInstanceRecord {
    ComponentDescription description;
    void* storage;
};
using ComponentInstance = ComponentInstanceRecord*;

// The request record. params[k] is the k-th argument of the request, in the
// order listed with each selector below; paramSize counts the bytes used.
inline constexpr int kComponentMaxParams = 8;
struct ComponentParameters {
    UInt8 flags;
    UInt8 paramSize;
    SInt16 what;
    std::uintptr_t params[kComponentMaxParams];
};

enum : SInt16 {
    kComponentOpenSelect = -1,     // ComponentInstance
    kComponentCloseSelect = -2,    // ComponentInstance
    kComponentVersionSelect = -4,  // none
    kAudioUnitInitializeSelect = 1,      // none
    kAudioUnitUninitializeSelect = 2,    // none
    kAudioUnitGetPropertyInfoSelect = 3, // ID, scope, element, UInt32* size, Boolean* writable
    kAudioUnitGetPropertySelect = 4,     // ID, scope, element, void* data, UInt32* ioSize
    kAudioUnitSetPropertySelect = 5,     // ID, scope, element, const void* data, UInt32 size
    kAudioUnitGetParameterSelect = 6,    // ID, scope, element, Float32* value
    kAudioUnitSetParameterSelect = 7,    // ID, scope, element, Float32 bits, UInt32 offset
    kAudioUnitResetSelect = 9,           // scope, element
    kAudioUnitRenderSelect = 14,         // flags*, AudioTimeStamp*, bus, frames, AudioBufferList*
};

// The signature of a component's exported entry.
using ComponentRoutine = OSStatus (*)(ComponentParameters* params, void* storage);

// Registers the object that later requests of this instance receive.
// [main-thread, during open]
void SetComponentInstanceStorage(ComponentInstance instance, void* storage);
