// Audio through the built bundle, compared bit for bit with the VST 2.4
// effect's float path and with the core, on states seeded from the same
// point of rand().
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "core/stereo_dust.h"
#include "host/vst_host.h"
#include "lv2_bundle.h"
#include "tests/support/bits.h"
#include "tests/support/samples.h"

namespace pellucine::testing {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct Stereo {
    Stereo(std::size_t frames, std::uint32_t seed)
        : left(testSignal<float>(frames, seed)), right(testSignal<float>(frames, seed + 1)),
          outLeft(frames, kNan), outRight(frames, kNan) {}
    std::vector<float> left, right, outLeft, outRight;
    std::size_t frames() const { return left.size(); }
};

// An activated instance made right after srand(seed).
std::unique_ptr<host::Lv2Instance> seededInstance(unsigned seed, double sampleRate = 48000.0) {
    const auto plugin = openBundle();
    std::srand(seed);
    auto instance = host::Lv2Instance::create(plugin, sampleRate);
    instance->activate();
    return instance;
}

// Runs frames [begin, begin + count) of the stream, in place or into the outputs.
void runLv2(host::Lv2Instance& instance, Stereo& audio, std::size_t begin, std::uint32_t count,
            bool inPlace) {
    float* inLeft = audio.left.data() + begin;
    float* inRight = audio.right.data() + begin;
    if (inPlace) {
        std::copy_n(inLeft, count, audio.outLeft.data() + begin);
        std::copy_n(inRight, count, audio.outRight.data() + begin);
        inLeft = audio.outLeft.data() + begin;
        inRight = audio.outRight.data() + begin;
    }
    instance.connectPort(kInLeft, inLeft);
    instance.connectPort(kInRight, inRight);
    instance.connectPort(kOutLeft, audio.outLeft.data() + begin);
    instance.connectPort(kOutRight, audio.outRight.data() + begin);
    instance.run(count);
}

void runVst(host::VstPlugin& plugin, Stereo& audio, std::size_t begin, std::int32_t count,
            bool inPlace) {
    float* inputs[2] = {audio.left.data() + begin, audio.right.data() + begin};
    float* outputs[2] = {audio.outLeft.data() + begin, audio.outRight.data() + begin};
    if (inPlace) {
        std::copy_n(inputs[0], count, outputs[0]);
        std::copy_n(inputs[1], count, outputs[1]);
        plugin.processReplacing(outputs, outputs, count);
    } else {
        plugin.processReplacing(inputs, outputs, count);
    }
}

// Splits `frames` into blocks of random size, the odd one empty.
template <typename Run>
void inRandomBlocks(std::mt19937& random, std::size_t begin, std::size_t frames, Run run) {
    for (std::size_t done = 0; done < frames;) {
        std::size_t count = std::uniform_int_distribution<std::size_t>(0, 1500)(random);
        count = std::min(count, frames - done);
        run(begin + done, count, random() % 2 == 0);
        done += count;
    }
}

// Values a host writes to the control ports, and what the VST effect must be
// given to match: clamped into 0..1, and a NaN keeps the value before.
struct ControlStep {
    float dust, dryWet;          // written to the ports
    float vstDust, vstDryWet;    // the values in effect
};
constexpr ControlStep kControlSteps[] = {
    {0.0f, 1.0f, 0.0f, 1.0f},         {0.7f, 1.0f, 0.7f, 1.0f},
    {0.35f, 0.5f, 0.35f, 0.5f},       {1.5f, -0.25f, 1.0f, 0.0f},
    {kNan, 0.8f, 1.0f, 0.8f},         {-3.0f, kNan, 0.0f, 0.8f},
    {0.9f, kInfinity, 0.9f, 1.0f},    {-kInfinity, 0.25f, 0.0f, 0.25f},
    {kNan, kNan, 0.0f, 0.25f},        {1.0f, 0.6f, 1.0f, 0.6f},
};

class Lv2MatchesVst : public ::testing::TestWithParam<double> {};

// The same stream through both, each in its own random blocks, in place or
// not, with the controls changed between runs.
TEST_P(Lv2MatchesVst, FloatPathInRandomBlocksWithControlChanges) {
    constexpr std::size_t kSegment = 3000;
    for (unsigned seed : {1u, 2024u}) {
        auto lv2 = seededInstance(seed, GetParam());
        std::srand(seed);
        auto vst = host::VstPlugin::open(PELLUCINE_VST_BINARY);
        Stereo lv2Audio(kSegment * std::size(kControlSteps), seed), vstAudio = lv2Audio;
        std::mt19937 lv2Blocks(seed), vstBlocks(seed + 1);
        std::size_t begin = 0;
        for (const ControlStep& step : kControlSteps) {
            lv2->setControl(kDust, step.dust);
            lv2->setControl(kDryWet, step.dryWet);
            inRandomBlocks(lv2Blocks, begin, kSegment, [&](std::size_t at, std::size_t count, bool inPlace) {
                runLv2(*lv2, lv2Audio, at, std::uint32_t(count), inPlace);
            });
            vst->setParameter(0, step.vstDust);
            vst->setParameter(1, step.vstDryWet);
            inRandomBlocks(vstBlocks, begin, kSegment, [&](std::size_t at, std::size_t count, bool inPlace) {
                runVst(*vst, vstAudio, at, std::int32_t(count), inPlace);
            });
            begin += kSegment;
        }
        EXPECT_TRUE(sameSamples(lv2Audio.outLeft, vstAudio.outLeft)) << "left, seed " << seed;
        EXPECT_TRUE(sameSamples(lv2Audio.outRight, vstAudio.outRight)) << "right, seed " << seed;
    }
}

// The sample rate changes nothing in the processing, odd ones included.
INSTANTIATE_TEST_SUITE_P(SampleRates, Lv2MatchesVst, ::testing::Values(44100.0, 96000.0, 1.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });

// The core's reference on a state reset from the same rand() draws.
struct Reference {
    explicit Reference(unsigned seed) {
        std::srand(seed);
        resetStereoDust(state);
    }
    void process(Stereo& audio, std::size_t begin, std::size_t count, float dust, float dryWet) {
        const float* inputs[2] = {audio.left.data() + begin, audio.right.data() + begin};
        float* outputs[2] = {audio.outLeft.data() + begin, audio.outRight.data() + begin};
        reference::processStereoBlock(state, inputs, outputs, std::int32_t(count), dust, dryWet);
    }
    StereoDust state;
};

TEST(Lv2Activation, FirstActivateDrawsNothing) {
    const auto plugin = openBundle();
    std::srand(7);
    auto instance = host::Lv2Instance::create(plugin, 48000.0);
    instance->activate();
    const int next = std::rand();
    Reference reference(7);
    EXPECT_EQ(next, std::rand()) << "rand() is not where two seeds leave it";
}

// Deactivate and activate again: both channels forget their history and the
// generators start from fresh seeds, drawn left then right.
TEST(Lv2Activation, ReactivationResetsWithFreshSeeds) {
    Stereo audio(2000, 3), expected = audio;
    auto instance = seededInstance(11);
    instance->setControl(kDust, 0.8f);
    runLv2(*instance, audio, 0, 1000, false);
    instance->deactivate();
    instance->activate();
    runLv2(*instance, audio, 1000, 1000, false);
    const int next = std::rand();

    Reference reference(11);
    reference.process(expected, 0, 1000, 0.8f, 1.0f);
    resetStereoDust(reference.state);
    reference.process(expected, 1000, 1000, 0.8f, 1.0f);
    EXPECT_TRUE(sameSamples(audio.outLeft, expected.outLeft));
    EXPECT_TRUE(sameSamples(audio.outRight, expected.outRight));
    EXPECT_EQ(next, std::rand());

    // Without the reset the second half would have continued the first.
    Stereo continued = audio;
    Reference unbroken(11);
    unbroken.process(continued, 0, 2000, 0.8f, 1.0f);
    EXPECT_FALSE(sameSamples(continued.outRight, expected.outRight));
}

TEST(Lv2Run, ZeroFramesTouchesNothing) {
    Stereo audio(500, 5), expected = audio;
    auto instance = seededInstance(21);
    instance->setControl(kDust, 0.5f);
    instance->run(0);  // before any audio port is connected
    runLv2(*instance, audio, 0, 0, false);
    EXPECT_TRUE(std::isnan(audio.outLeft[0]) && std::isnan(audio.outRight[0]));
    runLv2(*instance, audio, 0, 500, false);
    Reference reference(21);
    reference.process(expected, 0, 500, 0.5f, 1.0f);
    EXPECT_TRUE(sameSamples(audio.outLeft, expected.outLeft));
    EXPECT_TRUE(sameSamples(audio.outRight, expected.outRight));
}

// A disconnected input reads as silence and a disconnected output is not
// written; the generators still advance with every frame, so the stream
// continues exactly once the ports are back.
TEST(Lv2Run, DisconnectedPortsAreNeverWrittenThrough) {
    Stereo audio(3000, 9), expected = audio;
    std::fill_n(expected.left.begin(), 1000, 0.0f);  // what the missing input stands for
    auto instance = seededInstance(31);
    instance->setControl(kDust, 0.6f);
    instance->connectPort(kInLeft, nullptr);
    instance->connectPort(kInRight, audio.right.data());
    instance->connectPort(kOutLeft, audio.outLeft.data());
    instance->connectPort(kOutRight, nullptr);
    instance->run(1000);
    runLv2(*instance, audio, 1000, 2000, false);

    Reference reference(31);
    reference.process(expected, 0, 3000, 0.6f, 1.0f);
    std::fill_n(expected.outRight.begin(), 1000, kNan);  // never written
    EXPECT_TRUE(sameSamples(audio.outLeft, expected.outLeft));
    EXPECT_TRUE(sameSamples(audio.outRight, expected.outRight));
}

// A disconnected control port keeps the value last read from it.
TEST(Lv2Run, DisconnectedControlKeepsItsLastValue) {
    Stereo audio(800, 13), expected = audio;
    auto instance = seededInstance(41);
    instance->setControl(kDust, 0.45f);
    instance->setControl(kDryWet, 0.7f);
    runLv2(*instance, audio, 0, 400, false);
    instance->connectPort(kDust, nullptr);
    instance->connectPort(kDryWet, nullptr);
    runLv2(*instance, audio, 400, 400, false);
    Reference reference(41);
    reference.process(expected, 0, 800, 0.45f, 0.7f);
    EXPECT_TRUE(sameSamples(audio.outLeft, expected.outLeft));
    EXPECT_TRUE(sameSamples(audio.outRight, expected.outRight));
}

TEST(Lv2Run, UnknownPortIndexesAreIgnored) {
    Stereo audio(300, 17), expected = audio;
    auto instance = seededInstance(51);
    float stranger[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (std::uint32_t index : {6u, 7u, 1000u, 0xFFFFFFFFu})
        instance->descriptor()->connect_port(instance->handle(), index, stranger);
    runLv2(*instance, audio, 0, 300, false);
    EXPECT_EQ(stranger[0], 1.0f);
    EXPECT_EQ(stranger[3], 4.0f);
    Reference reference(51);
    reference.process(expected, 0, 300, 0.0f, 1.0f);
    EXPECT_TRUE(sameSamples(audio.outLeft, expected.outLeft));
}

// Dust 0 at Dry/Wet 1 passes every input of magnitude at least 1.18e-23 unchanged.
TEST(Lv2Run, DustZeroIsTransparent) {
    Stereo audio(4096, 23);
    for (float* channel : {audio.left.data(), audio.right.data()})
        for (std::size_t i = 0; i < audio.frames(); ++i)
            if (!std::isfinite(channel[i]) || std::abs(channel[i]) < 1.18e-23f * 2.0f) channel[i] = 0.5f;
    auto instance = seededInstance(61);
    runLv2(*instance, audio, 0, std::uint32_t(audio.frames()), true);
    EXPECT_TRUE(sameSamples(audio.outLeft, audio.left));
    EXPECT_TRUE(sameSamples(audio.outRight, audio.right));
}

}  // namespace
}  // namespace pellucine::testing
