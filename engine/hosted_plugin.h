// One plug-in of any format as the tool hosts it: described as a host sees
// it, given its state and parameters, then run over one stream of audio.
// Each format is one adapter on top of its host-side loader; the renderer and
// the inspector know nothing else of the formats.
//
// Life of an instance, always in this order:
//   open (plugin_formats.h) -> describe, restoreState, setParameter ->
//   activate -> tail -> (changeParameter, process, latency) ... ->
//   deactivate -> saveState -> destroy.
// What a host does around the instances while they process (channel
// mapping, latency, tails, automation) is stream.h's.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pellucine::engine {

// A latency or a tail as the format states it.
struct TimeSpan {
    enum class Unit { Samples, Seconds };
    double amount = 0.0;  // infinity for an endless tail
    Unit unit = Unit::Samples;
};

struct ParameterDescription {
    std::string id;        // as the format names it: an index, a number, an LV2 symbol
    std::string name;
    std::string unit;      // the label shown after the value; may be empty
    double minimum = 0.0;  // the range that setParameter takes
    double maximum = 1.0;
    double defaultValue = 0.0;
    double value = 0.0;    // the value now
    std::string display;   // the plug-in's own text for `value`; empty when it has none
};

// Inputs and outputs of a plug-in that takes any number of channels, as many
// out as in.
inline constexpr int kAnyChannelCount = -1;

struct PluginDescription {
    std::string name;
    std::string vendor;
    std::string version;
    nlohmann::ordered_json ids = nlohmann::ordered_json::object();  // e.g. {"uniqueId": "plcn"}
    int inputs = 0;   // main audio channels, or kAnyChannelCount
    int outputs = 0;
    std::vector<std::string> outputNames;  // of each output channel, where the format names them
    bool instrument = false;               // as the format classes it; an effect otherwise
    bool processes64 = false;  // process(const double*, ...) works
    std::vector<ParameterDescription> parameters;
    std::optional<TimeSpan> latency;  // empty: the plug-in does not say
    std::optional<TimeSpan> tail;
    std::vector<std::string> features;  // flags, extensions, supported features, in the format's words
    nlohmann::ordered_json details = nlohmann::ordered_json::object();  // other answers of the format
};

// How an instance is set up to process.
struct StreamSetup {
    int channels = 0;  // in and out, for a plug-in that takes any number; else its own
    double sampleRate = 0.0;
    std::int32_t maxFrames = 0;  // largest block
    bool doublePrecision = false;
};

// A VST 2.4 effect's programs, parameters and chunks, for its .fxp and .fxb
// presets. [main-thread & !active]
class Vst2Programs {
public:
    virtual std::int32_t uniqueId() = 0;
    virtual std::int32_t version() = 0;
    virtual bool hasChunks() = 0;
    virtual std::int32_t programCount() = 0;
    virtual std::int32_t currentProgram() = 0;
    virtual void selectProgram(std::int32_t program) = 0;
    virtual std::string programName() = 0;
    virtual void setProgramName(const std::string& name) = 0;
    virtual std::int32_t parameterCount() = 0;
    virtual float parameter(std::int32_t index) = 0;
    virtual void setParameterValue(std::int32_t index, float value) = 0;
    // The program's chunk, or the bank's.
    virtual std::vector<std::uint8_t> chunk(bool program) = 0;
    virtual void setChunk(const std::vector<std::uint8_t>& chunk, bool program) = 0;

protected:
    ~Vst2Programs() = default;
};

// A VST3 plug-in's component and controller states and its class, for its
// .vstpreset files. [main-thread & !active]
class Vst3States {
public:
    virtual std::string classId() = 0;  // 32 hex digits
    virtual std::vector<std::uint8_t> componentState() = 0;
    virtual std::optional<std::vector<std::uint8_t>> controllerState() = 0;
    // Throw naming `path` when the plug-in refuses the state.
    virtual void setComponentState(const std::vector<std::uint8_t>& state, const std::string& path) = 0;
    virtual void setControllerState(const std::vector<std::uint8_t>& state, const std::string& path) = 0;

protected:
    ~Vst3States() = default;
};

// An LV2 plug-in's presets: its state as a preset file, and the presets on
// the LV2 path by their URI. [main-thread & !active]
class Lv2Presets {
public:
    virtual std::string pluginUri() = 0;
    // The state as a Turtle preset document whose subject is `presetUri`,
    // with its prefixes; `label` names it, when not empty.
    virtual std::string presetText(const std::string& presetUri, const std::string& label) = 0;
    // Whether the LV2 path knows a preset of that URI for this plug-in.
    virtual bool knowsPreset(const std::string& presetUri) = 0;
    // Restores that preset (before activation: as the stream starts).
    virtual void restorePreset(const std::string& presetUri) = 0;

protected:
    ~Lv2Presets() = default;
};

// Every failure is thrown as a Failure naming the plug-in (or the state file).
class HostedPlugin {
public:
    // Deactivates first when still active. [main-thread]
    virtual ~HostedPlugin() = default;

    // [main-thread & !active]
    virtual PluginDescription describe() = 0;

    // `parameter` indexes describe().parameters; `value` lies in its range.
    // [main-thread & !active]
    virtual void setParameter(std::size_t parameter, double value) = 0;

    // The state in the format's own bytes. Throws when the plug-in keeps none.
    // [main-thread & !active]
    virtual std::vector<std::uint8_t> saveState() = 0;
    // Throws naming `path` when the bytes cannot be the plug-in's state.
    // [main-thread & !active]
    virtual void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) = 0;

    // Sample rate, block size and precision, then the start of processing.
    // [main-thread & !active]
    virtual void activate(const StreamSetup& setup) = 0;

    // The tail the plug-in states once active, in samples (infinity for an
    // endless one); nothing when it states none. [main-thread & active]
    virtual std::optional<double> tail() = 0;

    // The latency in samples, as the plug-in reports it once active (an LV2
    // plug-in from its first run on). [audio-thread & active]
    virtual std::int64_t latency() = 0;

    // A parameter change that takes effect from the first frame of the next
    // process call, the way the format carries changes during processing.
    // [audio-thread & active]
    virtual void changeParameter(std::size_t parameter, double value) = 0;

    // `frames` (at most maxFrames) frames from the plug-in's own input
    // channels into its output channels (describe().inputs and outputs, or
    // setup.channels of each for one that takes any number), continuing the
    // stream. May run on another thread than the others, never at the same
    // time as them. [audio-thread & active]
    virtual void process(const float* const* inputs, float* const* outputs, std::int32_t frames) = 0;
    virtual void process(const double* const* inputs, double* const* outputs, std::int32_t frames) = 0;

    // [main-thread & active]
    virtual void deactivate() = 0;

    // The format's own preset calls, for the formats that have presets.
    // [main-thread & !active]
    virtual Vst2Programs* vst2Programs() { return nullptr; }
    virtual Vst3States* vst3States() { return nullptr; }
    virtual Lv2Presets* lv2Presets() { return nullptr; }
};

}  // namespace pellucine::engine
