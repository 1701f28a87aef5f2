/*
 * Carries the dust filter into an Audio Unit host. The constructor builds the global scope and
 * fills both parameters with their table defaults; a successful Initialize then resets every
 * kernel, which must happen before rendering because a kernel's state is undefined until its first
 * Reset. During a render each kernel reads the two parameters and hands its channel state and sign
 * flip to the shared block routine. Property queries pass straight to the base class.
 */
#include "Pellucine.h"

#include "core/channel_block.h"
#include "core/float_mode.h"

CFStringRef Pellucine::kParameterOneName = CFSTR("Dust");
CFStringRef Pellucine::kParameterTwoName = CFSTR("Dry/Wet");

// CreateElements has to run before Globals(), since the global element that holds the parameters
// does not exist until then. The `true` tells the base class that the effect may work in place, so
// a kernel's source and destination can be the same buffer.
Pellucine::Pellucine(ComponentInstance inComponentInstance) : AUEffectBase(inComponentInstance, true) {
    CreateElements();
    Globals()->UseIndexedParameters(pellucine::shell::kNumParameters);
    for (const auto& parameter : pellucine::shell::kParameters)
        SetParameter(parameter.id, parameter.defaultValue);
}

ComponentResult Pellucine::Initialize() {
    const ComponentResult result = AUEffectBase::Initialize();
    if (result == noErr) Reset(kAudioUnitScope_Global, 0);  // every kernel cleared and seeded
    return result;
}

ComponentResult Pellucine::GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                           AudioUnitElement inElement, UInt32& outDataSize,
                                           Boolean& outWritable) {
    return AUEffectBase::GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
}

ComponentResult Pellucine::GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                       AudioUnitElement inElement, void* outData) {
    return AUEffectBase::GetProperty(inID, inScope, inElement, outData);
}

ComponentResult Pellucine::GetParameterInfo(AudioUnitScope inScope,
                                            AudioUnitParameterID inParameterID,
                                            AudioUnitParameterInfo& outParameterInfo) {
    // Set before any test, so refusals leave these flags too.
    outParameterInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidParameter;

    // The lookup refuses ids that are not in the table, so the name choice below sees known ids
    // alone. Any known id other than kParamDust gets the Dry/Wet name; a new table entry therefore
    // needs its own case here.
    const auto* parameter = pellucine::shell::findParameter(static_cast<int>(inParameterID));
    if (parameter == nullptr) return kAudioUnitErr_InvalidParameter;
    const CFStringRef name = inParameterID == kParamDust ? kParameterOneName : kParameterTwoName;
    // A constant name: the host must not release it.
    outParameterInfo.cfNameString = name;
    outParameterInfo.flags |= kAudioUnitParameterFlag_HasCFNameString;
    // The plain C buffer is filled as well, for hosts that do not read cfNameString.
    CFStringGetCString(name, outParameterInfo.name, sizeof outParameterInfo.name,
                       kCFStringEncodingUTF8);
    outParameterInfo.unit = kAudioUnitParameterUnit_Generic;
    outParameterInfo.minValue = parameter->minimum;
    outParameterInfo.maxValue = parameter->maximum;
    outParameterInfo.defaultValue = parameter->defaultValue;
    return noErr;
}

ComponentResult Pellucine::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID,
                                                    CFArrayRef*) {
    return kAudioUnitErr_InvalidProperty;  // the generic unit: the host formats the values
}

// The sign flip belongs to the channel's running state: processChannelBlock receives both and
// carries them from one call to the next, so they are restarted together.
void Pellucine::PellucineKernel::Reset() {
    pellucine::resetDustChannel(mChannel);
    mSignFlip = false;
}

void Pellucine::PellucineKernel::Process(const Float32* inSourceP, Float32* inDestP,
                                         UInt32 inFramesToProcess, UInt32 inNumChannels,
                                         bool& /*ioSilence: left as it comes*/) {
    // Both values are read once per call and hold for all its frames; a parameter change is heard
    // from the next call on.
    const Float32 dust = GetParameter(kParamDust);
    const Float32 dryWet = GetParameter(kParamDryWet);
    const pellucine::DefaultFloatMode floatMode;  // the host's mode returns on exit
    pellucine::processChannelBlock(mChannel, mSignFlip, inSourceP, inDestP, inFramesToProcess,
                                   inNumChannels, dust, dryWet);
}

// The component's only export. [as the request's own note says]
extern "C" __attribute__((visibility("default"))) OSStatus PellucineEntry(ComponentParameters* params,
                                                                          Pellucine* object) {
    return ComponentEntryPoint<Pellucine>::Dispatch(params, object);
}
