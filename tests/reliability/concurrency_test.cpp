// The host's threads touch an instance while its audio thread runs without
// pause: parameters from an automation thread, the state chunk from the main
// thread. Built with ThreadSanitizer this must give no report; in every build
// it must neither crash nor lose a value.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "au/pellucine_component.h"
#include "host/au_host.h"
#include "host/lv2_host.h"
#include "host/clap_host.h"
#include "host/vst3_host.h"
#include "host/vst_host.h"
#include "shell/identity.h"

namespace {

using pellucine::host::AuInstance;
using pellucine::host::AuLibrary;
using pellucine::host::ClapPlugin;
using pellucine::host::VstPlugin;

// The block length and the largest block announced to the plug-ins that ask for one.
constexpr int kFrames = 256;
// 3000 blocks of 256 frames are 768000 frames, about 17 seconds of sound at 44100 Hz, which gives
// the other threads many chances to collide with a block.
constexpr int kAudioBlocks = 3000;

// Half of the range lies outside 0..1, so the handling of out-of-range values runs under
// contention as well.
float someValue(std::mt19937& random) {
    return std::uniform_real_distribution<float>(-0.5f, 1.5f)(random);
}

// The host's other threads repeat their round until the audio thread is done.
// The audio thread waits on `started` until each has been through one round,
// so the threads overlap however the scheduler starts them.
template <typename Round>
void repeatWhileAudioRuns(const std::atomic<bool>& audioDone, std::latch& started, Round round) {
    // A failed ASSERT inside a round returns only from the round's lambda. The count-down below is
    // still reached, and the audio thread does not wait forever.
    round();
    started.count_down();
    while (!audioDone) round();
}

// Three threads share one plug-in: audio, automation and this one. The values read during the run
// are not compared with those set, since automation and the restored chunks overwrite each other;
// that check waits until the threads are joined.
TEST(Concurrency, VstParametersAndChunksWhileProcessing) {
    auto plugin = VstPlugin::open(PELLUCINE_VST_PATH);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(kFrames);
    plugin->resume();

    std::atomic<bool> audioDone{false};
    // The count must equal the number of repeatWhileAudioRuns calls, here automation and the main
    // thread. With a larger count the audio thread would never start.
    std::latch started(2);
    std::atomic<int> blocksProcessed{0};
    std::thread audio([&] {
        // The audio buffers belong to this thread alone, so a reported race points at the
        // plug-in's own state rather than at the test's data. Processing in place feeds each block
        // the output of the last one in its precision.
        std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
        std::vector<double> leftD(kFrames, 0.25), rightD(kFrames, -0.25);
        float* floats[2] = {left.data(), right.data()};
        double* doubles[2] = {leftD.data(), rightD.data()};
        started.wait();
        for (int block = 0; block < kAudioBlocks; ++block) {
            // Alternating precisions runs both entry points against the other threads.
            if (block % 2)
                plugin->processReplacing(floats, floats, kFrames);
            else
                plugin->processDoubleReplacing(doubles, doubles, kFrames);
            // Relaxed order is enough: the total is read only after join(), which makes all the
            // increments visible.
            blocksProcessed.fetch_add(1, std::memory_order_relaxed);
        }
        // Set last, as this ends the loops of the other threads.
        audioDone = true;
    });
    std::thread automation([&] {
        // Each thread has a generator of its own, since std::mt19937 must not be shared without a
        // lock.
        std::mt19937 random(1);
        repeatWhileAudioRuns(audioDone, started, [&] {
            plugin->setParameter(0, someValue(random));
            plugin->setParameter(1, someValue(random));
            (void)plugin->parameter(0);
            (void)plugin->parameter(1);
        });
    });
    // This thread is the host's main thread: it saves and restores the state.
    std::mt19937 random(2);
    // A plain int will do, because only the main thread touches it.
    int chunksSaved = 0;
    repeatWhileAudioRuns(audioDone, started, [&] {
        // The flag alternates, true for the first chunk and false for the second, so both kinds of
        // request meet the running audio.
        const std::vector<std::uint8_t> chunk = plugin->chunk(chunksSaved % 2 == 0);
        ASSERT_EQ(chunk.size(), 8u);
        ++chunksSaved;
        // A chunk is two 4-byte floats, parameter 0 first, which makes the 8 bytes expected above.
        const float values[2] = {someValue(random), someValue(random)};
        std::uint8_t bytes[8];
        std::memcpy(bytes, values, sizeof bytes);  // little-endian, as the chunk is
        plugin->setChunk(bytes, sizeof bytes);
    });
    // Both joins must come before the final check, or automation could still overwrite the values
    // set there.
    audio.join();
    automation.join();
    EXPECT_EQ(blocksProcessed.load(), kAudioBlocks);
    EXPECT_GT(chunksSaved, 0);

    // With the threads gone, a value set is the value read and saved.
    plugin->setParameter(0, 0.25f);
    plugin->setParameter(1, 0.75f);
    const std::vector<std::uint8_t> chunk = plugin->chunk();
    ASSERT_EQ(chunk.size(), 8u);
    float saved[2];
    std::memcpy(saved, chunk.data(), sizeof saved);
    // 0.25 and 0.75 are exact in binary, so even a comparison of the bits must hold after the trip
    // through the chunk.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(saved[0]), std::bit_cast<std::uint32_t>(0.25f));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(saved[1]), std::bit_cast<std::uint32_t>(0.75f));
}

// CLAP: the audio thread takes parameter changes inside its blocks while the
// main thread saves and loads the state and reads the values and their texts.
TEST(Concurrency, ClapStateAndValuesWhileProcessing) {
    // There is no automation thread here: the parameter changes arrive as events within process(),
    // so the contention is between those events and the main thread's loadState().
    auto plugin = ClapPlugin::open(PELLUCINE_CLAP_PATH);
    ASSERT_TRUE(plugin->activate(44100.0, 1, kFrames));

    std::atomic<bool> audioDone{false};
    // Only the main thread counts down.
    std::latch started(1);
    std::atomic<int> failedBlocks{0};
    std::thread audio([&] {
        std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
        std::vector<double> leftD(kFrames, 0.25), rightD(kFrames, -0.25);
        float* floats[2] = {left.data(), right.data()};
        double* doubles[2] = {leftD.data(), rightD.data()};
        std::mt19937 random(3);
        started.wait();
        // CLAP has processing started and stopped on the audio thread, so both calls are made here
        // and not beside activate(). A failure is counted and reported after the join.
        if (!plugin->startProcessing()) failedBlocks.fetch_add(1);
        for (int block = 0; block < kAudioBlocks; ++block) {
            // The events sit at frames 0 and 128, in the rising time order that CLAP asks for.
            const clap_event_param_value_t changes[] = {
                pellucine::host::parameterChange(0, 0, someValue(random)),
                pellucine::host::parameterChange(kFrames / 2, 1, someValue(random))};
            const clap_process_status status =
                block % 2 ? plugin->process(floats, floats, 2, kFrames, changes)
                          : plugin->process(doubles, doubles, 2, kFrames, changes);
            if (status != CLAP_PROCESS_CONTINUE) failedBlocks.fetch_add(1);
        }
        plugin->stopProcessing();
        audioDone = true;
    });
    std::mt19937 random(4);
    int statesSaved = 0;
    repeatWhileAudioRuns(audioDone, started, [&] {
        const auto state = plugin->saveState();
        // The test for a missing state comes first, so size() is not called on an empty result.
        EXPECT_TRUE(state && state->size() == 8u);
        ++statesSaved;
        const float values[2] = {someValue(random), someValue(random)};
        std::uint8_t bytes[8];
        std::memcpy(bytes, values, sizeof bytes);  // little-endian, as the state is
        EXPECT_TRUE(plugin->loadState(bytes));
        for (clap_id id : {0u, 1u}) {
            // A missing value becomes -1, which the range check below then reports.
            const double value = plugin->parameterValue(id).value_or(-1.0);
            // The states loaded and the events sent range from -0.5 to 1.5, yet a value read back
            // must lie in 0..1 at every moment.
            EXPECT_TRUE(value >= 0.0 && value <= 1.0) << value;
            EXPECT_TRUE(plugin->valueToText(id, value));
        }
    });
    audio.join();
    EXPECT_EQ(failedBlocks.load(), 0);
    EXPECT_GT(statesSaved, 0);
}

TEST(Concurrency, AuParametersWhileRendering) {
    std::string error;
    const auto library = AuLibrary::load(PELLUCINE_AU_PATH, "PellucineEntry", &error);
    ASSERT_TRUE(library) << error;
    std::unique_ptr<AuInstance> unit;
    ASSERT_EQ(AuInstance::open(*library, kPellucineComponentDescription, unit), noErr);
    // The format is set before initialize(), while the unit is not yet running.
    ASSERT_EQ(unit->setStreamFormat(2, false), noErr);
    ASSERT_EQ(unit->initialize(), noErr);

    std::atomic<bool> audioDone{false};
    // One count for each of the two setter threads started below.
    std::latch started(2);
    std::atomic<int> failedRenders{0};
    std::thread audio([&] {
        std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
        float* channels[2] = {left.data(), right.data()};
        started.wait();
        for (int slice = 0; slice < kAudioBlocks; ++slice) {
            const AudioBufferList in = pellucine::host::nonInterleavedBuffers(channels, 2, kFrames);
            AudioBufferList out = in;  // in place
            // Failures are counted in an atomic and checked once after the join, which keeps the
            // audio loop running for its full number of slices.
            if (unit->render(in, out, kFrames) != noErr) failedRenders.fetch_add(1);
        }
        audioDone = true;
    });
    std::vector<std::thread> setters;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the thread may outlive this pass of the loop; a reference
        // could see a changed or dead variable.
        setters.emplace_back([&, t] {
            std::mt19937 random(10 + t);
            repeatWhileAudioRuns(audioDone, started, [&] {
                // Both setters draw from the same two parameters, so they also collide with each
                // other and not just with the render.
                const auto id = static_cast<AudioUnitParameterID>(random() % 2);
                EXPECT_EQ(unit->setParameter(id, someValue(random)), noErr);
                Float32 value = 0.0f;
                // The value itself is not checked: the other setter may have replaced it since the
                // line above.
                EXPECT_EQ(unit->getParameter(id, value), noErr);
            });
        });
    }
    // The setters loop until audioDone is set, so they finish soon after the audio thread does.
    audio.join();
    for (std::thread& setter : setters) setter.join();
    EXPECT_EQ(failedRenders.load(), 0);
    EXPECT_EQ(unit->uninitialize(), noErr);
}

