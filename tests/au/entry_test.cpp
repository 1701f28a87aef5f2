// The built component, opened through PellucineEntry with our host driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include "core/dust_channel.h"
#include "core/extended_dither.h"
#include "core/float_mode.h"
#include "host/au_host.h"
#include "tests/support/bits.h"
#include "tests/support/float_control.h"
#include "pellucine_component.h"

// Seam: the next allocation made anywhere in the process fails. The component
// allocates through the process's operator new, so this reaches its open.
namespace {
// Atomic because operator new may run on any thread of the process.
std::atomic<bool> failNextAllocation{false};
}

void* operator new(std::size_t size) {
    // The exchange reads and clears the flag in one step, so arming it once fails one allocation,
    // and two threads cannot both take the failure.
    if (failNextAllocation.exchange(false)) throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized delete
// must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace pellucine::host;

using pellucine::testing::bitsOf;
namespace floatControl = pellucine::testing;

constexpr AudioUnitParameterID kDust = 0, kDryWet = 1;

// Loads the component once per test suite and gives each test its own instances. Suites derived
// from this fixture inherit the loading and share the one static pointer. Instances use the
// library's code, so they must be gone before the library is deleted; as locals of a test they
// are.
class Entry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // The unique_ptr gives up ownership here, and TearDownTestSuite deletes the raw pointer.
        // On a failed load it is null.
        library = AuLibrary::load(PELLUCINE_AU_PATH, "PellucineEntry", &error).release();
        ASSERT_NE(library, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }

    std::unique_ptr<AuInstance> openInstance() {
        std::unique_ptr<AuInstance> instance;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(AuInstance::open(*library, kPellucineComponentDescription, instance), noErr);
        return instance;
    }

    // Opens, sets the format and initializes after seeding rand with `seed`.
    std::unique_ptr<AuInstance> initializedInstance(UInt32 channels, bool interleaved, unsigned seed) {
        auto instance = openInstance();
        EXPECT_EQ(instance->setStreamFormat(channels, interleaved), noErr);
        // rand is seeded after opening and just before initialize, which draws the channels'
        // seeds. A draw in between would shift them away from those of a ReferenceChannels built
        // with the same seed.
        std::srand(seed);
        EXPECT_EQ(instance->initialize(), noErr);
        return instance;
    }

    static inline AuLibrary* library = nullptr;
};

// The channels as the kernels should process them, built from the core's
// channel operations: seeds drawn in channel order, own sign, one step a frame.
struct ReferenceChannels {
    std::vector<pellucine::DustChannelState> channels;
    std::vector<bool> signFlips;

    // Reseeds rand itself, so the reference repeats the draws the unit made in initialize. It also
    // leaves rand just past those draws, a position that a later reset of the unit continues from.
    ReferenceChannels(std::size_t count, unsigned seed) : channels(count), signFlips(count) {
        std::srand(seed);
        reset();
    }
    void reset() {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            pellucine::resetDustChannel(channels[c]);
            signFlips[c] = false;
        }
    }
    // input[c][i] -> output[c][i]
    std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& input, float dust,
                                            float dryWet) {
        // Set here so that the reference computes in the default mode even when the calling test
        // has switched the thread to flush-to-zero.
        const pellucine::DefaultFloatMode mode;
        const double dustRate = (static_cast<double>(dust) * static_cast<double>(dust)) * 5.0;
        std::vector<std::vector<float>> output(input.size());
        // Whole channels run one after another. Each has its own state and sign, so this gives the
        // same bits as going frame by frame across the channels.
        for (std::size_t c = 0; c < input.size(); ++c)
            for (float sample : input[c]) {
                const double y = pellucine::processDustSample(channels[c], sample, dustRate, dryWet,
                                                              signFlips[c]);
                // Same order as the channel operations need elsewhere: process with the old sign,
                // flip, advance the noise, then dither from the advanced state.
                signFlips[c] = !signFlips[c];
                pellucine::advanceNoise(channels[c].noiseState);
                output[c].push_back(pellucine::ditherToFloatExtended(y, channels[c].noiseState));
            }
        return output;
    }
};

