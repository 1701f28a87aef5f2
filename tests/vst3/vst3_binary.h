// Shared helpers of the tests that load the built VST3 bundle through its
// exported entry, beside the VST 2.4 binary of the same build.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/vst3_host.h"
#include "host/vst_host.h"
#include "tests/support/bits.h"
#include "tests/support/samples.h"

namespace pellucine::testing {

// Passed in by the build.
inline const std::string kVst3Bundle = PELLUCINE_VST3_BUNDLE;
inline const std::string kVstBinary = PELLUCINE_VST_BINARY;

inline std::shared_ptr<host::Vst3Module> vst3Module() {
    static const std::shared_ptr<host::Vst3Module> module = host::Vst3Module::load(kVst3Bundle);
    return module;
}

inline std::unique_ptr<host::Vst3Plugin> openVst3() { return host::Vst3Plugin::open(vst3Module()); }

// Ready to process: set up for `doubles` at 48 kHz and active.
inline std::unique_ptr<host::Vst3Plugin> openActiveVst3() {
    auto plugin = openVst3();
    EXPECT_EQ(plugin->setupProcessing(48000.0, 4096, true), V3_OK);
    EXPECT_EQ(plugin->setActive(true), V3_OK);
    return plugin;
}

// The interface's result codes as the type the calls return: on Windows they
// are COM's HRESULTs, which the enum holds as unsigned values.
inline constexpr v3_result kOk = V3_OK;
inline constexpr v3_result kFalse = V3_FALSE;
inline constexpr v3_result kNoInterface = static_cast<v3_result>(V3_NO_INTERFACE);
inline constexpr v3_result kInvalidArg = static_cast<v3_result>(V3_INVALID_ARG);
inline constexpr v3_result kNotInitialized = static_cast<v3_result>(V3_NOT_INITIALIZED);

// The answer of an object's query_interface, with what it found in `found`.
template <typename T>
v3_result queryInterface(T** object, const v3_tuid iid, void** found) {
    return static_cast<v3_funknown*>(static_cast<void*>(*object))->query_interface(object, iid, found);
}

// The bytes of a state or chunk holding these two values.
inline std::vector<std::uint8_t> stateOf(float dust, float dryWet) {
    std::vector<std::uint8_t> bytes(8);
    const std::uint32_t patterns[2] = {bitsOf(dust), bitsOf(dryWet)};
    for (int value = 0; value < 2; ++value)
        for (int i = 0; i < 4; ++i) bytes[4 * value + i] = std::uint8_t(patterns[value] >> (8 * i));
    return bytes;
}

// Two channels in and out, with a test signal from its own generator (rand()
// belongs to the seeds).
template <typename Sample>
struct StereoBlock {
    StereoBlock(std::size_t frames, std::uint32_t seed)
        : inLeft(signal(frames, seed)), inRight(signal(frames, seed + 1)), outLeft(frames),
          outRight(frames) {}
    static std::vector<Sample> signal(std::size_t frames, std::uint32_t state) {
        std::vector<Sample> samples(frames);
        for (Sample& sample : samples) {
            state = state * 1664525u + 1013904223u;
            sample = Sample((double(state >> 8) / double(1u << 24)) * 2.0 - 1.0);
        }
        if (frames > 40) samples[40] = Sample(0);  // a guarded input
        return samples;
    }
    std::vector<Sample> inLeft, inRight, outLeft, outRight;
    Sample* inputs[2] = {inLeft.data(), inRight.data()};
    Sample* outputs[2] = {outLeft.data(), outRight.data()};
    std::int32_t frames() const { return std::int32_t(inLeft.size()); }
};

}  // namespace pellucine::testing
