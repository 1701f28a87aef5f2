// One plug-in of any format as the tool hosts it: described as a host sees
// it, given its state and parameters, then run over one stream of audio.
// Each format is one adapter on top of its host-side loader; the renderer and
// the inspector know nothing else of the formats.
//
// Life of an instance, always in this order:
//   open (plugin_formats.h) -> describe, restoreState, setParameter ->
//   activate -> process ... -> deactivate -> saveState -> destroy.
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
    bool processes64 = false;  // process(const double*, ...) works
    std::vector<ParameterDescription> parameters;
    std::optional<TimeSpan> latency;  // empty: the plug-in does not say
    std::optional<TimeSpan> tail;
    std::vector<std::string> features;  // flags, extensions, supported features, in the format's words
    nlohmann::ordered_json details = nlohmann::ordered_json::object();  // other answers of the format
};

// The stream the renderer runs through an instance.
struct StreamSetup {
    int channels = 0;  // of the file; the renderer checks them against inputs and outputs
    double sampleRate = 0.0;
    std::int32_t maxFrames = 0;  // largest block
    bool doublePrecision = false;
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

    // The state as the format saves it. Throws when the plug-in keeps none.
    // [main-thread & !active]
    virtual std::vector<std::uint8_t> saveState() = 0;
    // Throws naming `path` when the bytes cannot be the plug-in's state.
    // [main-thread & !active]
    virtual void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) = 0;

    // Sample rate, block size and precision, then the start of processing.
    // [main-thread & !active]
    virtual void activate(const StreamSetup& setup) = 0;

    // `frames` (at most maxFrames) interleaved frames of setup.channels from
    // `input` into `output`, continuing the stream. May run on another thread
    // than the others, never at the same time as them. [audio-thread & active]
    virtual void process(const float* input, float* output, std::int32_t frames) = 0;
    virtual void process(const double* input, double* output, std::int32_t frames) = 0;

    // [main-thread & active]
    virtual void deactivate() = 0;
};

// The file's interleaved frames apart into a plug-in's own input and output
// channels, and back: a mono file feeds every input, inputs beyond the file's
// channels stay silent, and the file's channels come from the first outputs.
template <typename Sample>
class PlanarBuffers {
public:
    // [main-thread]
    void allocate(int inputs, int outputs, std::int32_t maxFrames) {
        const auto frames = static_cast<std::size_t>(maxFrames);
        inputs_.assign(static_cast<std::size_t>(inputs), std::vector<Sample>(frames));
        outputs_.assign(static_cast<std::size_t>(outputs), std::vector<Sample>(frames));
        inputPointers_.clear();
        outputPointers_.clear();
        for (auto& channel : inputs_) inputPointers_.push_back(channel.data());
        for (auto& channel : outputs_) outputPointers_.push_back(channel.data());
    }

    // [audio-thread]
    void takeFrom(const Sample* interleaved, int channels, std::int32_t frames) {
        const auto count = static_cast<std::size_t>(frames);
        const auto width = static_cast<std::size_t>(channels);
        for (std::size_t c = 0; c < inputs_.size(); ++c) {
            Sample* in = inputs_[c].data();
            const std::size_t source = width == 1 ? 0 : c;
            for (std::size_t f = 0; f < count; ++f)
                in[f] = source < width ? interleaved[f * width + source] : Sample(0);
        }
    }

    // [audio-thread]
    void giveTo(Sample* interleaved, int channels, std::int32_t frames) const {
        const auto count = static_cast<std::size_t>(frames);
        const auto width = static_cast<std::size_t>(channels);
        for (std::size_t c = 0; c < width; ++c) {
            const Sample* out = outputs_[c].data();
            for (std::size_t f = 0; f < count; ++f) interleaved[f * width + c] = out[f];
        }
    }

    Sample** inputs() { return inputPointers_.data(); }
    Sample** outputs() { return outputPointers_.data(); }

private:
    std::vector<std::vector<Sample>> inputs_, outputs_;
    std::vector<Sample*> inputPointers_, outputPointers_;
};

}  // namespace pellucine::engine
