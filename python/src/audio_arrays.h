// Audio as numpy arrays of shape (channels, frames), as the Python audio
// libraries pass it: checked before anything is processed, then walked in
// blocks of planar channels, which is what the processing calls take.
#pragma once

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pellucine::python {

namespace py = pybind11;

enum class SampleType { Float32, Float64 };

// A checked array and where each of its samples lies.
struct AudioArray {
    py::array array;  // holds the memory while it is in use
    SampleType type = SampleType::Float32;
    std::size_t channels = 0;
    std::size_t frames = 0;
    char* data = nullptr;
    py::ssize_t channelStride = 0;  // in bytes, either sign
    py::ssize_t frameStride = 0;
};

// Where the sample of `channel` at `frame` is.
inline char* bytesAt(const AudioArray& audio, std::size_t channel, std::size_t frame) {
    return audio.data + static_cast<py::ssize_t>(channel) * audio.channelStride +
           static_cast<py::ssize_t>(frame) * audio.frameStride;
}

// Stands for any number of channels, at least one, in checkAudio.
inline constexpr std::size_t kAnyChannels = 0;

// `object` as audio of `channels` channels: a numpy array of shape
// (channels, frames) holding float32 or float64 samples in the machine's byte
// order, in any memory layout. Throws TypeError for anything that is not such
// an array or holds other samples, ValueError for another shape; each names
// what was expected. `name` is the argument's name in the messages.
AudioArray checkAudio(py::handle object, std::size_t channels, const char* name);

// A C-ordered array of `channels` x `frames` samples of `type`.
AudioArray newAudio(SampleType type, std::size_t channels, std::size_t frames);

// `object` as the array to write the output of `audio` into: writeable, of
// the same shape and sample type.
AudioArray checkOutput(py::handle object, const AudioArray& audio, const char* name);

// A new C-ordered array of the shape and sample type of `like`.
AudioArray newAudioLike(const AudioArray& like);

// Whether writing `output` block by block could change samples of `input`
// not yet read: they share memory and are not the very same elements.
bool writingMayClobber(const AudioArray& input, const AudioArray& output);

// A C-ordered copy of `audio`.
AudioArray copyOf(const AudioArray& audio);

// The frames of an input and an output array in blocks of planar channels:
// a channel whose samples lie one after the other, aligned, is used where it
// lies; any other is gathered into (or scattered from) a block of its own.
// Calls no Python API, so it may run with the GIL released.
template <typename Sample>
class PlanarBlocks {
public:
    // The largest block when some channel goes through a block of its own;
    // where every channel is used in place, blocks are as long as kInPlaceFrames.
    static constexpr std::size_t kCopiedFrames = 4096;
    static constexpr std::size_t kInPlaceFrames = std::size_t{1} << 20;

    PlanarBlocks(const AudioArray& input, const AudioArray& output)
        : input_(input), output_(output), inputs_(input.channels), outputs_(output.channels) {
        bool copied = false;
        for (std::size_t c = 0; c < input.channels; ++c) copied |= !inPlace(input, c);
        for (std::size_t c = 0; c < output.channels; ++c) copied |= !inPlace(output, c);
        blockFrames_ = copied ? kCopiedFrames : kInPlaceFrames;
        const std::size_t scratchFrames = std::min(blockFrames_, input.frames);
        for (std::size_t c = 0; c < input.channels; ++c)
            if (!inPlace(input, c)) inputBlocks_.emplace_back(scratchFrames);
        for (std::size_t c = 0; c < output.channels; ++c)
            if (!inPlace(output, c)) outputBlocks_.emplace_back(scratchFrames);
    }

    std::size_t blockFrames() const { return blockFrames_; }

    // Points inputs() and outputs() at frames [start, start + frames), the
    // inputs filled.
    void load(std::size_t start, std::size_t frames) {
        std::size_t block = 0;
        for (std::size_t c = 0; c < input_.channels; ++c) {
            if (inPlace(input_, c)) {
                inputs_[c] = samplePointer(input_, c, start);
                continue;
            }
            Sample* samples = inputBlocks_[block++].data();
            for (std::size_t f = 0; f < frames; ++f)
                std::memcpy(&samples[f], bytesAt(input_, c, start + f), sizeof(Sample));
            inputs_[c] = samples;
        }
        block = 0;
        for (std::size_t c = 0; c < output_.channels; ++c)
            outputs_[c] = inPlace(output_, c) ? samplePointer(output_, c, start)
                                              : outputBlocks_[block++].data();
    }

    // Writes the outputs of the block that load() set up where they belong.
    void store(std::size_t start, std::size_t frames) {
        std::size_t block = 0;
        for (std::size_t c = 0; c < output_.channels; ++c) {
            if (inPlace(output_, c)) continue;
            const Sample* samples = outputBlocks_[block++].data();
            for (std::size_t f = 0; f < frames; ++f)
                std::memcpy(bytesAt(output_, c, start + f), &samples[f], sizeof(Sample));
        }
    }

    const Sample* const* inputs() const { return inputs_.data(); }
    Sample* const* outputs() const { return outputs_.data(); }

private:
    static Sample* samplePointer(const AudioArray& audio, std::size_t channel, std::size_t frame) {
        return reinterpret_cast<Sample*>(bytesAt(audio, channel, frame));
    }
    static bool inPlace(const AudioArray& audio, std::size_t channel) {
        const auto address = reinterpret_cast<std::uintptr_t>(bytesAt(audio, channel, 0));
        return audio.frameStride == static_cast<py::ssize_t>(sizeof(Sample)) &&
               address % alignof(Sample) == 0;
    }

    const AudioArray& input_;
    const AudioArray& output_;
    std::size_t blockFrames_ = 0;
    std::vector<std::vector<Sample>> inputBlocks_, outputBlocks_;
    std::vector<const Sample*> inputs_;
    std::vector<Sample*> outputs_;
};

}  // namespace pellucine::python
