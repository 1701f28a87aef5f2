/*
 * Runs interleaved audio through one plug-in instance, or one per channel, and gives back output
 * with the latency cut from its start and a tail added at its end. The constructor settles the
 * channel layout, then opens, sets up and activates the instances. Both process and finish go
 * through run, which splits the frames, applies automation, feeds the instances and interleaves
 * what they give. They share the counters of frames sent in (frame_) and given out (framesOut_)
 * and the last loud output frame. All input must go through process before the first finish, which
 * fixes the input's length and from then on feeds silence.
 */
#include "engine/stream.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/failure.h"

namespace pellucine::engine {
namespace {

std::string channelsText(int count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); }

// "outputs 3 and 4 (Low, High)", numbered from 1 as hosts show them.
std::string outputsText(const PluginDescription& description, int first, int last) {
    // The range is half-open and counted from 0: first 2 and last 4 give "outputs 3 and 4".
    // Outputs without a name are skipped in the brackets, so the names can be fewer than the
    // numbers.
    std::string numbers, names;
    for (int i = first; i < last; ++i) {
        numbers += (i == first ? "" : i + 1 == last ? " and " : ", ") + std::to_string(i + 1);
        const auto index = static_cast<std::size_t>(i);
        if (index < description.outputNames.size() && !description.outputNames[index].empty())
            names += (names.empty() ? "" : ", ") + description.outputNames[index];
    }
    return (last - first == 1 ? "output " : "outputs ") + numbers + (names.empty() ? "" : " (" + names + ")");
}

}  // namespace

TailRule parseTailRule(const std::string& text, const std::string& option) {
    if (text == "auto") return {TailRule::Kind::UntilQuiet, 0.0};
    double seconds = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be consumed, so "2s" is refused, and the finite check turns away "inf"
    // and "nan", which from_chars accepts.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds))
        throw usageError(option + ": '" + text + "' is neither a number of seconds nor auto");
    // An hour is more than any tail; the bound keeps the frame count in range.
    if (seconds < 0.0 || seconds > 3600.0) throw usageError(option + ": " + text + " is outside 0 to 3600 seconds");
    return {TailRule::Kind::Fixed, seconds};
}

