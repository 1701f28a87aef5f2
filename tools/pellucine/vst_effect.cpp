// A VST 2.4 binary driven as a host does: entry, sample rate and block size,
// state and parameters through the effect's own calls, resume, the blocks,
// suspend, close.
#include <string>
#include <vector>

#include "failure.h"
#include "render_effect.h"
#include "vst_open.h"

namespace pellucine::tool {
namespace {

// Not named by every SDK header; the numbers are the interface's.
constexpr VstInt32 kProcessPrecision32 = 0;
// Handed to effSetProcessPrecision by configure, which chooses between the two.
constexpr VstInt32 kProcessPrecision64 = 1;

// Gives openVstPlugin the text it puts after the path. The switch has no default, so a kind
// without a case reaches the return below it and still yields the exception's own text.
std::string loadFailure(const host::VstLoadError& error) {
    switch (error.kind()) {
    case host::VstLoadError::Kind::CannotLoad:
        return std::string("not a VST 2.4 plug-in: cannot load it (") + error.what() + ")";
    case host::VstLoadError::Kind::NoEntry:
        return "not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main";
    case host::VstLoadError::Kind::EntryNull:
        return "the plug-in's entry returned no effect";
    case host::VstLoadError::Kind::BadMagic:
        return "not a VST 2.4 plug-in: its entry returned no VST effect record";
    }
    return error.what();
}

// Call configure before the first block: it makes the buffers that run reads and writes, and just
// the set for the precision chosen at construction. The process overload called must match that
// precision, since the other set stays empty.
class VstEffect final : public RenderEffect {
public:
    VstEffect(const std::string& path, int channels, bool doublePrecision)
        : path_(path), channels_(channels), doublePrecision_(doublePrecision) {
        // Opened into a member already constructed, so a check below that throws still releases
        // the plug-in through the unique_ptr.
        plugin_ = openVstPlugin(path);
        const VstInt32 inputs = plugin_->numInputs();
        const VstInt32 outputs = plugin_->numOutputs();
        // Spare channels are accepted: 2 inputs and 2 outputs will take a mono file, while 1 input
        // and 2 outputs are refused for a stereo one. run relies on this when it indexes the
        // outputs by file channel.
        if (inputs < channels || outputs < channels)
            throw failure(about(path, "the plug-in has " + std::to_string(inputs) + " inputs and " +
                                          std::to_string(outputs) + " outputs, too few for " +
                                          std::to_string(channels) + " channels"));
        if (!plugin_->hasFlag(effFlagsCanReplacing))
            throw failure(about(path, "the plug-in does not process in replacing mode"));
        if (doublePrecision && !plugin_->hasFlag(effFlagsCanDoubleReplacing))
            throw failure(about(path, "the plug-in does not process 64-bit samples (use --precision 32)"));
    }

    void configure(double sampleRate, std::int32_t maxFrames) override {
        plugin_->setSampleRate(static_cast<float>(sampleRate));
        plugin_->setBlockSize(maxFrames);
        // VST 2.4 sets the precision while the effect is suspended, so this belongs before start.
        plugin_->dispatch(effSetProcessPrecision, 0,
                          doublePrecision_ ? kProcessPrecision64 : kProcessPrecision32);
        if (doublePrecision_)
            allocate(doubleBuffers_, maxFrames);
        else
            allocate(floatBuffers_, maxFrames);
    }

    void setParameter(int index, float value) override { plugin_->setParameter(index, value); }

    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        requireChunks(path);
        // The plug-in's present chunk is the measure: with an 8-byte state, a 4-byte file is
        // refused here before setChunk sees it.
        const std::size_t expected = plugin_->chunk().size();
        if (state.size() != expected)
            throw failure(about(path, "holds " + std::to_string(state.size()) +
                                          " bytes; the plug-in's state is " + std::to_string(expected) +
                                          " bytes"));
        plugin_->setChunk(state.data(), static_cast<VstInt32>(state.size()));
    }

    std::vector<std::uint8_t> saveState() override {
        // No state file is involved, so a refusal names the plug-in's own path, where restoreState
        // names the state file.
        requireChunks(path_);
        return plugin_->chunk();
    }

