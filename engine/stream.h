// What a host does around a plug-in while it processes one stream of audio:
// the plug-in's channels fitted to the stream's, its latency made up for,
// its tail rendered after the input, its parameters automated. The stream
// takes the input's interleaved frames block by block and gives back the
// output's; it knows nothing of files, so that the command line and the
// Python binding run the same code on files and on arrays.
//
// Channels, as a DAW maps them on a track:
// - a mono plug-in (one input, or one output) on a stream of N channels runs
//   N instances, one per channel, created in channel order; each instance
//   takes its channel on every input and gives it from its first output;
// - otherwise one instance: a mono stream feeds every input, a wider one its
//   first inputs (the others stay silent), and the output channels come from
//   the first outputs;
// - the output has the stream's channels unless more are asked for; the
//   plug-in's outputs left out are named in notes().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/automation.h"
#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"

namespace pellucine::engine {

// The longest tail rendered unless one is asked for.
inline constexpr double kMostTailSeconds = 60.0;
// `auto` ends the tail once the output has stayed below this for this long.
inline constexpr double kQuietLevel = 1e-5;  // -100 dBFS
inline constexpr double kQuietSeconds = 0.5;

struct TailRule {
    enum class Kind { Stated, Fixed, UntilQuiet };
    Kind kind = Kind::Stated;
    double seconds = 0.0;  // for Fixed
};

// "auto" or a number of seconds, as --tail takes it; throws a usage Failure
// naming `option` otherwise.
TailRule parseTailRule(const std::string& text, const std::string& option = "--tail");

struct StreamRequest {
    std::string name;  // of the input, in messages
    int channels = 0;  // of the input
    double sampleRate = 0.0;
    std::int32_t block = 512;  // the most frames per processing call
    bool doublePrecision = false;
    std::optional<std::int64_t> inputFrames;  // when known beforehand: percent times need it
    std::optional<int> outputChannels;         // more than the input's
    TailRule tail;
    bool compensateLatency = true;
};

// What every instance is given before it is activated, in this order.
struct InstanceSettings {
    std::optional<unsigned> seed;  // srand(seed) right before the first instance is created
    // Restores a state, given the instance and its description. [main-thread]
    std::function<void(HostedPlugin&)> restoreState;
    std::vector<std::pair<std::size_t, double>> parameters;
    const Automation* automation = nullptr;
    std::string automationSource;  // the file, for messages
};

class Stream {
public:
    // Creates and activates the instances. Throws Failure naming `location`
    // for a stream the plug-in cannot take. [main-thread]
    Stream(const PluginFormat& format, const std::string& location, const PluginDescription& description,
           const StreamRequest& request, const InstanceSettings& settings);
    // Deactivates what is still active. [main-thread]
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int outputChannels() const { return outputChannels_; }
    // The most output frames that `inputFrames` of input can give: theirs,
    // and the longest tail the rule allows. [any-thread]
    std::int64_t mostOutputFrames(std::int64_t inputFrames) const;
    // Facts a user should hear of, one line each: outputs left out.
    const std::vector<std::string>& notes() const { return notes_; }

    // `frames` interleaved input frames into at most as many output frames
    // (interleaved, outputChannels()); returns how many it wrote. The first
    // ones go to make up for the latency. [audio-thread]
    std::int64_t process(const float* input, std::int64_t frames, float* output);
    std::int64_t process(const double* input, std::int64_t frames, double* output);
    // After the last input: what follows it, the frames the latency held back
    // and the tail, at most `capacity` frames a call; 0 once there are none.
    // [audio-thread]
    std::int64_t finish(float* output, std::int64_t capacity);
    std::int64_t finish(double* output, std::int64_t capacity);

    // Ends processing; the instances stay for their states. [main-thread]
    void deactivate();
    // The first instance, whose state is the stream's. [main-thread]
    HostedPlugin& plugin() { return *instances_.front(); }

private:
    template <typename Sample>
    struct Buffers {
        std::vector<std::vector<Sample>> inputs, outputs;      // per instance channel
        std::vector<std::vector<const Sample*>> inputPointers;  // per instance
        std::vector<std::vector<Sample*>> outputPointers;
    };
    template <typename Sample>
    Buffers<Sample>& buffers();
    template <typename Sample>
    std::int64_t run(const Sample* input, std::int64_t frames, Sample* output, std::int64_t outputRoom);
    template <typename Sample>
    std::int64_t finishAs(Sample* output, std::int64_t capacity);
    // The most frames the tail rule lets the output run past the input.
    std::int64_t longestTail() const;
    // The frames of the output the stream ends with, as far as it is known.
    std::int64_t endOfOutput() const;

    std::vector<std::unique_ptr<HostedPlugin>> instances_;
    bool perChannel_ = false;
    int channels_ = 0;
    int outputChannels_ = 0;
    int pluginInputs_ = 0, pluginOutputs_ = 0;  // of each instance
    std::int32_t block_ = 0;
    double sampleRate_ = 0.0;
    TailRule tail_;
    std::int64_t statedTail_ = 0;  // frames
    bool compensate_ = true;
    bool active_ = false;
    Buffers<float> floats_;
    Buffers<double> doubles_;
    AutomationSchedule automation_;
    std::vector<double> automated_;  // the value each lane sent last
    std::vector<std::string> notes_;

    std::int64_t frame_ = 0;       // frames run through the plug-in
    std::int64_t inputFrames_ = 0;  // of them, the input's (final once finishing)
    bool finishing_ = false;
    bool ranOnce_ = false;
    std::int64_t latency_ = 0;
    std::int64_t framesOut_ = 0;
    std::int64_t lastLoud_ = -1;  // the output frame last at or above kQuietLevel
};

}  // namespace pellucine::engine
