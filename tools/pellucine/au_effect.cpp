// The Audio Unit shell driven as a host does: open, stream formats for the
// file's channels, initialize (which seeds the kernels), parameters, render
// slices, uninitialize, close.
#include <string>

#include "au/pellucine_component.h"
#include "failure.h"
#include "host/au_host.h"
#include "render_effect.h"

namespace pellucine::tool {
namespace {

// Calls must come in the order configure, process, stop. The constructor already opens the unit,
// so parameters and state can be set before configure. A failed call is thrown as a failure naming
// the unit's path.
class AuEffect final : public RenderEffect {
public:
    AuEffect(const std::string& path, int channels) : path_(path), channels_(channels) {
        std::string error;
        library_ = host::AuLibrary::load(path, "PellucineEntry", &error);
        // If this or the open below throws, the destructor does not run, but the members built so
        // far are still released.
        if (!library_) throw failure(about(path, "not an Audio Unit shell: " + error));
        check(host::AuInstance::open(*library_, kPellucineComponentDescription, instance_), "open");
    }

    ~AuEffect() override {
        // The status is ignored, since an exception leaving a destructor would end the program.
        // This covers a render that failed between configure and stop.
        if (instance_ && initialized_) instance_->uninitialize();
        instance_.reset();  // closes it
    }

    void setParameter(int index, float value) override {
        check(instance_->setParameter(static_cast<AudioUnitParameterID>(index), value),
              "set parameter " + std::to_string(index));
    }

    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        // Does not go through check(), because the message should name the state file and not the
        // unit.
        if (instance_->setState(state) != noErr)
            throw failure(about(path, "not a saved state of this Audio Unit"));
    }

    std::vector<std::uint8_t> saveState() override {
        std::vector<std::uint8_t> state;
        check(instance_->getState(state), "save its state");
        return state;
    }

    void configure(double sampleRate, std::int32_t) override {
        // Interleaved, so that any number of channels fits one buffer.
        check(instance_->setStreamFormat(static_cast<UInt32>(channels_), true, sampleRate),
              "take " + std::to_string(channels_) + " channels at " +
                  std::to_string(static_cast<long>(sampleRate)) + " Hz");
        // Comes after the stream format, which an Audio Unit does not let change once it is
        // initialized.
        check(instance_->initialize(), "initialize");
        // Set only after success, so the destructor never uninitializes a unit that failed to
        // initialize.
        initialized_ = true;
    }

    // Nothing is left to do: configure() has already made the unit ready to render.
    void start() override {}

    void process(const float* input, float* output, std::int32_t frames) override {
        const auto count = static_cast<UInt32>(frames);
        const auto channels = static_cast<UInt32>(channels_);
        // The unit only reads its input; the buffer list type is not const.
        const AudioBufferList in = host::interleavedBuffer(const_cast<float*>(input), channels, count);
        // Not const like `in`, because render() fills this list. It wraps the caller's buffer, so
        // the samples land there without a copy.
        AudioBufferList out = host::interleavedBuffer(output, channels, count);
        check(instance_->render(in, out, count), "render");
    }

    void process(const double*, double*, std::int32_t) override {
        throw failure(about(path_, "the Audio Unit processes 32-bit samples only"));
    }

    void stop() override {
        // Cleared before the call: if uninitialize fails and check() throws, the destructor does
        // not try it a second time.
        initialized_ = false;
        check(instance_->uninitialize(), "uninitialize");
    }

private:
    // `what` completes the phrase "failed to ...", so callers pass a verb such as "render".
    void check(OSStatus status, const std::string& what) const {
        if (status != noErr)
            throw failure(about(path_, "the Audio Unit failed to " + what + " (status " +
                                           std::to_string(status) + ")"));
    }

    std::string path_;
    int channels_;
    // Must stay declared before instance_. Members are destroyed in reverse order, so the instance
    // is closed while the library holding its code is still loaded.
    std::unique_ptr<host::AuLibrary> library_;
    std::unique_ptr<host::AuInstance> instance_;
    bool initialized_ = false;
};

}  // namespace

// Throws if the library does not load or the unit does not open, so the result is never null.
std::unique_ptr<RenderEffect> openAuEffect(const std::string& path, int channels) {
    return std::make_unique<AuEffect>(path, channels);
}

}  // namespace pellucine::tool