// Each mismatch of channels is thrown before a plug-in is opened. What is settled here (channels
// per instance, output channels, one instance or several) stays fixed, and run relies on it.
Stream::Stream(const PluginFormat& format, const std::string& location, const PluginDescription& description,
               const StreamRequest& request, const InstanceSettings& settings)
    : channels_(request.channels), block_(request.block), sampleRate_(request.sampleRate), tail_(request.tail),
      compensate_(request.compensateLatency) {
    const int inputs = description.inputs, outputs = description.outputs;
    const std::string& stream = request.name;
    if (request.outputChannels && *request.outputChannels < channels_)
        throw failure(about(stream, "has " + channelsText(channels_) + "; --out-channels " +
                                        std::to_string(*request.outputChannels) + " asks for fewer"));
    // Such a plug-in takes the stream's own width on both sides, so one instance is enough and
    // more output channels cannot be had from it.
    if (inputs == kAnyChannelCount) {
        pluginInputs_ = pluginOutputs_ = channels_;
        outputChannels_ = request.outputChannels.value_or(channels_);
        if (outputChannels_ != channels_)
            throw failure(about(location, "gives as many channels out as it takes in; --out-channels " +
                                              std::to_string(outputChannels_) + " asks for more"));
    } else {
        if (inputs < 1) throw failure(about(location, "takes no audio input"));
        if (outputs < 1) throw failure(about(location, "gives no audio output"));
        pluginInputs_ = inputs;
        pluginOutputs_ = outputs;
        // A plug-in that is mono on either side cannot carry several channels at once, so each
        // channel gets its own instance. A stereo stream through 1 input and 2 outputs runs two
        // instances and keeps output 1 of each.
        perChannel_ = channels_ > 1 && (inputs == 1 || outputs == 1);
        outputChannels_ = request.outputChannels.value_or(channels_);
        if (perChannel_) {
            if (outputChannels_ != channels_)
                throw failure(about(location, "is mono and runs once per channel; --out-channels " +
                                                  std::to_string(outputChannels_) + " asks for more than the " +
                                                  channelsText(channels_) + " of " + stream));
            if (outputs > 1)
                notes_.push_back(about(location, "runs once per channel, each giving its output 1; " +
                                                     outputsText(description, 1, outputs) + " of each are left out"));
        } else {
            // Fewer channels than inputs are accepted: run copies a mono stream to all the inputs
            // and gives silence to those a wider stream does not reach.
            if (channels_ > inputs)
                throw failure(about(stream, "has " + channelsText(channels_) + "; " + location + " takes " +
                                                (inputs == 1 ? "mono files only"
                                                             : "files of 1 to " + std::to_string(inputs) + " channels")));
            if (outputChannels_ > outputs)
                throw failure(about(location, "gives " + channelsText(outputs) + "; " +
                                                  (request.outputChannels ? "--out-channels asks for "
                                                                          : stream + " has ") +
                                                  std::to_string(outputChannels_)));
            if (outputs > outputChannels_)
                notes_.push_back(about(location, outputsText(description, outputChannels_, outputs) +
                                                     " left out; --out-channels " + std::to_string(outputs) +
                                                     " keeps them"));
        }
    }
    if (settings.automation)
        automation_ = AutomationSchedule(*settings.automation, sampleRate_, request.inputFrames, settings.automationSource);
    // NaN stands for "nothing sent yet": it matches no ordinary number, so run sends each lane's
    // first value before the first frame is processed.
    automated_.assign(automation_.size(), std::numeric_limits<double>::quiet_NaN());

    // One after the other in channel order: with a seed, srand before the
    // first, and the others draw on from it.
    const int count = perChannel_ ? channels_ : 1;
    const StreamSetup setup{pluginInputs_, sampleRate_, block_, request.doublePrecision};
    {
        // Activation too: an LV2 plug-in draws its seeds as it is instantiated.
        const std::lock_guard creating(instanceCreationLock());
        for (int i = 0; i < count; ++i) {
            instances_.push_back(openPlugin(format, location, i == 0 ? settings.seed : std::nullopt));
            HostedPlugin& plugin = *instances_.back();
            // The state goes first so that single parameters override what it restores, and both
            // come before activation because restoring needs an inactive instance.
            if (settings.restoreState) settings.restoreState(plugin);
            for (const auto& [parameter, value] : settings.parameters) plugin.setParameter(parameter, value);
            plugin.activate(setup);
            active_ = true;
        }
    }
    // Asked of the first instance on behalf of all. The cap is applied while the number is still a
    // double, so an infinite or huge tail never reaches the integer conversion.
    if (const auto stated = instances_.front()->tail()) {
        const double most = kMostTailSeconds * sampleRate_;
        statedTail_ = static_cast<std::int64_t>(std::min(*stated, most));
    }

    const auto frames = static_cast<std::size_t>(block_);
    // Channels of all instances lie in one flat list, with input c of instance i at i *
    // pluginInputs_ + c, while each instance has its own array of pointers to pass to process.
    // Each channel holds block_ frames, the most run handles at once.
    const auto allocate = [&](auto& buffers) {
        for (int i = 0; i < count; ++i) {
            auto& in = buffers.inputPointers.emplace_back();
            auto& out = buffers.outputPointers.emplace_back();
            for (int c = 0; c < pluginInputs_; ++c) in.push_back(buffers.inputs.emplace_back(frames).data());
            for (int c = 0; c < pluginOutputs_; ++c) out.push_back(buffers.outputs.emplace_back(frames).data());
        }
    };
    // The channel vectors are reserved first, so that the pointers stay.
    const auto reserve = [&](auto& buffers) {
        buffers.inputs.reserve(static_cast<std::size_t>(count * pluginInputs_));
        buffers.outputs.reserve(static_cast<std::size_t>(count * pluginOutputs_));
    };
    // Just the set for the requested precision gets memory, so process and finish must be called
    // with that sample type.
    if (request.doublePrecision) {
        reserve(doubles_);
        allocate(doubles_);
    } else {
        reserve(floats_);
        allocate(floats_);
    }
}

Stream::~Stream() {
    if (!active_) return;
    try {
        deactivate();
    } catch (...) {
        // Already failing: the first failure is the one to report.
    }
}

