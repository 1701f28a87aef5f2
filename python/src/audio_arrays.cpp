/*
 * Turns Python objects into AudioArray views of numpy memory and decides whether an input has to
 * be copied before output is written. Arrays passed in and arrays made here all end in describe(),
 * which reads shape and strides without judging them, so the checks for two dimensions and sample
 * type have to come first. Apart from writingMayClobber, which only compares addresses, the public
 * functions handle Python objects and need the GIL.
 */
#include "audio_arrays.h"

#include <string>

namespace pellucine::python {

namespace {

// Written as Python prints a tuple, so one dimension gets a trailing comma: (512,) but (2, 512).
std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string typeName(py::handle object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

std::string expectedShape(std::size_t channels) {
    return channels == kAnyChannels ? "(channels, frames)" : "(" + std::to_string(channels) + ", frames)";
}

AudioArray describe(py::array array, SampleType type) {
    AudioArray audio;
    audio.type = type;
    audio.channels = static_cast<std::size_t>(array.shape(0));
    audio.frames = static_cast<std::size_t>(array.shape(1));
    audio.channelStride = array.strides(0);
    audio.frameStride = array.strides(1);
    // Only written through when the array is writeable (checkOutput, newAudioLike).
    audio.data = static_cast<char*>(const_cast<void*>(array.data()));
    // Moved last, because the lines above still read from it; the moved handle refers to the same
    // numpy array, so the data pointer stays valid.
    audio.array = std::move(array);
    return audio;
}

py::dtype dtypeOf(SampleType type) {
    return type == SampleType::Float32 ? py::dtype::of<float>() : py::dtype::of<double>();
}

// The first and one past the last byte that the array's samples occupy.
std::pair<const char*, const char*> extent(const AudioArray& audio) {
    const auto itemSize = audio.type == SampleType::Float32 ? sizeof(float) : sizeof(double);
    const char* low = audio.data;
    const char* high = audio.data + itemSize;
    // Each axis pushes one end outwards by the distance to its last element. Two channels of four
    // float32 frames with strides 16 and 4 give high = 4 + 16 + 12 = 32 and low = 0; a frame
    // stride of -4 moves low to -12 instead. An axis without elements makes the range empty.
    for (const auto& [count, stride] : {std::pair{audio.channels, audio.channelStride},
                                       std::pair{audio.frames, audio.frameStride}}) {
        if (count == 0) return {low, low};
        const py::ssize_t span = static_cast<py::ssize_t>(count - 1) * stride;
        (span < 0 ? low : high) += span;
    }
    return {low, high};
}

}  // namespace

AudioArray checkAudio(py::handle object, std::size_t channels, const char* name) {
    const std::string expected = std::string(name) + " must be a numpy array of shape " +
                                 expectedShape(channels) + " holding float32 or float64 samples";
    if (!py::isinstance<py::array>(object)) throw py::type_error(expected + "; got " + typeName(object));
    auto array = py::reinterpret_borrow<py::array>(object);
    SampleType type;
    // A dtype in the other byte order does not compare equal, so such arrays end in the error
    // below, which then says why.
    if (array.dtype().equal(py::dtype::of<float>()))
        type = SampleType::Float32;
    else if (array.dtype().equal(py::dtype::of<double>()))
        type = SampleType::Float64;
    else
        throw py::type_error(expected + "; got an array of " + std::string(py::str(array.dtype())) +
                             (array.dtype().byteorder() == '>' ? " (not the machine's byte order)" : ""));
    const auto wanted = static_cast<py::ssize_t>(channels);
    // The dimension count is tested first because shape() throws for an axis that doesn't exist.
    // Zero frames are accepted, zero channels are not.
    const bool fits = array.ndim() == 2 && (channels == kAnyChannels ? array.shape(0) > 0 : array.shape(0) == wanted);
    if (array.ndim() != 2 || !fits) {
        const bool framesFirst = array.ndim() == 2 && channels != kAnyChannels && array.shape(1) == wanted;
        throw py::value_error(expected + "; got shape " + shapeText(array) +
                              (framesFirst ? " (channels come first: pass " + std::string(name) + ".T)" : ""));
    }
    return describe(std::move(array), type);
}

AudioArray checkOutput(py::handle object, const AudioArray& audio, const char* name) {
    const std::string expected = std::string(name) + " must be a writeable numpy array of shape (" +
                                 std::to_string(audio.channels) + ", " + std::to_string(audio.frames) +
                                 ") holding " + std::string(py::str(dtypeOf(audio.type))) +
                                 " samples, as the audio does";
    if (!py::isinstance<py::array>(object)) throw py::type_error(expected + "; got " + typeName(object));
    auto array = py::reinterpret_borrow<py::array>(object);
    if (!array.dtype().equal(dtypeOf(audio.type)))
        throw py::type_error(expected + "; got an array of " + std::string(py::str(array.dtype())));
    // Unlike checkAudio, both axes must match exactly, because the output is walked with the
    // input's frame count.
    if (array.ndim() != 2 || array.shape(0) != static_cast<py::ssize_t>(audio.channels) ||
        array.shape(1) != static_cast<py::ssize_t>(audio.frames))
        throw py::value_error(expected + "; got shape " + shapeText(array));
    if (!array.writeable()) throw py::value_error(expected + "; got a read-only array");
    return describe(std::move(array), audio.type);
}

AudioArray newAudio(SampleType type, std::size_t channels, std::size_t frames) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(frames)};
    return describe(py::array(dtypeOf(type), shape), type);
}

AudioArray newAudioLike(const AudioArray& like) { return newAudio(like.type, like.channels, like.frames); }

bool writingMayClobber(const AudioArray& input, const AudioArray& output) {
    // Without frames nothing is read, so nothing can be overwritten.
    if (input.frames == 0) return false;
    // The stride of an axis of length one is never stepped along and may differ, so a mono pair is
    // compared by address and frame stride alone.
    const bool sameElements = input.data == output.data &&
                              (input.channels < 2 || input.channelStride == output.channelStride) &&
                              (input.frames < 2 || input.frameStride == output.frameStride);
    if (sameElements) return false;
    const auto [inputLow, inputHigh] = extent(input);
    const auto [outputLow, outputHigh] = extent(output);
    // Both ranges exclude their end, so an input at bytes 0 to 32 and an output at 32 to 64 don't
    // overlap. The test is cautious: views of the even and odd frames of one buffer share no
    // sample but count as overlapping, which costs only a copy.
    return inputLow < outputHigh && outputLow < inputHigh;
}

AudioArray copyOf(const AudioArray& audio) {
    // numpy's copy method defaults to C order, whatever the layout of the source.
    return describe(py::array::ensure(audio.array.attr("copy")()), audio.type);
}

}  // namespace pellucine::python