    void start() override {
        plugin_->resume();
        plugin_->dispatch(effStartProcess);
    }

    void process(const float* input, float* output, std::int32_t frames) override {
        run(floatBuffers_, input, output, frames);
    }

    void process(const double* input, double* output, std::int32_t frames) override {
        run(doubleBuffers_, input, output, frames);
    }

    void stop() override {
        plugin_->dispatch(effStopProcess);
        plugin_->suspend();
    }

private:
    // The plug-in's own input and output channels, apart as VST takes them.
    template <typename Sample>
    struct Buffers {
        // One vector per plug-in channel, not per file channel. The pointer lists hold the
        // addresses of these samples and are valid until the next allocate.
        std::vector<std::vector<Sample>> inputs, outputs;
        std::vector<Sample*> inputPointers, outputPointers;
    };

    template <typename Sample>
    void allocate(Buffers<Sample>& buffers, std::int32_t frames) {
        const auto size = static_cast<std::size_t>(frames);
        buffers.inputs.assign(static_cast<std::size_t>(plugin_->numInputs()), std::vector<Sample>(size));
        buffers.outputs.assign(static_cast<std::size_t>(plugin_->numOutputs()), std::vector<Sample>(size));
        // assign may place the samples elsewhere, so the lists are built anew; without clearing, a
        // second configure would leave the old pointers in front.
        buffers.inputPointers.clear();
        buffers.outputPointers.clear();
        for (auto& channel : buffers.inputs) buffers.inputPointers.push_back(channel.data());
        for (auto& channel : buffers.outputs) buffers.outputPointers.push_back(channel.data());
    }

    // A mono file feeds every input and is written from the first output;
    // inputs beyond the file's channels stay silent.
    template <typename Sample>
    void run(Buffers<Sample>& buffers, const Sample* input, Sample* output, std::int32_t frames) {
        // frames must not exceed the maxFrames given to configure, which is the buffers' length.
        // The file's samples are interleaved: in stereo, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
        const auto count = static_cast<std::size_t>(frames);
        const auto channels = static_cast<std::size_t>(channels_);
        for (std::size_t c = 0; c < buffers.inputs.size(); ++c) {
            Sample* in = buffers.inputs[c].data();
            // With a stereo file and 4 inputs, inputs 2 and 3 get sources 2 and 3, which fail the
            // test below and yield zeros, written afresh for each block.
            const std::size_t source = channels == 1 ? 0 : c;
            for (std::size_t f = 0; f < count; ++f)
                in[f] = source < channels ? input[f * channels + source] : Sample(0);
        }
        // The pointer types differ, float** against double**, so the branch not taken must be
        // discarded at compile time; a plain if would not compile.
        if constexpr (std::is_same_v<Sample, float>)
            plugin_->processReplacing(buffers.inputPointers.data(), buffers.outputPointers.data(), frames);
        else
            plugin_->processDoubleReplacing(buffers.inputPointers.data(), buffers.outputPointers.data(),
                                            frames);
        // Outputs beyond the file's channels are processed and then dropped.
        for (std::size_t c = 0; c < channels; ++c) {
            const Sample* out = buffers.outputs[c].data();
            for (std::size_t f = 0; f < count; ++f) output[f * channels + c] = out[f];
        }
    }

    void requireChunks(const std::string& path) const {
        if (!plugin_->hasFlag(effFlagsProgramChunks))
            throw failure(about(path, "the plug-in keeps no state chunk"));
    }

    std::string path_;
    int channels_;
    bool doublePrecision_;
    std::unique_ptr<host::VstPlugin> plugin_;
    Buffers<float> floatBuffers_;
    Buffers<double> doubleBuffers_;
};

}  // namespace

// Translates just VstLoadError; any other exception passes through unchanged.
std::unique_ptr<host::VstPlugin> openVstPlugin(const std::string& path) {
    try {
        return host::VstPlugin::open(path);
    } catch (const host::VstLoadError& error) {
        throw failure(about(path, loadFailure(error)));
    }
}

std::unique_ptr<RenderEffect> openVstEffect(const std::string& path, int channels,
                                            bool doublePrecision) {
    return std::make_unique<VstEffect>(path, channels, doublePrecision);
}

}  // namespace pellucine::tool