void Stream::deactivate() {
    // Cleared first, so that if an instance throws here the destructor does not try again.
    active_ = false;
    for (auto& instance : instances_) instance->deactivate();
}

// Lets run, written once for both sample types, pick its set of buffers by type.
template <>
Stream::Buffers<float>& Stream::buffers<float>() {
    return floats_;
}
template <>
Stream::Buffers<double>& Stream::buffers<double>() {
    return doubles_;
}

// The most frames that may follow the input: a fixed 1.5 seconds at 48000 Hz gives 72000. For
// UntilQuiet it is a ceiling, which endOfOutput may undercut.
std::int64_t Stream::longestTail() const {
    switch (tail_.kind) {
    case TailRule::Kind::Stated:
        return statedTail_;
    case TailRule::Kind::Fixed:
        return std::llround(tail_.seconds * sampleRate_);
    case TailRule::Kind::UntilQuiet:
        return std::llround(kMostTailSeconds * sampleRate_);
    }
    return 0;
}

std::int64_t Stream::mostOutputFrames(std::int64_t inputFrames) const { return inputFrames + longestTail(); }

// Meaningful once finishAs has set inputFrames_. When waiting for quiet, the end is the frame
// after the last loud one plus the quiet period, but never before the input's length nor past the
// longest tail. It moves later as run finds more loud frames, so callers must ask again after each
// run.
std::int64_t Stream::endOfOutput() const {
    const std::int64_t most = inputFrames_ + longestTail();
    if (tail_.kind != TailRule::Kind::UntilQuiet) return most;
    const std::int64_t quiet = lastLoud_ + 1 + std::llround(kQuietSeconds * sampleRate_);
    return std::min(most, std::max(inputFrames_, quiet));
}

// Sub-blocks end at every block of the grid from frame 0 and wherever an
// automated parameter changes; each starts with the changes due at it.
template <typename Sample>
std::int64_t Stream::run(const Sample* input, std::int64_t frames, Sample* output, std::int64_t outputRoom) {
    Buffers<Sample>& buffers = this->buffers<Sample>();
    const auto width = static_cast<std::size_t>(channels_);
    const auto outWidth = static_cast<std::size_t>(outputChannels_);
    std::int64_t written = 0;
    for (std::int64_t done = 0; done < frames;) {
        // Counted from frame 0 of the stream, not from this call, so the caller's way of cutting
        // the input does not shift the grid: with blocks of 512 and frame_ at 700, 324 frames
        // remain.
        const std::int64_t toBlockEnd = block_ - frame_ % block_;
        // The next change must lie after frame_, or n would be 0 and the loop would stand still.
        const std::int64_t n = std::min({frames - done, toBlockEnd, automation_.nextChange(frame_) - frame_});
        for (std::size_t lane = 0; lane < automation_.size(); ++lane) {
            const double value = automation_.valueAt(lane, frame_);
            // Comparing bits makes even a step from 0.0 to -0.0 count as a change, and an
            // unchanged value is not sent again.
            if (std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(automated_[lane])) continue;
            automated_[lane] = value;
            for (auto& instance : instances_) instance->changeParameter(automation_.parameter(lane), value);
        }

        const auto count = static_cast<std::size_t>(n);
        const Sample* in = input ? input + static_cast<std::size_t>(done) * width : nullptr;
        // Per channel, all inputs of instance i get stream channel i. Otherwise input c gets
        // channel c, so a stereo stream leaves inputs 3 and 4 of a four-input plug-in silent.
        for (std::size_t i = 0; i < instances_.size(); ++i)
            for (std::size_t c = 0; c < static_cast<std::size_t>(pluginInputs_); ++c) {
                Sample* channel = buffers.inputs[i * static_cast<std::size_t>(pluginInputs_) + c].data();
                // Which input channel feeds it, if any.
                const std::size_t source = perChannel_ ? i : width == 1 ? 0 : c;
                if (in == nullptr || source >= width)
                    std::fill(channel, channel + count, Sample(0));
                else
                    for (std::size_t f = 0; f < count; ++f) channel[f] = in[f * width + source];
            }
        for (std::size_t i = 0; i < instances_.size(); ++i)
            instances_[i]->process(buffers.inputPointers[i].data(), buffers.outputPointers[i].data(),
                                   static_cast<std::int32_t>(n));
        // Latency is read once, after the first sub-block has been processed, and then kept: a
        // later change would shift output already given. Negative values count as 0, and the first
        // instance speaks for all.
        if (!ranOnce_) {
            ranOnce_ = true;
            latency_ = compensate_ ? std::max<std::int64_t>(instances_.front()->latency(), 0) : 0;
        }
        // Frames at the start of this sub-block that are still latency. With a latency of 700 and
        // blocks of 512, the first drops 512, the second 188 and later ones none. It must be
        // computed before frame_ advances.
        const std::int64_t skip = std::clamp<std::int64_t>(latency_ - frame_, 0, n);
        frame_ += n;
        done += n;

        const auto outputChannel = [&](std::size_t c) -> const Sample* {
            return perChannel_ ? buffers.outputPointers[c][0] : buffers.outputPointers[0][c];
        };
        // Searches each channel backwards, stopping at its last loud frame and leaving out the
        // latency. This comes before the emit count is settled, since endOfOutput below depends on
        // lastLoud_, and before framesOut_ moves, since the position is counted from it.
        if (tail_.kind == TailRule::Kind::UntilQuiet)
            for (std::size_t c = 0; c < outWidth; ++c)
                for (std::int64_t f = n - 1; f >= skip; --f)
                    if (std::abs(static_cast<double>(outputChannel(c)[f])) >= kQuietLevel) {
                        lastLoud_ = std::max(lastLoud_, framesOut_ + f - skip);
                        break;
                    }
        // Bounded by what the sub-block holds after the latency and by the caller's room; when
        // finishing, also by the end of the output as known at this moment.
        std::int64_t emit = std::min(n - skip, outputRoom - written);
        if (finishing_) emit = std::min(emit, endOfOutput() - framesOut_);
        emit = std::max<std::int64_t>(emit, 0);
        Sample* out = output + static_cast<std::size_t>(written) * outWidth;
        for (std::size_t c = 0; c < outWidth; ++c) {
            const Sample* from = outputChannel(c) + skip;
            for (std::size_t f = 0; f < static_cast<std::size_t>(emit); ++f) out[f * outWidth + c] = from[f];
        }
        written += emit;
        framesOut_ += emit;
    }
    return written;
}