// A test signal whose blocks differ: block 2 starts at t = 2000, whatever the length of the blocks
// before it. The left channel sums two sines; the right has five exact zeros at the start of each
// 50 frames, so one channel can be silent while the other sounds.
std::vector<std::vector<float>> stereoSignal(UInt32 frames, int block) {
    std::vector<std::vector<float>> signal(2, std::vector<float>(frames));
    for (UInt32 i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i + block * 1000);
        signal[0][i] = static_cast<float>(0.5 * std::sin(0.031 * t) + 0.25 * std::sin(0.7 * t));
        signal[1][i] = (i % 50 < 5) ? 0.0f : static_cast<float>(-0.8 * std::cos(0.013 * t));
    }
    return signal;
}

// Renders `input` per channel through the instance, in the given layout.
std::vector<std::vector<float>> renderThrough(AuInstance& instance,
                                              const std::vector<std::vector<float>>& input,
                                              bool interleaved, bool inPlace, OSStatus* status = nullptr,
                                              bool inputSilent = false, bool* outputSilent = nullptr) {
    const auto channels = static_cast<UInt32>(input.size());
    // The frame count comes from the first channel, so the input needs at least one channel, and
    // the others must be just as long.
    const auto frames = static_cast<UInt32>(input[0].size());
    std::vector<std::vector<float>> result(channels, std::vector<float>(frames));
    OSStatus answer;
    if (interleaved) {
        std::vector<float> in(std::size_t{frames} * channels), out(in.size(), 0.0f);
        // Frame by frame, channels side by side: in stereo, frame 3 of the right channel goes to
        // index 3 * 2 + 1 = 7.
        for (UInt32 i = 0; i < frames; ++i)
            for (UInt32 c = 0; c < channels; ++c) in[i * channels + c] = input[c][i];
        AudioBufferList inList = interleavedBuffer(in.data(), channels, frames);
        AudioBufferList outList = interleavedBuffer(inPlace ? in.data() : out.data(), channels, frames);
        answer = instance.render(inList, outList, frames, inputSilent, outputSilent);
        // In place, the render has overwritten the input array, so the result is read back from
        // there.
        const std::vector<float>& written = inPlace ? in : out;
        for (UInt32 i = 0; i < frames; ++i)
            for (UInt32 c = 0; c < channels; ++c) result[c][i] = written[i * channels + c];
    } else {
        // Works on a copy, so an in-place render leaves the caller's signal whole for the
        // reference to process afterwards.
        std::vector<std::vector<float>> in = input, out(channels, std::vector<float>(frames, 0.0f));
        std::vector<float*> inPointers, outPointers;
        for (UInt32 c = 0; c < channels; ++c) {
            inPointers.push_back(in[c].data());
            outPointers.push_back(inPlace ? in[c].data() : out[c].data());
        }
        AudioBufferList inList = nonInterleavedBuffers(inPointers.data(), channels, frames);
        AudioBufferList outList = nonInterleavedBuffers(outPointers.data(), channels, frames);
        answer = instance.render(inList, outList, frames, inputSilent, outputSilent);
        result = inPlace ? in : out;
    }
    if (status) *status = answer;
    return result;
}

// Compares bit patterns, so 0.0 and -0.0 count as different and equal NaN patterns as the same. A
// failed ASSERT returns from this helper only; the calling test goes on.
void expectBitsEqual(const std::vector<std::vector<float>>& actual,
                     const std::vector<std::vector<float>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t c = 0; c < actual.size(); ++c) {
        ASSERT_EQ(actual[c].size(), expected[c].size());
        for (std::size_t i = 0; i < actual[c].size(); ++i)
            ASSERT_EQ(bitsOf(actual[c][i]), bitsOf(expected[c][i])) << "channel " << c << " frame " << i;
    }
}

