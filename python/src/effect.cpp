#include "effect.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <pybind11/stl.h>

#include "audio_arrays.h"
#include "core/float_mode.h"
#include "core/stereo_dust.h"
#include "engine/plugin_formats.h"
#include "shell/parameters.h"

namespace pellucine::python {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Marks an instance as in use for the length of one call; a second call,
// from another thread meanwhile, is refused instead of sharing the state.
class InUse {
public:
    InUse(std::atomic<bool>& busy, const char* operation) : busy_(busy) {
        if (busy_.exchange(true, std::memory_order_acquire))
            throw std::runtime_error(std::string("Pellucine.") + operation +
                                     ": the instance is processing in another thread; "
                                     "give each thread an instance of its own");
    }
    ~InUse() { busy_.store(false, std::memory_order_release); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    std::atomic<bool>& busy_;
};

// What the VST 2.4 effect does for each processing call, over the blocks of
// the arrays: the default floating-point mode, the parameters read once.
template <typename Sample>
void processBlocks(StereoDust& stereo, const AudioArray& input, const AudioArray& output, float dust,
                   float dryWet) {
    const DefaultFloatMode floatMode;
    PlanarBlocks<Sample> blocks(input, output);
    for (std::size_t start = 0; start < input.frames; start += blocks.blockFrames()) {
        const std::size_t frames = std::min(blocks.blockFrames(), input.frames - start);
        blocks.load(start, frames);
        processStereoBlock(stereo, blocks.inputs(), blocks.outputs(), static_cast<std::int32_t>(frames),
                           dust, dryWet);
        blocks.store(start, frames);
    }
}

class Effect {
public:
    Effect(double dust, double dryWet, std::optional<unsigned> seed)
        : dust_(shell::acceptValue(shell::kParameters[shell::kParamDust].defaultValue, dust)),
          dryWet_(shell::acceptValue(shell::kParameters[shell::kParamDryWet].defaultValue, dryWet)) {
        startStream(seed);
    }

    // The values of `other`, which the caller keeps from processing meanwhile.
    Effect(const Effect& other)
        : dust_(other.dust_.load(kRelaxed)), dryWet_(other.dryWet_.load(kRelaxed)), stereo_(other.stereo_) {}
    Effect& operator=(const Effect&) = delete;

    // A second instance in the same state: it goes on from here as this one would.
    // [any-thread; refused during another call of process, reset or copy]
    Effect copy() {
        const InUse inUse(busy_, "copy");
        return Effect(*this);
    }

    // [any-thread, GIL held; refused during another call of process, reset or copy]
    py::array process(py::handle audioObject, py::handle outObject) {
        const InUse inUse(busy_, "process");
        AudioArray input = checkAudio(audioObject, 2, "audio");
        const AudioArray output =
            outObject.is_none() ? newAudioLike(input) : checkOutput(outObject, input, "out");
        // Read in full before anything is written over it.
        if (writingMayClobber(input, output)) input = copyOf(input);
        const float dust = dust_.load(kRelaxed);
        const float dryWet = dryWet_.load(kRelaxed);
        {
            const py::gil_scoped_release released;
            if (input.type == SampleType::Float32)
                processBlocks<float>(stereo_, input, output, dust, dryWet);
            else
                processBlocks<double>(stereo_, input, output, dust, dryWet);
        }
        return output.array;
    }

    // [any-thread; refused during another call of process, reset or copy]
    void reset(std::optional<unsigned> seed) {
        const InUse inUse(busy_, "reset");
        startStream(seed);
    }

    // [any-thread, also while another processes; read by the next process call]
    double dust() const { return dust_.load(kRelaxed); }
    double dryWet() const { return dryWet_.load(kRelaxed); }
    void setDust(double value) { dust_.store(shell::acceptValue(dust_.load(kRelaxed), value), kRelaxed); }
    void setDryWet(double value) {
        dryWet_.store(shell::acceptValue(dryWet_.load(kRelaxed), value), kRelaxed);
    }

    // [any-thread, also while another processes]
    py::bytes state() const {
        char bytes[shell::kStateSize];
        shell::encodeState({dust_.load(kRelaxed), dryWet_.load(kRelaxed)},
                           reinterpret_cast<unsigned char*>(bytes));
        return py::bytes(bytes, sizeof bytes);
    }

    void setState(const std::string& bytes) {
        if (bytes.size() != shell::kStateSize)
            throw py::value_error("a Pellucine state is " + std::to_string(shell::kStateSize) +
                                  " bytes (Dust and Dry/Wet as little-endian float32); got " +
                                  std::to_string(bytes.size()));
        const shell::StateValues values =
            shell::decodeState(reinterpret_cast<const unsigned char*>(bytes.data()),
                               {dust_.load(kRelaxed), dryWet_.load(kRelaxed)});
        dust_.store(values.dust, kRelaxed);
        dryWet_.store(values.dryWet, kRelaxed);
    }

private:
    // A plug-in host's new instance: with a seed, srand(seed) right before
    // the generators draw theirs, as `pellucine render --seed` does.
    void startStream(std::optional<unsigned> seed) {
        const std::lock_guard creating(engine::instanceCreationLock());
        if (seed) std::srand(*seed);
        resetStereoDust(stereo_);
    }

    std::atomic<float> dust_;
    std::atomic<float> dryWet_;
    StereoDust stereo_{};
    std::atomic<bool> busy_{false};
};

}  // namespace

void bindEffect(py::module_& module) {
    using namespace pybind11::literals;
    py::class_<Effect>(module, "Effect", "The stereo effect; pellucine.Pellucine is its public face.")
        .def(py::init<double, double, std::optional<unsigned>>(), "dust"_a, "dry_wet"_a, "seed"_a)
        .def("process", &Effect::process, "audio"_a, "out"_a)
        .def("reset", &Effect::reset, "seed"_a)
        .def("copy", &Effect::copy)
        .def_property("dust", &Effect::dust, &Effect::setDust)
        .def_property("dry_wet", &Effect::dryWet, &Effect::setDryWet)
        .def_property("state", &Effect::state, &Effect::setState);
}

}  // namespace pellucine::python
