// The audio module: the component and the audio processor in one object,
// over the stereo dust core. One stereo input bus, one stereo output bus,
// 32- and 64-bit samples, the 8-byte state of every Pellucine shell, and no
// need of the host's process context.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/stereo_dust.h"
#include "vst3/interface.h"

namespace pellucine::vst3 {

class Processor {
public:
    // Seeds the left channel, then the right, from rand(). Throws std::bad_alloc.
    // [main-thread]
    static Processor* create();

    // The interface asked for, with a reference added, or null.
    void* queryInterface(const v3_tuid iid);
    std::uint32_t ref() { return references_.add(); }
    std::uint32_t unref();

private:
    Processor();

    // IPluginBase. [main-thread]
    v3_result initialize();
    v3_result terminate();
    // IComponent. [main-thread]
    v3_result getBusInfo(std::int32_t mediaType, std::int32_t direction, std::int32_t index,
                         v3_bus_info* info) const;
    v3_result activateBus(std::int32_t mediaType, std::int32_t direction, std::int32_t index) const;
    v3_result setActive(bool active);
    v3_result setState(v3_bstream** stream);
    v3_result getState(v3_bstream** stream) const;
    // IAudioProcessor. [main-thread & !active]
    v3_result setBusArrangements(const v3_speaker_arrangement* inputs, std::int32_t numInputs,
                                 const v3_speaker_arrangement* outputs, std::int32_t numOutputs);
    // [audio-thread & active]
    v3_result process(v3_process_data* data);
    template <typename Sample>
    void render(Sample** inputs, Sample** outputs, std::int32_t frames,
                v3_param_changes** changes);

    friend struct ProcessorTables;

    InterfaceSlot<Processor> component_;
    InterfaceSlot<Processor> audioProcessor_;
    InterfaceSlot<Processor> contextRequirements_;
    ReferenceCount references_;
    bool initialized_ = false;                  // main thread only
    bool reseedOnActivation_ = false;           // main thread only
    std::atomic<bool> active_{false};           // set by the main thread, read by process
    // Stored by the main thread (state) and the audio thread (parameter points).
    std::atomic<float> dust_;
    std::atomic<float> dryWet_;
    pellucine::StereoDust stereo_;  // the audio thread's; reset by the main thread only while inactive
};

}  // namespace pellucine::vst3