TEST_F(Entry, OpensAndCloses) {
    std::unique_ptr<AuInstance> instance;
    ASSERT_EQ(AuInstance::open(*library, kPellucineComponentDescription, instance), noErr);
    EXPECT_TRUE(instance->isOpen());
    EXPECT_EQ(instance->close(), noErr);
    EXPECT_FALSE(instance->isOpen());
}

TEST_F(Entry, FailedAllocationAnswersMemFullAndLeavesTheMutexFree) {
    ComponentInstanceRecord record{kPellucineComponentDescription, nullptr};
    failNextAllocation = true;
    const OSStatus status = callEntry(library->entry(), kComponentOpenSelect, nullptr,
                                      {reinterpret_cast<std::uintptr_t>(&record)});
    // Disarmed in case the call never allocated; otherwise the failure would strike a later
    // allocation, such as the shared promise below.
    failNextAllocation = false;
    EXPECT_EQ(status, memFullErr);
    EXPECT_EQ(record.storage, nullptr);

    // A held mutex would block the next open for ever; give it a few seconds.
    auto opened = std::make_shared<std::promise<OSStatus>>();
    auto answer = opened->get_future();
    std::thread([opened] {
        ComponentInstanceRecord next{kPellucineComponentDescription, nullptr};
        OSStatus result = callEntry(library->entry(), kComponentOpenSelect, nullptr,
                                    {reinterpret_cast<std::uintptr_t>(&next)});
        // Closes before the result is published, so the test cannot end and have the library
        // unloaded while this thread is still inside the component.
        if (result == noErr) callEntry(library->entry(), kComponentCloseSelect, next.storage, {0});
        opened->set_value(result);
    }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the open mutex stayed locked";
    EXPECT_EQ(answer.get(), noErr);
}

TEST_F(Entry, OpenWithoutAnInstanceFails) {
    // The single argument, zero, stands where the other opens pass the record's address.
    EXPECT_EQ(callEntry(library->entry(), kComponentOpenSelect, nullptr, {0}), badComponentInstance);
}

// One query and the answer expected for it. A refused case carries a null name and a zero default
// that are never read, because the test returns before them.
struct InfoCase {
    AudioUnitScope scope;
    AudioUnitParameterID id;
    OSStatus status;
    UInt32 flags;
    const char* name;
    float defaultValue;
};

class ParameterInfo : public Entry, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ParameterInfo, DescribesOrRefuses) {
    const InfoCase c = GetParam();
    auto instance = openInstance();
    AudioUnitParameterInfo info;
    // Fills the struct with a pattern, so that a field the component leaves alone can be told from
    // one it wrote.
    std::memset(&info, 0xAB, sizeof info);
    const AudioUnitParameterInfo untouched = info;
    EXPECT_EQ(instance->getParameterInfo(c.scope, c.id, info), c.status);
    // Checked for refusals as well, because flags are written even then. The accepted cases differ
    // by one more bit, 0x08000000.
    EXPECT_EQ(info.flags, c.flags);
    if (c.status != noErr) {
        AudioUnitParameterInfo flagsAside = info;
        // Puts the filler back in flags, the one field allowed to change, so the rest can be
        // compared as raw bytes.
        flagsAside.flags = untouched.flags;
        EXPECT_EQ(std::memcmp(&flagsAside, &untouched, sizeof info), 0) << "only flags written";
        return;
    }
    EXPECT_STREQ(info.name, c.name);
    ASSERT_NE(info.cfNameString, nullptr);
    EXPECT_STREQ(info.cfNameString->utf8, c.name);
    EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Generic);
    EXPECT_EQ(bitsOf(info.minValue), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(info.maxValue), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(info.defaultValue), bitsOf(c.defaultValue));
    // These two must still hold the filler even on success.
    EXPECT_EQ(info.unitName, untouched.unitName);
    EXPECT_EQ(info.clumpID, untouched.clumpID);
}

