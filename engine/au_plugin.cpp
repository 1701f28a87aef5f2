// The Audio Unit shell hosted as a host does: open, state and parameters,
// stream formats for the file's channels, initialize (which seeds the
// kernels), render slices, uninitialize, close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "au/pellucine_component.h"
#include "engine/failure.h"
#include "host/au_host.h"
#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"
#include "shell/identity.h"

namespace pellucine::engine {
namespace {

// The properties a host asks about, and the scope each lives in.
struct PropertyName {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    const char* name;
};
// describe() queries each entry in this order and lists the names of those the unit accepts in the
// given scope.
const PropertyName kProperties[]{
    {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, "ClassInfo"},
    {kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, "SampleRate"},
    {kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, "ParameterList"},
    {kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, "ParameterInfo"},
    {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, "StreamFormat"},
    {kAudioUnitProperty_Latency, kAudioUnitScope_Global, "Latency"},
    {kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, "ParameterValueStrings"},
    {kAudioUnitProperty_TailTime, kAudioUnitScope_Global, "TailTime"},
    {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, "BypassEffect"},
    {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, "SetRenderCallback"},
};

// The component version's layout: major in the upper 16 bits, then minor
// and revision in a byte each.
std::string versionText(OSStatus version) {
    // Made unsigned first, so that the shift brings in zeros even when the top bit is set.
    // 0x00010203 becomes "1.2.3".
    const auto v = static_cast<std::uint32_t>(version);
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
}

std::string fourCharacters(OSType code) {
    std::string text;
    // Takes the highest byte first, so the code 0x61756678 reads "aufx".
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xff);
    return text;
}

// The shortest text that reads back as the same float.
std::string numberText(float value) {
    char text[32];
    for (int digits = 1;; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        // Nine significant digits bring back any finite float, so the loop ends there at the
        // latest, for NaN too, which never compares equal. 0.1f already stops at one digit with
        // "0.1".
        if (digits == 9 || std::strtof(text, nullptr) == value) return text;
    }
}

// Drives one Audio Unit instance through the HostedPlugin calls. Callers name parameters by index,
// which parameterIds_ maps to the unit's own ids. activate() must come before process(), since it
// sets the format and the channel count that rendering uses.
class AuPlugin final : public HostedPlugin {
public:
    AuPlugin(const std::string& path, std::optional<unsigned> seed) : path_(path) {
        std::string error;
        library_ = host::AuLibrary::load(path, "PellucineEntry", &error);
        if (!library_) throw failure(about(path, "not an Audio Unit shell: " + error));
        // Comes before the instance is opened, and so well before initialize, where the kernels
        // take their seeds.
        seedRandom(seed);
        check(host::AuInstance::open(*library_, kPellucineComponentDescription, instance_), "open");
        UInt32 size = 0;
        bool writable = false;
        // The list is fetched in two steps: this call gives its size in bytes, the next one fills
        // the array.
        check(instance_->getPropertyInfo(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, size,
                                         writable),
              "list its parameters");
        // Bytes to entries: with 4-byte ids, a size of 8 makes room for two.
        parameterIds_.resize(size / sizeof(AudioUnitParameterID));
        check(instance_->getProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                     parameterIds_.data(), size),
              "list its parameters");
    }

    ~AuPlugin() override {
        // Still set when the plug-in is dropped without deactivate(), for instance after a failed
        // render. The status is ignored, because a destructor must not throw.
        if (initialized_) instance_->uninitialize();
        instance_.reset();  // closes it
    }

    PluginDescription describe() override {
        PluginDescription d;
        // What the component's registration names, as a host lists it.
        d.name = identity::kName;
        d.vendor = identity::kVendor;
        const OSStatus version = instance_->version();
        d.version = versionText(version);
        d.ids["type"] = fourCharacters(kPellucineComponentDescription.componentType);
        d.ids["subtype"] = fourCharacters(kPellucineComponentDescription.componentSubType);
        d.ids["manufacturer"] = fourCharacters(kPellucineComponentDescription.componentManufacturer);
        // The undecoded number is kept beside the text form.
        d.ids["versionNumber"] = version;
        d.inputs = d.outputs = kAnyChannelCount;  // one kernel per channel
        for (const AudioUnitParameterID id : parameterIds_) d.parameters.push_back(describeParameter(id));
        d.latency = secondsProperty(kAudioUnitProperty_Latency);
        d.tail = secondsProperty(kAudioUnitProperty_TailTime);
        for (const PropertyName& property : kProperties) {
            UInt32 size = 0;
            bool writable = false;
            // Only the status counts here; the size and the writable flag are thrown away.
            if (instance_->getPropertyInfo(property.id, property.scope, 0, size, writable) == noErr)
                d.features.push_back(property.name);
        }
        return d;
    }

