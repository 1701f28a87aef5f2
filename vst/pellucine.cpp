#include "pellucine.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "core/float_mode.h"

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Chunk values are little-endian 32-bit patterns, whatever the build.
void storeLittleEndian(unsigned char* bytes, float value) {
    std::uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(pattern >> (8 * i));
}

float loadLittleEndian(const unsigned char* bytes) {
    std::uint32_t pattern = 0;
    for (int i = 0; i < 4; ++i) pattern |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

// Into 0..1; anything else (NaN, -0.0 included) is kept bit for bit.
float clampToUnit(float value) {
    if (value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

}  // namespace

Pellucine::Pellucine(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, kNumParameters), dust(0.0f), dryWet(1.0f) {
    pellucine::resetStereoDust(stereo);
    canDoSet.insert("plugAsChannelInsert");
    canDoSet.insert("plugAsSend");
    canDoSet.insert("x2in2out");
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(fourCharCode('p', 'l', 'c', 'n'));
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
    copyWithLimit(programName, "Default", kVstMaxProgNameLen);
}

Pellucine::~Pellucine() = default;

// The host may leave any floating-point mode set; the core needs the default.
void Pellucine::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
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
    if (index == kParamDust || index == kParamDryWet)
        float2string(getParameter(index), text, kVstMaxParamStrLen);
}

void Pellucine::getParameterName(VstInt32 index, char* text) {
    if (index == kParamDust) copyWithLimit(text, "Dust", kVstMaxParamStrLen);
    if (index == kParamDryWet) copyWithLimit(text, "Dry/Wet", kVstMaxParamStrLen);
}

// The host gives no block back, so each request frees the one handed out before.
VstInt32 Pellucine::getChunk(void** data, bool) {
    chunkBlock.reset(new (std::nothrow) unsigned char[kChunkSize]());
    *data = chunkBlock.get();
    if (!chunkBlock) return 0;
    storeLittleEndian(&chunkBlock[0], dust.load(kRelaxed));
    storeLittleEndian(&chunkBlock[4], dryWet.load(kRelaxed));
    return kChunkSize;
}

// Reads no byte beyond byteSize: 4 to 7 bytes restore Dust only.
VstInt32 Pellucine::setChunk(void* data, VstInt32 byteSize, bool) {
    if (data == nullptr || byteSize < 4) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    dust.store(clampToUnit(loadLittleEndian(bytes)), kRelaxed);
    if (byteSize >= kChunkSize) dryWet.store(clampToUnit(loadLittleEndian(bytes + 4)), kRelaxed);
    return 0;
}

bool Pellucine::getEffectName(char* name) {
    copyWithLimit(name, "Pellucine", kVstMaxEffectNameLen);
    return true;
}

bool Pellucine::getVendorString(char* text) {
    copyWithLimit(text, "marrowlark", kVstMaxVendorStrLen);
    return true;
}

bool Pellucine::getProductString(char* text) {
    copyWithLimit(text, "marrowlark Pellucine", kVstMaxProductStrLen);
    return true;
}

VstInt32 Pellucine::getVendorVersion() { return 1000; }

VstInt32 Pellucine::canDo(char* text) {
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