// The refusals cover valid ids in the wrong scope and, in the global scope, id 2, the first past
// the two parameters. The generated names need to be unique, and scope with id is enough for that.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterInfo,
    ::testing::Values(InfoCase{kAudioUnitScope_Input, 0, -10878, 0xC0000000u, nullptr, 0.0f},
                      InfoCase{kAudioUnitScope_Output, 1, -10878, 0xC0000000u, nullptr, 0.0f},
                      InfoCase{kAudioUnitScope_Global, 2, -10878, 0xC0000000u, nullptr, 0.0f},
                      InfoCase{kAudioUnitScope_Global, 0, noErr, 0xC8000000u, "Dust", 0.0f},
                      InfoCase{kAudioUnitScope_Global, 1, noErr, 0xC8000000u, "Dry/Wet", 1.0f}),
    [](const auto& info) {
        return "Scope" + std::to_string(info.param.scope) + "Id" + std::to_string(info.param.id);
    });

TEST_F(Entry, NameStringsAreConstantAcrossInstances) {
    auto first = openInstance();
    auto second = openInstance();
    AudioUnitParameterInfo a{}, b{};
    ASSERT_EQ(first->getParameterInfo(kAudioUnitScope_Global, kDryWet, a), noErr);
    ASSERT_EQ(second->getParameterInfo(kAudioUnitScope_Global, kDryWet, b), noErr);
    // Compares the pointers: both instances must hand out the same string object, not equal
    // copies.
    EXPECT_EQ(a.cfNameString, b.cfNameString);
}

TEST_F(Entry, ValueStringsAreRefused) {
    auto instance = openInstance();
    for (AudioUnitParameterID id : {kDust, kDryWet}) {
        CFArrayRef strings = nullptr;
        UInt32 size = sizeof strings;
        EXPECT_EQ(instance->getProperty(kAudioUnitProperty_ParameterValueStrings,
                                        kAudioUnitScope_Global, id, &strings, size),
                  -10879);
        // A refusal must also leave the caller's variable unwritten.
        EXPECT_EQ(strings, nullptr);
    }
}

TEST_F(Entry, ParameterListHoldsExactlyBothIDs) {
    auto instance = openInstance();
    // Room for four ids, though two are expected: the size goes in as 16 bytes and must come back
    // as 8, so a surplus id would show rather than be cut off.
    AudioUnitParameterID ids[4] = {99, 99, 99, 99};
    UInt32 size = sizeof ids;
    ASSERT_EQ(instance->getProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, size),
              noErr);
    EXPECT_EQ(size, 2 * sizeof(AudioUnitParameterID));
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 1u);
}

TEST_F(Entry, TailAndLatencyAreZeroSecondsAtEveryRate) {
    auto instance = openInstance();
    for (Float64 rate : {44100.0, 48000.0, 96000.0, 22050.0}) {
        ASSERT_EQ(instance->setStreamFormat(2, false, rate), noErr);
        for (AudioUnitPropertyID id : {kAudioUnitProperty_TailTime, kAudioUnitProperty_Latency}) {
            // Starts at -1, so an answer that reports success without writing a value fails the
            // check.
            Float64 seconds = -1.0;
            UInt32 size = sizeof seconds;
            ASSERT_EQ(instance->getProperty(id, kAudioUnitScope_Global, 0, &seconds, size), noErr)
                << "tail supported, latency always answered";
            EXPECT_EQ(size, sizeof(Float64));
            EXPECT_EQ(bitsOf(seconds), bitsOf(0.0)) << "property " << id << " at " << rate;
        }
    }
}

TEST_F(Entry, VersionIsOnePointZeroPointZero) {
    auto instance = openInstance();
    // The major number sits in the upper 16 bits, with a byte each below it for the minor number
    // and the patch: 1, 0, 0.
    EXPECT_EQ(instance->version(), 0x00010000);
}

