// Whatever is on a track reaches the effect: NaN, infinities, denormals, huge
// and tiny values, parameters outside 0..1 or NaN, odd block sizes, both
// precisions in turn, in place. A long randomized run through the built
// plug-ins must never crash, must match the plain reference model bit for bit
// (a NaN matching any NaN), and must give finite output wherever the inputs
// the filter still sees and the parameters are finite and of sane size: after
// a non-finite input, from the tenth sample on.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "au/pellucine_component.h"
#include "core/channel_block.h"
#include "core/stereo_dust.h"
#include "host/au_host.h"
#include "host/vst_host.h"

namespace {

using pellucine::host::AuInstance;
using pellucine::host::AuLibrary;
using pellucine::host::VstPlugin;

// StereoBlock and the Audio Unit test size their buffers from this, and BadTrack::frames() never
// returns more, so no block can run past its buffer.
constexpr int kMaxFrames = 4096;
// The taps of one output: the input itself and the eight before it.
constexpr int kTaps = 9;
// Inputs and parameters up to these sizes cannot overflow anywhere in the filter.
constexpr double kSaneInput = 1e30;
// Of the odd values in BadTrack::parameter(), 7.5 and -9 lie within this limit and must still give
// finite output, while 1e3 and 1e30 do not.
constexpr float kSaneParameter = 10.0f;

// Compares bits rather than values, so +0 and -0 differ and the last bit of rounding counts. A NaN
// where a number was expected fails too, as its bits equal no number's.
template <typename T>
bool sameResult(T expected, T actual) {
    if (std::isnan(expected)) return std::isnan(actual);  // IEEE leaves the payload open
    if constexpr (sizeof(T) == 4)
        return std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual);
    else
        return std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual);
}

// NaN needs no test of its own: a comparison with it is false, so a NaN parameter counts as not
// sane, just as the infinities do.
bool saneParameters(float dust, float dryWet) {
    return std::abs(dust) <= kSaneParameter && std::abs(dryWet) <= kSaneParameter;
}

// Counts, per channel, how many inputs in a row the filter can digest.
struct SaneRun {
    // Traced: a bad input at frame 100 sets this to 0, frames 101 to 108 bring it to 8 and frame
    // 109 to 9. The nine taps of that output, 101 to 109, are then all sane, and checking starts
    // again.
    int length = kTaps;  // a fresh history holds zeros
    // A finite input beyond kSaneInput ends the run just as a NaN does, since the filter may
    // overflow on it. An input of 1e20 lets the run grow.
    void see(double x) { length = std::isfinite(x) && std::abs(x) <= kSaneInput ? length + 1 : 0; }
    bool outputMustBeFinite() const { return length >= kTaps; }
};

// One generator makes every choice of a run, so a seed replays the same run with the same standard
// library. Adding or removing a single draw shifts all the draws after it.
class BadTrack {
public:
    explicit BadTrack(std::uint64_t seed) : random_(seed) {}

    // In a hundred draws about 5 give -1, 5 give 0 and 5 a single frame; 40 are short, 35 middling
    // and 10 long. A pick of 54 gives 2 to 64 frames, a pick of 55 gives 65 to 1024.
    int frames() {
        const int pick = uniform(0, 99);
        if (pick < 5) return -1;
        if (pick < 10) return 0;
        if (pick < 15) return 1;
        if (pick < 55) return uniform(2, 64);
        if (pick < 90) return uniform(65, 1024);
        return uniform(1025, kMaxFrames);
    }