// The host writes the control ports from its automation thread while the
// audio thread runs; every value, out of range and NaN included, is taken
// without a race, and the output stays finite.
TEST(Concurrency, Lv2ControlPortsWrittenWhileRunning) {
    using pellucine::host::Lv2Instance;
    const auto plugin = pellucine::host::Lv2Plugin::open(pellucine::identity::kLv2Uri, PELLUCINE_LV2_BUNDLE);
    auto instance = Lv2Instance::create(plugin, 44100.0);
    std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
    // Ports 0 and 1 take the inputs, 2 and 3 the outputs. Giving both pairs the same buffers makes
    // every run in place, with its output as the next run's input, so a single NaN that reached
    // the sound could linger and be counted.
    instance->connectPort(0, left.data());
    instance->connectPort(1, right.data());
    instance->connectPort(2, left.data());  // in place
    instance->connectPort(3, right.data());
    instance->activate();

    std::atomic<bool> audioDone{false};
    std::latch started(1);
    // Counts frames, not samples: a frame with both channels bad adds one.
    std::atomic<int> nonFinite{0};
    std::thread audio([&] {
        started.wait();
        for (int block = 0; block < kAudioBlocks; ++block) {
            instance->run(kFrames);
            // Checked between runs on the audio thread itself, since the next run overwrites the
            // buffers and another thread reading them would be a race of the test's own.
            for (int i = 0; i < kFrames; ++i)
                if (!std::isfinite(left[i]) || !std::isfinite(right[i])) nonFinite.fetch_add(1);
        }
        audioDone = true;
    });
    std::thread automation([&] {
        std::mt19937 random(3);
        repeatWhileAudioRuns(audioDone, started, [&] {
            // Ports 4 and 5 are the two control ports.
            const std::uint32_t port = 4 + random() % 2;
            // About one write in eight is a NaN, the rest range from -0.5 to 1.5.
            instance->setControl(port, random() % 8 == 0 ? NAN : someValue(random));
            (void)instance->control(port);
        });
    });
    audio.join();
    automation.join();
    EXPECT_EQ(nonFinite.load(), 0);
    instance->deactivate();
}

