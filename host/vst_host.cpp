/*
 * Opens a VST 2.4 effect and carries each later call to it. VstLibrary::load turns a path into a
 * module and its entry; VstPlugin::open calls that entry with hostCallback, checks the returned
 * record and takes charge of it before sending effOpen. After that, requests go through dispatch,
 * while parameters and audio use the record's own function pointers. The record's `user` field
 * links the effect back to its VstPlugin, whose stored sample rate and block size hostCallback
 * reports. Each VstPlugin holds a share in its library, so the code stays loaded until the effect
 * has closed.
 */
#include "vst_host.h"

#include <cstring>
#include <utility>

#include "loaded_module.h"

namespace pellucine::host {

namespace {

VstEntry asEntry(void* symbol) { return reinterpret_cast<VstEntry>(symbol); }

// At most `limit` characters and a terminating zero.
void copyText(char* buffer, const char* text, std::size_t limit) {
    // strncpy writes no terminator when the text fills the limit, so the next line sets one. The
    // buffer therefore needs room for limit + 1 characters.
    std::strncpy(buffer, text, limit);
    buffer[limit] = '\0';
}

}  // namespace

std::shared_ptr<VstLibrary> VstLibrary::load(const std::string& path) {
    std::string error;
    void* module = openModule(path, error);
    if (!module)
        throw VstLoadError(VstLoadError::Kind::CannotLoad, "cannot load " + path + ": " + error);
    VstEntry entry = asEntry(findSymbol(module, "VSTPluginMain"));
    if (!entry) entry = asEntry(findSymbol(module, "main"));
    if (!entry) {
        // No VstLibrary owns the module yet, so it has to be closed by hand before the throw.
        closeModule(module);
        throw VstLoadError(VstLoadError::Kind::NoEntry,
                           path + " has no VSTPluginMain or main export: not a VST 2.4 plug-in");
    }
    return std::shared_ptr<VstLibrary>(new VstLibrary(path, module, entry));
}

VstLibrary::~VstLibrary() { closeModule(module_); }

VstEntry VstLibrary::exported(const char* name) const { return asEntry(findSymbol(module_, name)); }

// The effect can call this from inside its entry, before `user` is set. With no plug-in to ask,
// the sample rate and block size answer 0, while the version and the strings need no instance.
VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr,
                                   float) {
    // The effect's `user` field leads back to its VstPlugin once open.
    const auto* plugin = effect ? static_cast<const VstPlugin*>(effect->user) : nullptr;
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetSampleRate:
        // The answer is an integer, so a fractional rate loses its fraction: 22050.5 is reported
        // as 22050.
        return plugin ? static_cast<VstIntPtr>(plugin->sampleRate()) : 0;
    case audioMasterGetBlockSize:
        return plugin ? plugin->blockSize() : 0;
    case audioMasterGetVendorString:
        copyText(static_cast<char*>(ptr), "marrowlark", kVstMaxVendorStrLen);
        return 1;
    case audioMasterGetProductString:
        copyText(static_cast<char*>(ptr), "Pellucine host", kVstMaxProductStrLen);
        return 1;
    default:
        return 0;
    }
}

std::unique_ptr<VstPlugin> VstPlugin::open(const std::string& path) {
    return open(VstLibrary::load(path));
}

std::unique_ptr<VstPlugin> VstPlugin::open(std::shared_ptr<VstLibrary> library) {
    AEffect* effect = library->entry()(hostCallback);
    if (!effect)
        throw VstLoadError(VstLoadError::Kind::EntryNull,
                           "the entry of " + library->path() + " returned no effect");
    // Checked before a VstPlugin exists, because its constructor writes into the record and its
    // destructor calls through it.
    if (effect->magic != kEffectMagic)
        throw VstLoadError(VstLoadError::Kind::BadMagic,
                           library->path() + " is not a VST 2.4 effect (bad magic)");
    std::unique_ptr<VstPlugin> plugin(new VstPlugin(std::move(library), effect));
    // Sent only after the constructor has set `user`, so a callback made during effOpen already
    // finds the defaults, 44100 Hz and 1024 frames.
    plugin->dispatch(effOpen);
    return plugin;
}

