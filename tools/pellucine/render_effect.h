// One effect instance as the renderer drives it, in this order: configure,
// state and parameters, start, the file as one continuous stream of
// interleaved blocks with the file's channel count, stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellucine::tool {

class RenderEffect {
public:
    virtual ~RenderEffect() = default;

    // The stream's sample rate and largest block. [main-thread & !started]
    virtual void configure(double sampleRate, std::int32_t maxFrames) = 0;

    // Parameter 0 is "Dust", 1 is "Dry/Wet". [main-thread & configured & !started]
    virtual void setParameter(int index, float value) = 0;
    // The effect's saved state as bytes. Throws Failure naming `path` when the
    // bytes cannot be the effect's state. [main-thread & configured & !started]
    virtual void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) = 0;
    // [main-thread & !started]
    virtual std::vector<std::uint8_t> saveState() = 0;

    // [main-thread & configured & !started]
    virtual void start() = 0;
    // Processes `frames` interleaved frames (at most maxFrames) from `input`
    // into `output`. [audio-thread & started]
    virtual void process(const float* input, float* output, std::int32_t frames) = 0;
    virtual void process(const double* input, double* output, std::int32_t frames) = 0;
    // Ends the stream. [main-thread & started]
    virtual void stop() = 0;
};

// The VST 2.4 binary at `path`, for a file of `channels` (1 or 2).
std::unique_ptr<RenderEffect> openVstEffect(const std::string& path, int channels,
                                            bool doublePrecision);

// The Audio Unit shell's shared object at `path`, one kernel per channel.
std::unique_ptr<RenderEffect> openAuEffect(const std::string& path, int channels);

}  // namespace pellucine::tool