    // Half the draws are ordinary values from 0 to 1; the other half pick evenly among the 14
    // table entries, so a NaN comes up about once in 28 draws.
    float parameter() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        const float values[] = {0.0f, 1.0f, 0.5f, -0.0f, -0.25f, 1.75f, 7.5f, -9.0f, 1e3f, 1e30f,
                                std::numeric_limits<float>::quiet_NaN(), inf, -inf,
                                std::numeric_limits<float>::denorm_min()};
        if (uniform(0, 1)) return std::uniform_real_distribution<float>(0.0f, 1.0f)(random_);
        return values[uniform(0, std::size(values) - 1)];
    }

    // The thresholds are running totals out of 1000: picks 740 to 799 give denormals, 960 to 974 a
    // NaN. The values near the maximum, the NaNs and the infinities take 50 picks together, so
    // runs of nine sane inputs stay common and the finiteness check has work to do.
    template <typename T>
    T sample() {
        using limits = std::numeric_limits<T>;
        const int pick = uniform(0, 999);
        if (pick < 600) return static_cast<T>(std::uniform_real_distribution<double>(-1, 1)(random_));
        if (pick < 700) return T(0);
        if (pick < 740) return -T(0);
        // limits::min() is the smallest normal value, so a third of it is denormal in either
        // precision.
        if (pick < 800) return uniform(0, 1) ? limits::denorm_min() : -limits::min() / T(3);
        if (pick < 850) return static_cast<T>(uniform(0, 1) ? 1e-23 : -1.17e-23);  // about the guard
        // -1e-38 is denormal as a float, whose smallest normal value is about 1.18e-38, but an
        // ordinary number as a double.
        if (pick < 900) return static_cast<T>(uniform(0, 1) ? 1e-30 : -1e-38);
        if (pick < 940) return static_cast<T>(uniform(0, 1) ? 1e20 : -1e30);
        if (pick < 960) return uniform(0, 1) ? limits::max() : -limits::max() / T(2);
        if (pick < 975) return limits::quiet_NaN();
        if (pick < 990) return uniform(0, 1) ? limits::infinity() : -limits::infinity();
        // The generator yields 64 bits; for float the cast keeps the low 32.
        return std::bit_cast<T>(static_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(
            random_()));  // any bit pattern, signalling NaNs included
    }

    // Both ends are included, so uniform(0, 3) == 0 holds one time in four.
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

private:
    std::mt19937_64 random_;
};

// Crossed writes the left output over the right input and the right output over the left. A
// plug-in that finished one channel before reading the other would then filter its own output and
// differ from the model.
enum class Routing { Separate, InPlace, Crossed };

// One set of buffers serves all blocks of a precision, so cells past the current frame count keep
// data from earlier blocks.
template <typename T>
struct StereoBlock {
    std::vector<T> in[2] = {std::vector<T>(kMaxFrames), std::vector<T>(kMaxFrames)};
    std::vector<T> out[2] = {std::vector<T>(kMaxFrames), std::vector<T>(kMaxFrames)};
    std::vector<T> expected[2] = {std::vector<T>(kMaxFrames), std::vector<T>(kMaxFrames)};
};

// -12345 is exact in both precisions, so an untouched cell still compares equal bit for bit.
template <typename T>
T sentinel() {
    return static_cast<T>(-12345.0);
}

class VstBadAudio : public ::testing::TestWithParam<std::uint64_t> {};

// Runs one block of precision T through the plug-in and the model and checks it.
template <typename T>
void runVstBlock(VstPlugin& plugin, pellucine::StereoDust& model, BadTrack& track,
                 StereoBlock<T>& block, SaneRun (&sane)[2], int frames, Routing routing,
                 long& finiteChecked, int blockNumber) {
    // A block of 0 or -1 frames still gets 64 filled cells, so that a write the plug-in should not
    // make shows up.
    const int filled = frames > 0 ? frames : 64;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < filled; ++i) {
            block.in[c][i] = track.sample<T>();
            block.out[c][i] = sentinel<T>();
        }
    const T* modelIn[2] = {block.in[0].data(), block.in[1].data()};
    // The in-place routings overwrite block.in, but the checks below still need the inputs as they
    // were.
    std::vector<T> inputCopy[2] = {block.in[0], block.in[1]};
    T* modelOut[2] = {block.expected[0].data(), block.expected[1].data()};
    // The model takes the values the plug-in reports, not those that were set, so the comparison
    // holds whatever setParameter does with an odd value.
    const float dust = plugin.parameter(0);
    const float dryWet = plugin.parameter(1);
    // This must come before the plug-in's call, which may overwrite the inputs the model reads. It
    // also runs for frame counts of 0 and -1, so both sides see the same sequence of blocks.
    pellucine::reference::processStereoBlock(model, modelIn, modelOut, frames, dust, dryWet);

    T* inputs[2] = {block.in[0].data(), block.in[1].data()};
    T* outputs[2] = {block.out[0].data(), block.out[1].data()};
    T* const* written = outputs;
    if (routing == Routing::InPlace) written = inputs;
    T* crossed[2] = {inputs[1], inputs[0]};
    if (routing == Routing::Crossed) written = crossed;
    if constexpr (sizeof(T) == 4)
        plugin.processReplacing(inputs, const_cast<T**>(written), frames);
    else
        plugin.processDoubleReplacing(inputs, const_cast<T**>(written), frames);

    // Both buffer pairs are checked because the routing decides which of them the plug-in was
    // given to write to. The return leaves the sane runs alone, as no input was consumed.
    if (frames <= 0) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < filled; ++i) {
                ASSERT_TRUE(sameResult(sentinel<T>(), block.out[c][i]));
                ASSERT_TRUE(sameResult(inputCopy[c][i], block.in[c][i]));
            }
        return;
    }
    const bool saneParams = saneParameters(dust, dryWet);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            // Results are read through the routing: when crossed, channel 0 is found in the right
            // input buffer.
            const T result = written[c][i];
            ASSERT_TRUE(sameResult(block.expected[c][i], result))
                << "block " << blockNumber << " channel " << c << " frame " << i << " input "
                << inputCopy[c][i] << " dust " << dust << " dryWet " << dryWet << ": expected "
                << block.expected[c][i] << ", got " << result;
            // The current input is counted before the check, since it is itself one of the
            // output's taps.
            sane[c].see(static_cast<double>(inputCopy[c][i]));
            if (saneParams && sane[c].outputMustBeFinite()) {
                ASSERT_TRUE(std::isfinite(result))
                    << "block " << blockNumber << " channel " << c << " frame " << i;
                ++finiteChecked;
            }
        }
}