VstPlugin::VstPlugin(std::shared_ptr<VstLibrary> library, AEffect* effect)
    : library_(std::move(library)), effect_(effect) {
    effect_->user = this;
}

VstPlugin::~VstPlugin() {
    // An effect is switched off before it is closed. library_ is released only after this body
    // ends, so the effect's code is still loaded while effClose runs.
    if (resumed_) suspend();
    dispatch(effClose);  // the effect deletes itself
}

VstIntPtr VstPlugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt) const {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string VstPlugin::text(VstInt32 opcode, VstInt32 index, std::size_t limit) const {
    // Generous room: some effects write past the interface's limits.
    std::vector<char> buffer(limit + 256, '\0');
    // The buffer starts zeroed, so an effect that writes nothing gives an empty string. With a
    // limit of 8 it holds 264 bytes, and up to 263 characters come back uncut.
    dispatch(opcode, index, 0, buffer.data());
    buffer.back() = '\0';
    return std::string(buffer.data());
}

std::string VstPlugin::effectName() const { return text(effGetEffectName, 0, kVstMaxEffectNameLen); }
std::string VstPlugin::vendorString() const { return text(effGetVendorString, 0, kVstMaxVendorStrLen); }
std::string VstPlugin::productString() const {
    return text(effGetProductString, 0, kVstMaxProductStrLen);
}
VstInt32 VstPlugin::vendorVersion() const {
    return static_cast<VstInt32>(dispatch(effGetVendorVersion));
}
VstInt32 VstPlugin::category() const { return static_cast<VstInt32>(dispatch(effGetPlugCategory)); }
VstInt32 VstPlugin::vstVersion() const { return static_cast<VstInt32>(dispatch(effGetVstVersion)); }

VstInt32 VstPlugin::canDo(const std::string& capability) const {
    // The dispatcher takes a mutable pointer, so the effect gets a terminated copy and not the
    // caller's string.
    std::vector<char> text(capability.begin(), capability.end());
    text.push_back('\0');
    return static_cast<VstInt32>(dispatch(effCanDo, 0, 0, text.data()));
}

float VstPlugin::parameter(VstInt32 index) const { return effect_->getParameter(effect_, index); }
void VstPlugin::setParameter(VstInt32 index, float value) {
    effect_->setParameter(effect_, index, value);
}
std::string VstPlugin::parameterName(VstInt32 index) const {
    return text(effGetParamName, index, kVstMaxParamStrLen);
}
std::string VstPlugin::parameterLabel(VstInt32 index) const {
    return text(effGetParamLabel, index, kVstMaxParamStrLen);
}
std::string VstPlugin::parameterDisplay(VstInt32 index) const {
    return text(effGetParamDisplay, index, kVstMaxParamStrLen);
}
std::string VstPlugin::programName() const { return text(effGetProgramName, 0, kVstMaxProgNameLen); }

std::vector<std::uint8_t> VstPlugin::chunk(bool program) const {
    void* data = nullptr;
    // The effect points `data` at its own memory and returns the size. The bytes are copied out
    // below, so the result does not depend on how long the effect keeps them.
    const VstIntPtr size = dispatch(effGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

VstIntPtr VstPlugin::setChunk(const void* data, VstInt32 size, bool program) {
    return dispatch(effSetChunk, program ? 1 : 0, size, const_cast<void*>(data));
}

void VstPlugin::setSampleRate(float sampleRate) {
    // Stored before the dispatch, so an effect that asks hostCallback for the rate while handling
    // the change gets the new one.
    sampleRate_ = sampleRate;
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
}

void VstPlugin::setBlockSize(VstInt32 blockSize) {
    // Stored first for the same reason as the sample rate.
    blockSize_ = blockSize;
    dispatch(effSetBlockSize, 0, blockSize);
}

void VstPlugin::resume() {
    dispatch(effMainsChanged, 0, 1);
    resumed_ = true;
}

void VstPlugin::suspend() {
    dispatch(effMainsChanged, 0, 0);
    resumed_ = false;
}

void VstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    effect_->processReplacing(effect_, inputs, outputs, sampleFrames);
}

void VstPlugin::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    effect_->processDoubleReplacing(effect_, inputs, outputs, sampleFrames);
}

}  // namespace pellucine::host