    void setParameter(std::size_t parameter, double value) override {
        // `parameter` is an index into parameterIds_ and is not range-checked here. The value is
        // narrowed to float, the type the unit takes.
        check(instance_->setParameter(parameterIds_[parameter], static_cast<float>(value)),
              "set parameter " + std::to_string(parameterIds_[parameter]));
    }

    std::vector<std::uint8_t> saveState() override {
        std::vector<std::uint8_t> state;
        check(instance_->getState(state), "save its state");
        return state;
    }

    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        // Bypasses check() so that the message names the state file instead of the plug-in.
        if (instance_->setState(state) != noErr)
            throw failure(about(path, "not a saved state of this Audio Unit"));
    }

    void activate(const StreamSetup& setup) override {
        // Remembered because process() gets no channel count and needs it to describe its buffers.
        channels_ = static_cast<UInt32>(setup.channels);
        // Interleaved, so that any number of channels fits one buffer.
        check(instance_->setStreamFormat(channels_, true, setup.sampleRate),
              "take " + std::to_string(channels_) + " channels at " +
                  std::to_string(static_cast<long>(setup.sampleRate)) + " Hz");
        // The format is set before this call, as an Audio Unit does not take a new stream format
        // while it is initialized.
        check(instance_->initialize(), "initialize");
        // Reached only when initialize succeeded, so a failed start leaves nothing for the
        // destructor to undo.
        initialized_ = true;
    }

    void process(const float* input, float* output, std::int32_t frames) override {
        const auto count = static_cast<UInt32>(frames);
        // The unit only reads its input; the buffer list type is not const.
        const AudioBufferList in = host::interleavedBuffer(const_cast<float*>(input), channels_, count);
        // Input and output use the channel count of activate(), so each pointer must cover frames
        // times channels samples: 512 stereo frames are 1024 floats.
        AudioBufferList out = host::interleavedBuffer(output, channels_, count);
        check(instance_->render(in, out, count), "render");
    }

    void process(const double*, double*, std::int32_t) override {
        throw failure(about(path_, "the Audio Unit processes 32-bit samples only"));
    }

    void deactivate() override {
        // Cleared before the call, so that if uninitialize fails and check() throws, the
        // destructor does not try it a second time.
        initialized_ = false;
        check(instance_->uninitialize(), "uninitialize");
    }

private:
    // Builds one description from the parameter's info and its present value. The name comes from
    // the platform string when the flag is set and the pointer is not null, otherwise from the
    // fixed array, where strnlen stops at the array's end if there is no terminator.
    ParameterDescription describeParameter(AudioUnitParameterID id) const {
        AudioUnitParameterInfo info{};
        check(instance_->getParameterInfo(kAudioUnitScope_Global, id, info),
              "describe parameter " + std::to_string(id));
        // The platform's strings are plain UTF-8 text, read in place.
        const std::string name = (info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString
                                     ? info.cfNameString->utf8
                                     : std::string(info.name, strnlen(info.name, sizeof info.name));
        // A parameter without a unit name gets an empty unit.
        const std::string unit = info.unitName ? info.unitName->utf8 : "";
        Float32 value = 0.0f;
        // This is the value at the time of the call, which can differ from the default after
        // setParameter() or restoreState().
        check(instance_->getParameter(id, value), "read parameter " + std::to_string(id));
        // Hosts show an Audio Unit's value as a number of its unit.
        return {std::to_string(id), name, unit, info.minValue, info.maxValue, info.defaultValue, value,
                numberText(value)};
    }

    std::optional<TimeSpan> secondsProperty(AudioUnitPropertyID id) const {
        Float64 seconds = 0.0;
        UInt32 size = sizeof seconds;
        // A refused property yields an empty optional instead of a failure, so describe() still
        // works for a unit that lacks it.
        if (instance_->getProperty(id, kAudioUnitScope_Global, 0, &seconds, size) != noErr) return {};
        return TimeSpan{seconds, TimeSpan::Unit::Seconds};
    }

    // Turns a status into an exception. `what` must read on from "failed to": "render" with status
    // -50 gives "the Audio Unit failed to render (status -50)".
    void check(OSStatus status, const std::string& what) const {
        if (status != noErr)
            throw failure(about(path_, "the Audio Unit failed to " + what + " (status " +
                                           std::to_string(status) + ")"));
    }

    std::string path_;
    // Declared ahead of instance_, so it is destroyed after it and the library outlives the
    // instance, also when the constructor throws halfway.
    std::unique_ptr<host::AuLibrary> library_;
    std::unique_ptr<host::AuInstance> instance_;
    std::vector<AudioUnitParameterID> parameterIds_;
    UInt32 channels_ = 0;
    // True from a successful initialize until deactivate() begins.
    bool initialized_ = false;
};

}  // namespace

std::unique_ptr<HostedPlugin> openAuPlugin(const std::string& location, std::optional<unsigned> seed) {
    return std::make_unique<AuPlugin>(location, seed);
}

}  // namespace pellucine::engine