TEST_F(Entry, ParametersStartAtTheirDefaultsAndAreStoredUnclamped) {
    auto instance = openInstance();
    // Neither default is -1, so a value that was not written cannot pass for one.
    Float32 dust = -1.0f, dryWet = -1.0f;
    ASSERT_EQ(instance->getParameter(kDust, dust), noErr);
    ASSERT_EQ(instance->getParameter(kDryWet, dryWet), noErr);
    EXPECT_EQ(bitsOf(dust), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(dryWet), bitsOf(1.0f));

    // Beyond the maximum of 1 on purpose. The unit keeps 1.5 as it is, where the shell's
    // acceptValue would make it 1.
    ASSERT_EQ(instance->setParameter(kDust, 1.5f), noErr);
    ASSERT_EQ(instance->getParameter(kDust, dust), noErr);
    EXPECT_EQ(bitsOf(dust), bitsOf(1.5f));
    EXPECT_EQ(instance->setParameter(2, 0.5f), kAudioUnitErr_InvalidParameter);
}

TEST_F(Entry, TwoInputsOneOutputFailToInitialize) {
    auto instance = openInstance();
    // The scopes are set one by one, because the usual call with a channel count alone gives no
    // way to make them differ.
    ASSERT_EQ(instance->setStreamFormat(kAudioUnitScope_Input, 2, false), noErr);
    ASSERT_EQ(instance->setStreamFormat(kAudioUnitScope_Output, 1, false), noErr);
    EXPECT_EQ(instance->initialize(), kAudioUnitErr_FormatNotSupported);
    // Nothing to render with: the unit stayed uninitialized.
    std::vector<float> left(16), right(16);
    float* in[] = {left.data(), right.data()};
    float* out[] = {left.data()};
    AudioBufferList inList = nonInterleavedBuffers(in, 2, 16);
    AudioBufferList outList = nonInterleavedBuffers(out, 1, 16);
    EXPECT_EQ(instance->render(inList, outList, 16), kAudioUnitErr_Uninitialized);
}

struct LayoutCase {
    bool interleaved;
    bool inPlace;
};

class Render : public Entry, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Render, MatchesThePerChannelCoreBitForBit) {
    const auto [interleaved, inPlace] = GetParam();
    auto instance = initializedInstance(2, interleaved, 1234);
    ReferenceChannels reference(2, 1234);
    // Dust and Dry/Wet for each block: both at their defaults, Dust alone, both moved, then fully
    // dry.
    const float settings[][2] = {{0.0f, 1.0f}, {0.7f, 1.0f}, {1.0f, 0.35f}, {0.3f, 0.0f}};
    // One instance runs through the four blocks, so its state must carry over changes of size and
    // settings. After 512 + 1 frames the sign is flipped, and the 333-frame block has to start
    // from there.
    const UInt32 sizes[] = {512, 1, 333, 64};
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(instance->setParameter(kDust, settings[block][0]), noErr);
        ASSERT_EQ(instance->setParameter(kDryWet, settings[block][1]), noErr);
        const auto input = stereoSignal(sizes[block], block);
        OSStatus status = -1;
        const auto output = renderThrough(*instance, input, interleaved, inPlace, &status);
        ASSERT_EQ(status, noErr);
        // The reference must process each block once, in the same order, or its noise and signs
        // fall out of step with the unit.
        expectBitsEqual(output, reference.process(input, settings[block][0], settings[block][1]));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Render,
                         ::testing::Values(LayoutCase{false, false}, LayoutCase{true, false},
                                           LayoutCase{false, true}, LayoutCase{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.interleaved ? "Interleaved" : "NonInterleaved") +
                                    (info.param.inPlace ? "InPlace" : "SeparateBuffers");
                         });

