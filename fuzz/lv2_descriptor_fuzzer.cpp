// The LV2 descriptor as a careless but valid host drives it: any sample rate,
// connect_port with any index and null, activate/deactivate cycles, runs of 0
// to 4096 frames on buffers of exactly that size, in place or not, control
// values out of range, infinite or NaN, and instances made and cleaned up
// again. Finite input must always give finite output, and nothing outside
// the plug-in's ports is ever written.
#include <fuzzer/FuzzedDataProvider.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "fuzz_support.h"

namespace {

using pellucine::fuzz::ExactBuffer;

// Ports 0 and 1 are the audio inputs, 2 and 3 the audio outputs, and 4 and 5 the controls.
constexpr std::uint32_t kPorts = 6;
constexpr std::uint32_t kControlPorts[] = {4, 5};
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// What the host has to remember between calls: the instance, whether it is active and which ports
// are connected. Calls go in the order LV2 asks for: instantiate, connect, activate, run,
// deactivate, cleanup.
struct Host {
    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    LV2_Handle handle = nullptr;
    bool active = false;
    // For the audio ports this is only a note that run() acts on, as their buffers don't exist
    // before it. A change to a control port also reaches the plug-in at once.
    bool portConnected[kPorts] = {true, true, true, true, true, true};
    // These belong to the host and not to the instance, so a control keeps its value when the
    // instance is replaced. They start at 0.0, as ExactBuffer zeroes its bytes.
    ExactBuffer controls[2] = {ExactBuffer(sizeof(float)), ExactBuffer(sizeof(float))};
    ExactBuffer stranger{sizeof(float)};  // what unknown port indexes point at

    float* control(int which) { return reinterpret_cast<float*>(controls[which].data()); }

    void instantiate(double sampleRate) {
        // LV2 ends the feature list with a null pointer, so this list is empty.
        const LV2_Feature* const features[] = {nullptr};
        handle = descriptor->instantiate(descriptor, sampleRate, "/nonexistent/Pellucine.lv2/", features);
        if (handle == nullptr) std::abort();
        active = false;
        for (int which = 0; which < 2; ++which)
            descriptor->connect_port(handle, kControlPorts[which], control(which));
    }
    void cleanup() {
        // LV2 wants an active instance deactivated before its cleanup. The flag is left as it is,
        // because instantiate() clears it.
        if (active) descriptor->deactivate(handle);
        descriptor->cleanup(handle);
        handle = nullptr;
    }
};

double sampleRate(FuzzedDataProvider& input) {
    // NaN and infinity have to be listed, since ConsumeFloatingPoint() gives finite numbers only.
    const double odd[] = {44100.0, 48000.0, 1.0, 0.0, -48000.0, 1e12, 1e-300,
                          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    return input.ConsumeBool() ? input.PickValueInArray(odd) : input.ConsumeFloatingPoint<double>();
}

float controlValue(FuzzedDataProvider& input) {
    // 1e-40f is a subnormal float, below the smallest normal one of about 1.2e-38.
    const float odd[] = {0.0f, 1.0f, 0.5f, -0.0f, -1.0f, 2.0f, 1e30f, -1e30f, 1e-40f,
                         kInfinity, -kInfinity, std::numeric_limits<float>::quiet_NaN()};
    return input.ConsumeBool() ? input.PickValueInArray(odd) : input.ConsumeFloatingPoint<float>();
}

// One run on freshly made buffers of exactly `frames` samples each.
void run(Host& host, FuzzedDataProvider& input) {
    const auto frames = input.ConsumeIntegralInRange<std::uint32_t>(0, 4096);
    const bool inPlace = input.ConsumeBool();
    // An amplitude of at most 1000 keeps the input finite, which the check at the end relies on.
    const double amplitude = input.ConsumeFloatingPointInRange<double>(0.0, 1000.0);
    ExactBuffer buffers[4] = {ExactBuffer(frames * sizeof(float)), ExactBuffer(frames * sizeof(float)),
                              ExactBuffer(frames * sizeof(float)), ExactBuffer(frames * sizeof(float))};
    float* samples[4];
    for (int b = 0; b < 4; ++b) {
        samples[b] = reinterpret_cast<float*>(buffers[b].data());
        // The output buffers are filled as well, so they start finite and a bad sample found later
        // was written by the plug-in. Zeros stand at 0, 97, 194 and so on.
        for (std::uint32_t i = 0; i < frames; ++i)
            samples[b][i] = i % 97 == 0 ? 0.0f : static_cast<float>(amplitude * std::sin(0.05 * (i + b)));
    }
    float* ports[4] = {samples[0], samples[1], inPlace ? samples[0] : samples[2],
                       inPlace ? samples[1] : samples[3]};
    // The buffers last for this one call, so all four audio ports must be connected anew before
    // the plug-in runs.
    for (std::uint32_t port = 0; port < 4; ++port)
        host.descriptor->connect_port(host.handle, port, host.portConnected[port] ? ports[port] : nullptr);
    host.descriptor->run(host.handle, frames);
    for (std::uint32_t port = 2; port < 4; ++port) {
        if (!host.portConnected[port]) continue;
        // Unlike processBlock() for VST, this makes no exception for odd parameters: the output
        // must be finite even with a NaN control.
        for (std::uint32_t i = 0; i < frames; ++i)
            if (!std::isfinite(ports[port][i])) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Host host;
    // The library must offer exactly one plug-in: index 0 gives it and index 1 gives null.
    if (host.descriptor == nullptr || lv2_descriptor(1) != nullptr) std::abort();
    host.instantiate(sampleRate(input));
    *reinterpret_cast<float*>(host.stranger.data()) = 42.0f;
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {  // any index, to the stranger or to nothing
            const auto index = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(0, 9)
                                                   : input.ConsumeIntegral<std::uint32_t>();
            const bool connect = input.ConsumeBool();
            // The stranger is never connected to one of the six real ports, so no permitted write
            // can reach it.
            if (index < kPorts) {
                host.portConnected[index] = connect;
                // Index 5, for example, connects control(1). The audio indexes 0 to 3 wait for the
                // next run().
                if (index >= 4)
                    host.descriptor->connect_port(host.handle, index, connect ? host.control(index - 4) : nullptr);
            } else {
                host.descriptor->connect_port(host.handle, index, connect ? host.stranger.data() : nullptr);
            }
            break;
        }
        case 1:
            if (host.active) host.descriptor->deactivate(host.handle);
            else host.descriptor->activate(host.handle);
            host.active = !host.active;
            break;
        case 2:
        case 3: *host.control(input.ConsumeIntegralInRange<int>(0, 1)) = controlValue(input); break;
        case 4:
        case 5:
            // LV2 allows run() only between activate and deactivate, so an inactive instance skips
            // this round.
            if (host.active) run(host, input);
            break;
        case 6: {
            const std::string uri = input.ConsumeRandomLengthString(64);
            if (host.descriptor->extension_data(uri.c_str()) != nullptr) std::abort();
            break;
        }
        case 7:
            host.cleanup();
            host.instantiate(sampleRate(input));
            // The new instance has its controls connected by instantiate(), so the notes about the
            // old one's ports no longer hold.
            for (bool& connected : host.portConnected) connected = true;
            break;
        }
    }
    host.cleanup();
    // Compared after the cleanup, so that a stray write during deactivate or cleanup shows too.
    if (*reinterpret_cast<float*>(host.stranger.data()) != 42.0f) std::abort();
    return 0;
}
