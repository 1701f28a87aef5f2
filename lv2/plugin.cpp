// The Pellucine LV2 plug-in: the stereo dust core behind the LV2 descriptor.
// Ports, in the order of Pellucine.ttl: two audio inputs, two audio outputs,
// then the Dust and Dry/Wet control inputs.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <new>

#include "core/float_mode.h"
#include "core/stereo_dust.h"
#include "shell/identity.h"
#include "shell/parameters.h"

namespace {

using pellucine::shell::kParameters;
using pellucine::shell::kParamDryWet;
using pellucine::shell::kParamDust;

enum Port : std::uint32_t {
    kInLeft,
    kInRight,
    kOutLeft,
    kOutRight,
    kDustPort,
    kDryWetPort,
    kNumPorts,
};

// Frames processed at a time while some audio port is disconnected.
constexpr std::uint32_t kScratchFrames = 256;
// Largest run handed to the core at once, whose frame count is signed 32-bit.
constexpr std::uint32_t kMaxCoreFrames = 1u << 30;

struct Instance {
    pellucine::StereoDust stereo{};
    std::array<float*, kNumPorts> ports{};
    // The values the last run used; a NaN on a control port keeps them.
    float dust = kParameters[kParamDust].defaultValue;
    float dryWet = kParameters[kParamDryWet].defaultValue;
    // An activate after a deactivate starts afresh; the first one does not.
    bool resetOnActivate = false;
    // Stand-ins for disconnected audio ports: silence in, discarded out.
    std::array<float, kScratchFrames> silence{};
    std::array<float, kScratchFrames> discarded{};
};

// The host may write a control port from another thread while run() reads it.
float readControl(float* port, float current) {
    if (port == nullptr) return current;
    const float value = std::atomic_ref<float>(*port).load(std::memory_order_relaxed);
    return pellucine::shell::acceptValue(current, value);
}

// [instantiation-thread] Builds the stereo state, seeding left then right from rand().
LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    auto* instance = new (std::nothrow) Instance;
    if (instance != nullptr) pellucine::resetStereoDust(instance->stereo);
    return instance;
}

// [audio-class: never during run()] Unknown ports are ignored; null disconnects.
void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    auto* instance = static_cast<Instance*>(handle);
    if (port < kNumPorts) instance->ports[port] = static_cast<float*>(data);
}

// [instantiation-thread & !active] A re-activated instance forgets its history.
void activate(LV2_Handle handle) {
    auto* instance = static_cast<Instance*>(handle);
    if (instance->resetOnActivate) pellucine::resetStereoDust(instance->stereo);
    instance->resetOnActivate = false;
}

// [instantiation-thread & active]
void deactivate(LV2_Handle handle) { static_cast<Instance*>(handle)->resetOnActivate = true; }

// [audio-thread & active] Allocation-free and lock-free. The controls are read
// once per call; a disconnected audio port reads as silence and is never
// written, and its channel's generator still advances with the frames.
void run(LV2_Handle handle, std::uint32_t frames) {
    auto* instance = static_cast<Instance*>(handle);
    auto& ports = instance->ports;
    instance->dust = readControl(ports[kDustPort], instance->dust);
    instance->dryWet = readControl(ports[kDryWetPort], instance->dryWet);

    const bool allConnected = std::none_of(ports.begin(), ports.begin() + kDustPort,
                                           [](const float* port) { return port == nullptr; });
    const std::uint32_t step = allConnected ? kMaxCoreFrames : kScratchFrames;
    pellucine::DefaultFloatMode floatMode;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = std::min(frames - done, step);
        const auto at = [&](Port port, float* standIn) {
            return ports[port] ? ports[port] + done : standIn;
        };
        float* silence = instance->silence.data();
        float* discarded = instance->discarded.data();
        const float* inputs[2] = {at(kInLeft, silence), at(kInRight, silence)};
        float* outputs[2] = {at(kOutLeft, discarded), at(kOutRight, discarded)};
        pellucine::processStereoBlock(instance->stereo, inputs, outputs,
                                      static_cast<std::int32_t>(count), instance->dust,
                                      instance->dryWet);
        done += count;
    }
}

// [instantiation-thread & !active]
void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

// [any-thread] No extensions.
const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {
    pellucine::identity::kLv2Uri, instantiate, connectPort, activate, run, deactivate, cleanup,
    extensionData,
};

}  // namespace

// [any-thread] The one plug-in of this library.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