TEST_F(Entry, ZeroFramesChangeNothing) {
    auto instance = initializedInstance(2, false, 77);
    ReferenceChannels reference(2, 77);
    ASSERT_EQ(instance->setParameter(kDust, 0.9f), noErr);
    std::vector<float> left{5.0f}, right{6.0f};
    float* channels[] = {left.data(), right.data()};
    // One list serves as input and output, with real samples behind it, so a write despite the
    // zero frame count would show in left or right.
    AudioBufferList list = nonInterleavedBuffers(channels, 2, 0);
    EXPECT_EQ(instance->render(list, list, 0), noErr);
    EXPECT_EQ(left[0], 5.0f);
    EXPECT_EQ(right[0], 6.0f);
    // The state is where the reset left it.
    const auto input = stereoSignal(100, 0);
    // The reference has processed nothing yet, so equal output means the empty render moved
    // neither noise nor sign.
    expectBitsEqual(renderThrough(*instance, input, false, false), reference.process(input, 0.9f, 1.0f));
}

// At Dust 0 the output is the denormal guard's replacement: at most
// 4294967295 * 1.18e-17, never zero.
TEST_F(Entry, SilenceBecomesLowLevelNoiseFlaggedSilent) {
    auto instance = initializedInstance(2, false, 5);
    ReferenceChannels reference(2, 5);
    const std::vector<std::vector<float>> silence(2, std::vector<float>(256, 0.0f));
    bool outputSilent = false;
    const auto output = renderThrough(*instance, silence, false, false, nullptr, true, &outputSilent);
    expectBitsEqual(output, reference.process(silence, 0.0f, 1.0f));
    for (const auto& channel : output)
        for (float sample : channel) {
            ASSERT_GT(sample, 0.0f);
            // 4294967295 * 1.18e-17 is about 5.07e-8, just under this limit.
            ASSERT_LT(sample, 5.1e-8f);
        }
    EXPECT_TRUE(outputSilent) << "no tail: silent from the first silent slice";

    // Input not marked silent must clear the flag, which still holds true from the render before.
    renderThrough(*instance, stereoSignal(16, 0), false, false, nullptr, false, &outputSilent);
    EXPECT_FALSE(outputSilent);
}

TEST_F(Entry, ASecondResetDrawsNewSeeds) {
    auto instance = initializedInstance(2, false, 31);
    ReferenceChannels reference(2, 31);
    const auto input = stereoSignal(128, 0);
    ASSERT_EQ(instance->setParameter(kDust, 1.0f), noErr);
    const auto first = renderThrough(*instance, input, false, false);
    expectBitsEqual(first, reference.process(input, 1.0f, 1.0f));

    ASSERT_EQ(instance->reset(), noErr);
    // The unit's reset took the third and fourth draws after srand(31).
    std::srand(31);
    // The first reset repeats draws one and two, one for each channel; the second takes three and
    // four, the seeds the unit now holds.
    reference.reset();
    reference.reset();
    const auto second = renderThrough(*instance, input, false, false);
    expectBitsEqual(second, reference.process(input, 1.0f, 1.0f));
    // Same input and settings, so only the new seeds can make the outputs differ; seeds kept from
    // before would give equal bytes.
    EXPECT_NE(std::memcmp(first[0].data(), second[0].data(), 128 * sizeof(float)), 0);
}

TEST_F(Entry, BypassPassesInputAndRunsNoKernel) {
    auto instance = initializedInstance(2, false, 8);
    ReferenceChannels reference(2, 8);
    ASSERT_EQ(instance->setParameter(kDust, 0.6f), noErr);
    ASSERT_EQ(instance->setBypass(true), noErr);
    const auto input = stereoSignal(200, 0);
    // Bit for bit the input: with kernels running, even the zeros in the right channel would come
    // out as low noise.
    expectBitsEqual(renderThrough(*instance, input, false, false), input);

    // Nothing advanced while bypassed.
    ASSERT_EQ(instance->setBypass(false), noErr);
    // The reference did not run during the bypass, so the unit must now give what it would have
    // given as its first block.
    expectBitsEqual(renderThrough(*instance, input, false, false), reference.process(input, 0.6f, 1.0f));
}

