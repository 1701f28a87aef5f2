// A small VST 2.4 host: loads a plug-in binary through its exported entry
// (dlopen on Linux, LoadLibrary on Windows), hands it a host callback and wraps
// the calls of the effect record. It serves the tests and the renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"

namespace pellucine::host {

using VstEntry = AEffect*(VSTCALLBACK*)(audioMasterCallback);

// Why a plug-in could not be opened; what() holds a message for people.
class VstLoadError : public std::runtime_error {
public:
    enum class Kind {
        CannotLoad,    // the loader refused the file
        NoEntry,       // neither VSTPluginMain nor main is exported
        EntryNull,     // the entry returned no effect
        BadMagic,      // the record is not a VST 2.4 effect's
    };
    VstLoadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A loaded plug-in binary. Keeps it loaded while any instance made from it
// lives. [main-thread]
class VstLibrary {
public:
    // Throws VstLoadError (CannotLoad or NoEntry).
    static std::shared_ptr<VstLibrary> load(const std::string& path);
    ~VstLibrary();
    VstLibrary(const VstLibrary&) = delete;
    VstLibrary& operator=(const VstLibrary&) = delete;

    const std::string& path() const { return path_; }
    // VSTPluginMain, or main when only that is exported.
    VstEntry entry() const { return entry_; }
    // The export of that name as an entry, or null.
    VstEntry exported(const char* name) const;

private:
    VstLibrary(std::string path, void* module, VstEntry entry)
        : path_(std::move(path)), module_(module), entry_(entry) {}
    std::string path_;
    void* module_;
    VstEntry entry_;
};

// The host callback every VstPlugin gives its effect: answers audioMasterVersion
// with 2400, the sample rate and block size it was given, and 0 to the rest.
// [any-thread]: the effect may call it from the audio thread.
VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                   VstIntPtr value, void* ptr, float opt);

// One open effect instance. The destructor suspends it if resumed, sends
// effClose and lets go of the library.
class VstPlugin {
public:
    // Loads the binary, calls its entry with hostCallback and sends effOpen.
    // Throws VstLoadError.
    static std::unique_ptr<VstPlugin> open(const std::string& path);
    static std::unique_ptr<VstPlugin> open(std::shared_ptr<VstLibrary> library);
    ~VstPlugin();
    VstPlugin(const VstPlugin&) = delete;
    VstPlugin& operator=(const VstPlugin&) = delete;

    AEffect& record() const { return *effect_; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) const;

    // Identity.
    VstInt32 uniqueId() const { return effect_->uniqueID; }
    VstInt32 numInputs() const { return effect_->numInputs; }
    VstInt32 numOutputs() const { return effect_->numOutputs; }
    VstInt32 numParameters() const { return effect_->numParams; }
    VstInt32 numPrograms() const { return effect_->numPrograms; }
    bool hasFlag(VstInt32 flag) const { return (effect_->flags & flag) != 0; }
    std::string effectName() const;
    std::string vendorString() const;
    std::string productString() const;
    VstInt32 vendorVersion() const;
    VstInt32 category() const;
    VstInt32 vstVersion() const;
    // 1 yes, -1 no, 0 don't know.
    VstInt32 canDo(const std::string& capability) const;

    // Parameters.
    float parameter(VstInt32 index) const;
    void setParameter(VstInt32 index, float value);
    std::string parameterName(VstInt32 index) const;
    std::string parameterLabel(VstInt32 index) const;
    std::string parameterDisplay(VstInt32 index) const;

    // The current program's name, whole even past the interface's limit.
    std::string programName() const;

    // State: the bank chunk, or the program chunk when `program`; empty when
    // the effect hands out none. setChunk returns the effect's answer.
    std::vector<std::uint8_t> chunk(bool program = false) const;
    VstIntPtr setChunk(const void* data, VstInt32 size, bool program = false);

    // Set-up and activation.
    void setSampleRate(float sampleRate);
    void setBlockSize(VstInt32 blockSize);
    float sampleRate() const { return sampleRate_; }
    VstInt32 blockSize() const { return blockSize_; }
    void resume();
    void suspend();
    bool resumed() const { return resumed_; }

    // Audio. [audio-thread] Buffers as the record's functions take them.
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames);
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

private:
    VstPlugin(std::shared_ptr<VstLibrary> library, AEffect* effect);
    std::string text(VstInt32 opcode, VstInt32 index, std::size_t limit) const;

    std::shared_ptr<VstLibrary> library_;
    AEffect* effect_;
    float sampleRate_ = 44100.0f;
    VstInt32 blockSize_ = 1024;
    bool resumed_ = false;
};

}  // namespace pellucine::host