// Room for `frames` is enough, because run never gives out more than it takes in. It can give
// fewer: with a latency of 700, a first call of 512 frames returns 0, so callers must go by the
// returned count.
std::int64_t Stream::process(const float* input, std::int64_t frames, float* output) {
    return run(input, frames, output, frames);
}

std::int64_t Stream::process(const double* input, std::int64_t frames, double* output) {
    return run(input, frames, output, frames);
}

template <typename Sample>
std::int64_t Stream::finishAs(Sample* output, std::int64_t capacity) {
    // Done on the first call alone, since the silence fed below advances frame_ too and would
    // otherwise count as input. Further calls carry on where the last stopped, and 0 for a
    // positive capacity means the output is complete.
    if (!finishing_) {
        finishing_ = true;
        inputFrames_ = frame_;
    }
    std::int64_t written = 0;
    while (written < capacity && framesOut_ < endOfOutput()) {
        // Silence through the plug-in: the frames still held back, then as
        // much of the output as is still to come and fits.
        const std::int64_t heldBack = std::max<std::int64_t>(latency_ - frame_, 0);
        // Frames that will be dropped as latency are asked for on top. With a latency of 700 and
        // an input of 300, 400 more must pass before the first frame comes out.
        const std::int64_t wanted = std::min(endOfOutput() - framesOut_, capacity - written) + heldBack;
        // One block at most per round, so that the end is worked out anew as loud frames turn up.
        // Sample is spelled out because nullptr gives the compiler nothing to deduce it from.
        written += run<Sample>(nullptr, std::min<std::int64_t>(wanted, block_), output + written * outputChannels_,
                               capacity - written);
    }
    return written;
}

std::int64_t Stream::finish(float* output, std::int64_t capacity) { return finishAs(output, capacity); }
std::int64_t Stream::finish(double* output, std::int64_t capacity) { return finishAs(output, capacity); }

}  // namespace pellucine::engine