TEST_F(Entry, SavedStateRestoresBothParametersInANewInstance) {
    std::vector<std::uint8_t> state;
    {
        // The source is closed at the end of this scope, before the target opens, so the values
        // can only arrive through the saved bytes. Both differ from the defaults of 0 and 1, so a
        // restore that does nothing fails.
        auto source = openInstance();
        ASSERT_EQ(source->setParameter(kDust, 0.25f), noErr);
        ASSERT_EQ(source->setParameter(kDryWet, 0.6f), noErr);
        ASSERT_EQ(source->getState(state), noErr);
    }
    auto target = openInstance();
    ASSERT_EQ(target->setState(state), noErr);
    Float32 dust = 0.0f, dryWet = 0.0f;
    ASSERT_EQ(target->getParameter(kDust, dust), noErr);
    ASSERT_EQ(target->getParameter(kDryWet, dryWet), noErr);
    EXPECT_EQ(bitsOf(dust), bitsOf(0.25f));
    EXPECT_EQ(bitsOf(dryWet), bitsOf(0.6f));
}

TEST_F(Entry, DamagedOrForeignStateIsRefusedAndChangesNothing) {
    std::vector<std::uint8_t> state;
    auto source = openInstance();
    ASSERT_EQ(source->setParameter(kDust, 0.25f), noErr);
    ASSERT_EQ(source->getState(state), noErr);

    ComponentDescription other = kPellucineComponentDescription;
    // The same library opened under another subtype: the state is whole, but belongs to a
    // different component.
    other.componentSubType = FourCharCode("Othr");
    std::unique_ptr<AuInstance> foreign;
    ASSERT_EQ(AuInstance::open(*library, other, foreign), noErr);
    EXPECT_EQ(foreign->setState(state), kAudioUnitErr_InvalidPropertyValue);

    auto target = openInstance();
    // Three bytes short, so the data ends in the middle.
    const std::vector<std::uint8_t> truncated(state.begin(), state.end() - 3);
    EXPECT_EQ(target->setState(truncated), kAudioUnitErr_InvalidPropertyValue);
    for (auto* instance : {foreign.get(), target.get()}) {
        Float32 dust = -1.0f;
        ASSERT_EQ(instance->getParameter(kDust, dust), noErr);
        // Both must still hold the default 0, not the saved 0.25: a refused state may not be
        // applied in part.
        EXPECT_EQ(bitsOf(dust), bitsOf(0.0f));
    }
}

// The host's flush-to-zero mode must neither change our bits nor be lost.
TEST_F(Entry, RendersInDefaultFloatModeAndRestoresTheHosts) {
    auto instance = initializedInstance(2, true, 4242);
    ReferenceChannels reference(2, 4242);
    ASSERT_EQ(instance->setParameter(kDust, 0.8f), noErr);
    const auto input = stereoSignal(300, 2);
    const floatControl::KeepTestFloatMode keep;
    const std::uint32_t flushing =
        keep.sse() | floatControl::kFlushToZero | floatControl::kDenormalsAreZero;
    // Switched on only after the input is made, so the mode can affect the render but not the
    // signal.
    floatControl::writeSseControl(flushing);
    const auto output = renderThrough(*instance, input, true, false);
    // The sticky flags are masked out on both sides, since ordinary arithmetic may raise them; the
    // mode bits themselves must come back as the host set them.
    EXPECT_EQ(floatControl::readSseControl() & ~floatControl::kStickyFlags,
              flushing & ~floatControl::kStickyFlags);
    // Flush-to-zero is still on here, but process sets the default mode for itself.
    expectBitsEqual(output, reference.process(input, 0.8f, 1.0f));
}

}  // namespace