// The audio thread processes with parameter points, an automation thread
// moves the controller's values, the main thread saves and loads the state.
TEST(Concurrency, Vst3PointsValuesAndStatesWhileProcessing) {
    auto plugin = pellucine::host::Vst3Plugin::open(PELLUCINE_VST3_BUNDLE);
    // VST 3 wants the setup done while the component is inactive, so it precedes setActive(). A
    // result of 0 means success.
    ASSERT_EQ(plugin->setupProcessing(44100.0, kFrames, true), 0);
    ASSERT_EQ(plugin->setActive(true), 0);

    std::atomic<bool> audioDone{false};
    std::latch started(2);
    std::atomic<int> failedBlocks{0};
    std::thread audio([&] {
        std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
        std::vector<double> leftD(kFrames, 0.25), rightD(kFrames, -0.25);
        float* floats[2] = {left.data(), right.data()};
        double* doubles[2] = {leftD.data(), rightD.data()};
        // Parameter 0 has two points and parameter 1 has one, at offsets inside the 256-frame
        // block. The same points go with every block, so the audio thread keeps applying values
        // while states are being loaded.
        const pellucine::host::Vst3ParameterPoint points[] = {{0, 10, 0.3}, {1, 100, 0.6}, {0, 200, 0.9}};
        started.wait();
        for (int block = 0; block < kAudioBlocks; ++block) {
            const v3_result result = block % 2 ? plugin->process(floats, floats, kFrames, points)
                                               : plugin->process(doubles, doubles, kFrames, points);
            if (result != 0) failedBlocks.fetch_add(1);
        }
        audioDone = true;
    });
    std::thread automation([&] {
        std::mt19937 random(3);
        repeatWhileAudioRuns(audioDone, started, [&] {
            // The index is drawn anew for the read, so it may name the other parameter. That is
            // why only the range is checked and not the value just set.
            plugin->setNormalized(random() % 2, someValue(random));
            const double value = plugin->normalized(random() % 2);
            EXPECT_TRUE(value >= 0.0 && value <= 1.0);
        });
    });
    std::mt19937 random(4);
    int statesSaved = 0;
    repeatWhileAudioRuns(audioDone, started, [&] {
        const auto state = plugin->state();
        // ASSERT leaves the round at once, so a missing state is neither dereferenced nor counted.
        ASSERT_TRUE(state && state->size() == 8u);
        ++statesSaved;
        const float values[2] = {someValue(random), someValue(random)};
        std::vector<std::uint8_t> bytes(8);
        std::memcpy(bytes.data(), values, 8);  // little-endian, as the state is
        EXPECT_EQ(plugin->setState(bytes), 0);
    });
    audio.join();
    automation.join();
    EXPECT_EQ(failedBlocks.load(), 0);
    // Shows that the main thread did save states, so the run exercised what it set out to.
    EXPECT_GT(statesSaved, 0);
}

}  // namespace
