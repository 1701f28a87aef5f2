// One fixed scenario whose every output bit and final state is pinned by a
// digest; the same digest must come out of every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/float_mode.h"
#include "core/stereo_dust.h"
#include "tests/support/bits.h"
#include "tests/support/float_control.h"

namespace pellucine {
namespace {

// Tied to the sample formula, the block table, the seeds and the order in which values enter the
// digest; changing one of these calls for a new constant.
constexpr std::uint64_t kGoldenDigest = 0x66cb75a8c76e5c91ull;

// Silence, tiny values around the guard threshold, loud and over-range
// values and a NaN, on both channels with different shapes. Built from integer
// arithmetic only, so that no maths library can change the input.
double scenarioSample(int channel, int frame) {
    if (frame < 300) return 0.0;
    // The factor cycles from 0.5 to 2.0 in steps of 0.25, and the right channel is negated. Frame
    // 302 has remainder 1, giving 0.75 * 1.18e-23 on the left.
    if (frame < 600) return (channel ? -1.0 : 1.0) * 1.18e-23 * (0.5 + (frame % 7) * 0.25);
    // The NaN lands on frame 1500 left and 1511 right, both inside the 1024-frame block, so the
    // channels are hit at different times.
    if (frame == 1500 + channel * 11) return std::numeric_limits<double>::quiet_NaN();
    if (frame >= 2600 && frame < 2700) return (frame % 2 ? 3.5 : -2.25);
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the hash does not depend on the
    // platform.
    std::uint32_t hash = static_cast<std::uint32_t>(frame * 2654435761u + channel * 40503u);
    hash ^= hash >> 15;
    const double noise = static_cast<double>(hash % 65536u) / 65536.0 - 0.5;
    const int period = channel ? 97 : 160;
    // The inner divisions are integer ones: for period 97 the offset is 48 and the divisor 24, so
    // distances 0 to 48 map onto -1 to 1. With the noise added, the result stays within 0.85.
    const double triangle = static_cast<double>(std::abs(frame % period - period / 2)) / (period / 4) - 1.0;
    return 0.8 * triangle + 0.1 * noise;
}

struct Block {
    int frames;
    float dust;
    float dryWet;
    bool doublePath;
};

void addState(testing::Digest& digest, const DustChannelState& channel) {
    digest.addSamples(channel.history, kHistoryLength);
    digest.addSamples(channel.weights, kHistoryLength);
    digest.addValue(channel.noiseState);
}

using FloatBlock = void (*)(StereoDust&, const float* const*, float* const*, std::int32_t, float, float);
using DoubleBlock = void (*)(StereoDust&, const double* const*, double* const*, std::int32_t, float, float);

// Feeds consecutive frames in place through one StereoDust, so each block starts from the state
// the last one left, whichever sample type that used. Outputs enter the digest block by block,
// left before right, followed by the final state.
std::uint64_t runScenario(FloatBlock processFloat, DoubleBlock processDouble) {
    const Block blocks[] = {
        {1, 0.0f, 1.0f, false},   {7, 0.5f, 1.0f, true},     {64, 1.0f, 1.0f, false},
        {500, 0.25f, 0.5f, true}, {13, 0.75f, 0.0f, false},  {1024, 0.6f, 0.9f, false},
        {0, 1.0f, 1.0f, true},    {333, 1.0f, 1.0f, true},   {1000, 0.33f, 0.75f, false},
        {58, 1.5f, 1.2f, false},  {-1, 0.5f, 0.5f, false},   {1000, 0.1f, 1.0f, true},
    };
    StereoDust stereo{};
    stereo.leftChannel.noiseState = 0x9E3779B9u;
    stereo.rightChannel.noiseState = 0x7F4A7C15u;
    testing::Digest digest;
    int frame = 0;
    for (const Block& block : blocks) {
        // Clamped for the buffers and the frame position only; the call still gets the raw count,
        // so 0 and -1 reach the function itself.
        const int frames = block.frames > 0 ? block.frames : 0;
        std::vector<double> left(frames), right(frames);
        for (int i = 0; i < frames; ++i) {
            left[i] = scenarioSample(0, frame + i);
            right[i] = scenarioSample(1, frame + i);
        }
        if (block.doublePath) {
            double* channels[2] = {left.data(), right.data()};
            processDouble(stereo, channels, channels, block.frames, block.dust, block.dryWet);
            digest.addSamples(left.data(), frames);
            digest.addSamples(right.data(), frames);
        } else {
            // Narrowing follows the current rounding mode, so under a changed host mode the input
            // itself can differ unless the guard is active.
            std::vector<float> leftFloat(left.begin(), left.end()), rightFloat(right.begin(), right.end());
            float* channels[2] = {leftFloat.data(), rightFloat.data()};
            processFloat(stereo, channels, channels, block.frames, block.dust, block.dryWet);
            digest.addSamples(leftFloat.data(), frames);
            digest.addSamples(rightFloat.data(), frames);
        }
        frame += frames;
    }
    addState(digest, stereo.leftChannel);
    addState(digest, stereo.rightChannel);
    digest.addValue(stereo.signFlip);
    return digest.value();
}

TEST(Golden, ReferenceDigestIsTheSameOnEveryBuild) {
    const std::uint64_t digest = runScenario(reference::processStereoBlock, reference::processStereoBlock);
    EXPECT_EQ(digest, kGoldenDigest) << std::hex << digest;
}

TEST(Golden, ShippedPathGivesTheSameDigest) {
    const std::uint64_t digest = runScenario(processStereoBlock, processStereoBlock);
    EXPECT_EQ(digest, kGoldenDigest) << std::hex << digest;
}

#if PELLUCINE_HAS_X86_FLOAT_CONTROL
using testing::kDenormalsAreZero;
using testing::kFlushToZero;
using testing::kRoundTowardZero;
using testing::kStickyFlags;

// A host that left flush-to-zero, denormals-are-zero and round-toward-zero set
// gets the same bits inside the guard, and its own mode back afterwards.
TEST(Golden, FloatModeGuardGivesDefaultBitsAndRestoresTheCallersMode) {
    const testing::KeepTestFloatMode keep;
    const std::uint32_t hostMode = keep.sse() | kFlushToZero | kDenormalsAreZero | kRoundTowardZero;
    testing::writeSseControl(hostMode);
    testing::writeX87Control(testing::kX87TowardZeroSingle);
    std::uint64_t digest;
    {
        // The inner scope destroys the guard before the control registers are read, so the checks
        // see what it put back.
        DefaultFloatMode guard;
        digest = runScenario(processStereoBlock, processStereoBlock);
    }
    // Arithmetic sets the exception flags as a side effect, so they are masked out on both sides.
    EXPECT_EQ(testing::readSseControl() & ~kStickyFlags, hostMode & ~kStickyFlags);
    EXPECT_EQ(testing::readX87Control(), testing::kX87TowardZeroSingle);
    EXPECT_EQ(digest, kGoldenDigest) << std::hex << digest;
}

// Shows that the scenario is sensitive to the float mode; otherwise the guarded test could pass
// with a guard that did nothing.
TEST(Golden, WithoutTheGuardTheHostModeWouldChangeTheBits) {
    const testing::KeepTestFloatMode keep;
    testing::writeSseControl(keep.sse() | kFlushToZero | kDenormalsAreZero | kRoundTowardZero);
    EXPECT_NE(runScenario(processStereoBlock, processStereoBlock), kGoldenDigest);
}
#endif

}  // namespace
}  // namespace pellucine
