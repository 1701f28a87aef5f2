/*
 * Joins the VST 2.4 calls of a host to the stereo dust core. The two controls are atomics:
 * setParameter and setChunk store them, each audio block loads them and passes them to
 * processStereoBlock with the core's running state, and getChunk encodes them for the host to
 * save. The float and double paths share that one running state. createEffectInstance makes the
 * object and turns a failure into null.
 */
#include "pellucine.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "core/float_mode.h"
#include "shell/identity.h"
#include "shell/parameters.h"

namespace {

// The controls publish no other data, so no ordering between threads is needed. A block may see a
// new Dust beside the old Dry/Wet.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

}  // namespace

Pellucine::Pellucine(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, kNumParameters),
      dust(pellucine::shell::kParameters[kParamDust].defaultValue),
      dryWet(pellucine::shell::kParameters[kParamDryWet].defaultValue) {
    pellucine::resetStereoDust(stereo);
    canDoSet.insert("plugAsChannelInsert");
    canDoSet.insert("plugAsSend");
    canDoSet.insert("x2in2out");
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(pellucine::identity::kVstUniqueId);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    // Tells the host to save through getChunk and setChunk; the renderer's requireChunks tests the
    // same flag.
    programsAreChunks(true);
    copyWithLimit(programName, "Default", kVstMaxProgNameLen);
}

Pellucine::~Pellucine() = default;

// The host may leave any floating-point mode set; the core needs the default.
void Pellucine::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    // A named local, so it lives to the end of the block; a nameless temporary would be gone
    // before the core runs.
    pellucine::DefaultFloatMode floatMode;
    pellucine::processStereoBlock(stereo, inputs, outputs, sampleFrames, dust.load(kRelaxed),
                                  dryWet.load(kRelaxed));
}

void Pellucine::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    pellucine::DefaultFloatMode floatMode;
    pellucine::processStereoBlock(stereo, inputs, outputs, sampleFrames, dust.load(kRelaxed),
                                  dryWet.load(kRelaxed));
}

void Pellucine::setParameter(VstInt32 index, float value) {
    if (index == kParamDust) dust.store(value, kRelaxed);
    if (index == kParamDryWet) dryWet.store(value, kRelaxed);
}

// An unknown index answers 0, and setParameter ignores it.
float Pellucine::getParameter(VstInt32 index) {
    if (index == kParamDust) return dust.load(kRelaxed);
    if (index == kParamDryWet) return dryWet.load(kRelaxed);
    return 0.0f;
}

void Pellucine::setProgramName(char* name) {
    copyWithLimit(programName, name, kVstMaxProgNameLen);
}

void Pellucine::getProgramName(char* name) {
    copyWithLimit(name, programName, kVstMaxProgNameLen);
}

void Pellucine::getParameterLabel(VstInt32 index, char* label) {
    if (index == kParamDust || index == kParamDryWet) copyWithLimit(label, "", kVstMaxParamStrLen);
}

void Pellucine::getParameterDisplay(VstInt32 index, char* text) {
    if (index != kParamDust && index != kParamDryWet) return;
    // One char more than the limit, for the terminating null.
    char display[kVstMaxParamStrLen + 1];
    pellucine::shell::writeDisplayText(getParameter(index), display, kVstMaxParamStrLen);
    copyWithLimit(text, display, kVstMaxParamStrLen);
}

void Pellucine::getParameterName(VstInt32 index, char* text) {
    if (const auto* parameter = pellucine::shell::findParameter(index))
        copyWithLimit(text, parameter->name, kVstMaxParamStrLen);
}

// The host gives no block back, so each request frees the one handed out before.
VstInt32 Pellucine::getChunk(void** data, bool) {
    using pellucine::shell::kStateSize;
    // The nothrow form gives null instead of an exception when memory runs out; the host then gets
    // a null pointer and size 0. The new block is made before reset frees the old one.
    chunkBlock.reset(new (std::nothrow) unsigned char[kStateSize]());
    *data = chunkBlock.get();
    if (!chunkBlock) return 0;
    pellucine::shell::encodeState({dust.load(kRelaxed), dryWet.load(kRelaxed)}, chunkBlock.get());
    return kStateSize;
}

// Reads no byte beyond byteSize: 4 to 7 bytes restore Dust only. A NaN is
// stored as it stands, as the chunks saved so far expect.
VstInt32 Pellucine::setChunk(void* data, VstInt32 byteSize, bool) {
    using pellucine::shell::clampToUnit;
    using pellucine::shell::decodeStateValue;
    // One value takes 4 bytes, so anything shorter, a negative size included, changes nothing.
    if (data == nullptr || byteSize < 4) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    dust.store(clampToUnit(decodeStateValue(bytes)), kRelaxed);
    // Dry/Wet starts at byte 4 and needs the full state: of 6 bytes, the first four set Dust and
    // the other two stay unread.
    if (byteSize >= static_cast<VstInt32>(pellucine::shell::kStateSize))
        dryWet.store(clampToUnit(decodeStateValue(bytes + 4)), kRelaxed);
    return 0;
}

bool Pellucine::getEffectName(char* name) {
    copyWithLimit(name, pellucine::identity::kName, kVstMaxEffectNameLen);
    return true;
}

bool Pellucine::getVendorString(char* text) {
    copyWithLimit(text, pellucine::identity::kVendor, kVstMaxVendorStrLen);
    return true;
}

bool Pellucine::getProductString(char* text) {
    copyWithLimit(text, pellucine::identity::kProduct, kVstMaxProductStrLen);
    return true;
}

VstInt32 Pellucine::getVendorVersion() { return pellucine::identity::kVstVendorVersion; }

VstInt32 Pellucine::canDo(char* text) {
    // In VST 2.4, 1 means yes and -1 a definite no, where 0 would mean not known.
    return canDoSet.find(std::string_view(text)) != canDoSet.end() ? 1 : -1;
}

VstPlugCategory Pellucine::getPlugCategory() { return kPlugCategEffect; }

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    // No failure may reach the host: a set that cannot be filled counts as no memory.
    try {
        return new Pellucine(audioMaster);
    } catch (...) {
        return nullptr;
    }
}