// The plug-in and the model run side by side for 3000 blocks, and their state is never reset in
// between. A difference in carried state therefore shows in a later block, even if the one that
// caused it matched.
TEST_P(VstBadAudio, LongRandomRunStaysSoundAndMatchesTheModel) {
    const std::uint64_t seed = GetParam();
    std::srand(static_cast<unsigned>(seed));  // both generators draw the same seeds
    auto plugin = VstPlugin::open(PELLUCINE_VST_PATH);
    std::srand(static_cast<unsigned>(seed));
    pellucine::StereoDust model;
    pellucine::resetStereoDust(model);
    plugin->resume();

    BadTrack track(seed);
    StereoBlock<float> floats;
    StereoBlock<double> doubles;
    SaneRun sane[2];
    long finiteChecked = 0;
    for (int block = 0; block < 3000; ++block) {
        if (track.uniform(0, 3) == 0) plugin->setParameter(0, track.parameter());
        if (track.uniform(0, 3) == 0) plugin->setParameter(1, track.parameter());
        // Indexes -1, 2 and 3 are neither of the two parameters the model reads; setting them must
        // not disturb the match.
        if (track.uniform(0, 49) == 0) plugin->setParameter(track.uniform(-1, 3), track.parameter());
        const int frames = track.frames();
        const auto routing = static_cast<Routing>(track.uniform(0, 2));
        // Float and double blocks share one model and one pair of sane runs, because the history
        // carries over when the precision changes.
        if (track.uniform(0, 1))
            runVstBlock(*plugin, model, track, floats, sane, frames, routing, finiteChecked, block);
        else
            runVstBlock(*plugin, model, track, doubles, sane, frames, routing, finiteChecked, block);
        // A failed ASSERT returns only from runVstBlock, so the loop has to stop here itself.
        if (testing::Test::HasFatalFailure()) return;
    }
    // Guards against a run that checks next to nothing. Blocks average about 460 frames, so 3000
    // of them give some 2.7 million results over two channels, far above this floor.
    EXPECT_GT(finiteChecked, 100000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VstBadAudio, ::testing::Values(1u, 77u, 20240611u));

// The Audio Unit: one kernel per channel, buffers split or interleaved.
class AuBadAudio : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(AuBadAudio, LongRandomRunStaysSoundAndMatchesTheModel) {
    const std::uint64_t seed = GetParam();
    std::string error;
    const auto library = AuLibrary::load(PELLUCINE_AU_PATH, "PellucineEntry", &error);
    ASSERT_TRUE(library) << error;
    std::unique_ptr<AuInstance> unit;
    ASSERT_EQ(AuInstance::open(*library, kPellucineComponentDescription, unit), noErr);
    BadTrack track(seed);
    // The seed's parity picks the layout, so the list of seeds needs an even and an odd one to
    // cover both.
    const bool interleave = seed % 2 == 0;
    ASSERT_EQ(unit->setStreamFormat(2, interleave), noErr);

    // Unlike the VST model, each channel has its own state and sign, matching one kernel per
    // channel.
    pellucine::DustChannelState model[2];
    bool modelSign[2] = {false, false};
    SaneRun sane[2];
    // Initialize and reset requests seed the kernels, in channel order.
    auto seedBoth = [&](unsigned s, auto request) {
        // The generator is seeded twice with the same number, so the model's resets draw the same
        // values as the request just did. Any other rand() call in between would break the match.
        std::srand(s);
        ASSERT_EQ(request(), noErr);
        std::srand(s);
        for (int c = 0; c < 2; ++c) {
            pellucine::resetDustChannel(model[c]);
            modelSign[c] = false;
            sane[c] = SaneRun{};
        }
    };
    seedBoth(static_cast<unsigned>(seed), [&] { return unit->initialize(); });

    std::vector<float> samples(2 * kMaxFrames), original(2 * kMaxFrames), expected(2 * kMaxFrames);
    long finiteChecked = 0;
    for (int slice = 0; slice < 3000; ++slice) {
        for (AudioUnitParameterID id = 0; id < 2; ++id) {
            if (track.uniform(0, 3) == 0) {
                // Every value must be accepted, NaN and infinities included.
                ASSERT_EQ(unit->setParameter(id, track.parameter()), noErr);
            }
        }
        // About 15 resets fall in a run of 3000 slices, each with another seed.
        if (track.uniform(0, 199) == 0)
            seedBoth(static_cast<unsigned>(slice), [&] { return unit->reset(); });
        // Counts of -1 and 0 become 1, so each render has at least one frame.
        const auto frames = static_cast<UInt32>(std::max(track.frames(), 1));
        for (UInt32 i = 0; i < 2 * frames; ++i) original[i] = samples[i] = track.sample<float>();
        Float32 dust = 0, dryWet = 0;
        ASSERT_EQ(unit->getParameter(0, dust), noErr);
        ASSERT_EQ(unit->getParameter(1, dryWet), noErr);
        // Channel c's samples: split buffers hold them in a row, interleaved ones every other.
        const UInt32 stride = interleave ? 2 : 1;
        // With 64 frames, channel 1 starts at index 64 when split and at index 1 when interleaved,
        // where its samples are 1, 3, 5 and so on. The split start moves with the slice's frame
        // count.
        auto first = [&](std::vector<float>& v, int c) {
            return v.data() + (interleave ? c : c * static_cast<int>(frames));
        };
        for (int c = 0; c < 2; ++c)
            pellucine::reference::processChannelBlock(model[c], modelSign[c], first(original, c),
                                                      first(expected, c), frames, stride, dust, dryWet);
        float* channels[2] = {first(samples, 0), first(samples, 1)};
        const AudioBufferList in = interleave
            ? pellucine::host::interleavedBuffer(samples.data(), 2, frames)
            : pellucine::host::nonInterleavedBuffers(channels, 2, frames);
        AudioBufferList out = in;  // in place, as the effect allows
        ASSERT_EQ(unit->render(in, out, frames), noErr);
        const bool saneParams = saneParameters(dust, dryWet);
        for (UInt32 i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) {
                // The render was in place, so the results are in samples, while original still
                // holds the inputs.
                const float result = first(samples, c)[i * stride];
                ASSERT_TRUE(sameResult(first(expected, c)[i * stride], result))
                    << "slice " << slice << " channel " << c << " frame " << i;
                sane[c].see(first(original, c)[i * stride]);
                if (saneParams && sane[c].outputMustBeFinite()) {
                    ASSERT_TRUE(std::isfinite(result)) << "slice " << slice << " frame " << i;
                    ++finiteChecked;
                }
            }
    }
    EXPECT_GT(finiteChecked, 100000);
    EXPECT_EQ(unit->uninitialize(), noErr);
}

// Seed 2 runs the interleaved layout, 31 the split one.
INSTANTIATE_TEST_SUITE_P(Seeds, AuBadAudio, ::testing::Values(2u, 31u));

}  // namespace
