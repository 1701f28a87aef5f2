// The Audio Unit entry: any sequence of requests a host may send through
// PellucineEntry (open, stream formats, initialize, parameters, render slices
// of any size over buffer lists of any shape, reset, state, uninitialize,
// close), every pointer a valid buffer of the size its request states.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "Pellucine.h"
#include "au/pellucine_component.h"
#include "fuzz_support.h"
#include "host/au_host.h"

// Plays an Audio Unit host whose moves are drawn from the fuzzer's bytes. LLVMFuzzerTestOneInput
// picks the requests, and Host turns them into selector calls that go through callEntry and entry
// to PellucineEntry, with the instance's storage kept in the component record. Rendering also runs
// the other way: the unit calls back into supplyInput, which hands over the buffers render() has
// just prepared. Most requests may fail without ending the run, but a failed open or close, an
// oversized property or a non-finite sample where finite output is due aborts.
extern "C" OSStatus PellucineEntry(ComponentParameters* params, Pellucine* object);

namespace {

using pellucine::fuzz::ExactBuffer;
using pellucine::host::callEntry;

std::uintptr_t argument(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

OSStatus entry(ComponentParameters* params, void* storage) {
    return PellucineEntry(params, static_cast<Pellucine*>(storage));
}

// Channel buffers of finite samples, laid out as the input asks.
struct Buffers {
    // Owns the memory that list.mBuffers points into. The arrays are on the heap, so moving a
    // Buffers leaves those pointers valid.
    std::vector<std::unique_ptr<float[]>> samples;
    std::vector<std::size_t> counts;
    AudioBufferList list{};
};

// Mostly the layout of the format the host set last, as a host would give.
struct Layout {
    UInt32 channels = 2;
    bool interleaved = false;
};

// Interleaved audio takes one buffer for all channels, the other form one buffer per channel: 2
// channels of 512 frames give one array of 1024 floats (4096 bytes) or two of 512 (2048 bytes
// each).
Buffers makeBuffers(FuzzedDataProvider& input, UInt32 frames, Layout layout) {
    Buffers buffers;
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
        layout.interleaved = input.ConsumeBool();
        layout.channels = input.ConsumeIntegralInRange<UInt32>(1, kMaxAudioBuffers);
    }
    const bool interleaved = layout.interleaved;
    // The remembered channel count comes from a format the unit accepted, so the clamp bounds the
    // index into mBuffers and the allocation whatever that count was; 0 becomes 1.
    const UInt32 channels = std::clamp<UInt32>(layout.channels, 1, kMaxAudioBuffers);
    // Now and then a buffer shorter than the slice: the unit must refuse it.
    const bool shortBuffer = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    const UInt32 bufferCount = interleaved ? 1 : channels;
    const UInt32 perBuffer = interleaved ? channels : 1;
    buffers.list.mNumberBuffers = bufferCount;
    for (UInt32 b = 0; b < bufferCount; ++b) {
        std::size_t count = std::size_t{frames} * perBuffer;
        // 512 mono frames get 511 floats and state 2044 bytes, so the stated size still matches
        // the allocation. A count of zero is left alone because the unsigned value would wrap.
        if (shortBuffer && count > 0) --count;
        buffers.samples.emplace_back(new float[count]);
        for (std::size_t i = 0; i < count; ++i)
            buffers.samples.back()[i] = std::sin(0.01f * static_cast<float>(i + b));
        buffers.list.mBuffers[b] = {perBuffer, static_cast<UInt32>(count * sizeof(float)),
                                    buffers.samples.back().get()};
    }
    return buffers;
}

// Holds one instance and what a host remembers about it between requests. The render callback is
// registered with this as its refCon, so a Host must stay at one address while it is open.
class Host {
public:
    ~Host() { close(); }

    void open() {
        if (isOpen()) return;
        record_ = {kPellucineComponentDescription, nullptr};
        // The layout remembered from an earlier instance says nothing about the new one.
        layout_ = Layout{};
        if (callEntry(entry, kComponentOpenSelect, nullptr, {argument(&record_)}) != noErr) std::abort();
        const AURenderCallbackStruct callback{&Host::supplyInput, this};
        setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                    sizeof callback);
    }
    void close() {
        if (!isOpen()) return;
        if (call(kComponentCloseSelect, {argument(&record_)}) != noErr) std::abort();
        // Null storage marks the unit as closed, so a second close(), such as the destructor's,
        // does nothing.
        record_.storage = nullptr;
    }
    bool isOpen() const { return record_.storage != nullptr; }

    OSStatus call(SInt16 selector, std::initializer_list<std::uintptr_t> arguments) {
        return callEntry(entry, selector, record_.storage, arguments);
    }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, UInt32 size) {
        return call(kAudioUnitSetPropertySelect, {id, scope, element, argument(data), size});
    }

    void setStreamFormat(FuzzedDataProvider& input) {
        AudioStreamBasicDescription format{};
        if (input.ConsumeBool()) {
            const double rates[] = {44100.0, 96000.0, 0.0, -1.0, 1e12,
                                    std::numeric_limits<double>::quiet_NaN()};
            format = CanonicalStreamFormat(input.PickValueInArray(rates),
                                           input.ConsumeIntegralInRange<UInt32>(0, 20),
                                           input.ConsumeBool());
        } else {
            // Near the end of the input fewer bytes come back, and the rest of format keeps its
            // zeros.
            const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(sizeof format);
            if (!bytes.empty()) std::memcpy(&format, bytes.data(), bytes.size());
        }
        const AudioUnitScope scope = input.ConsumeIntegralInRange<AudioUnitScope>(0, 3);
        const AudioUnitElement element = input.ConsumeIntegralInRange<AudioUnitElement>(0, 1);
        ExactBuffer data(sizeof format, &format);
        // render() shapes its buffers by layout_, so only a format accepted on the output scope
        // may change it; a refused one leaves it as it was.
        if (setProperty(kAudioUnitProperty_StreamFormat, scope, element, data.data(), sizeof format) ==
                noErr &&
            scope == kAudioUnitScope_Output)
            layout_ = {format.mChannelsPerFrame,
                       (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0};
    }

    // Both sides share one frame count but may differ in layout. In place means that the callback
    // gives the unit its own output buffers as input. Samples are checked only after success.
    void render(FuzzedDataProvider& input) {
        const auto frames = input.ConsumeIntegralInRange<UInt32>(0, 4096);
        Buffers output = makeBuffers(input, frames, layout_);
        Buffers separateInput;
        const bool inPlace = input.ConsumeBool();
        if (!inPlace) separateInput = makeBuffers(input, frames, layout_);
        // supplyInput reads this pointer during the render call. It points at a local list, so it
        // goes back to null right after the call, before that list is gone.
        pendingInput_ = inPlace ? &output.list : &separateInput.list;
        pendingSilent_ = input.ConsumeBool();
        AudioUnitRenderActionFlags flags = 0;
        const AudioTimeStamp timeStamp{sampleTime_, 1};
        // The clock moves on even if the slice is refused, and reopening does not reset it: after
        // slices of 512 and 256 frames the next time stamp says 768.
        sampleTime_ += frames;
        const OSStatus status = call(kAudioUnitRenderSelect, {argument(&flags), argument(&timeStamp),
                                                              0, frames, argument(&output.list)});
        pendingInput_ = nullptr;
        if (status != noErr || !outputMustBeFinite()) return;
        for (std::size_t b = 0; b < output.samples.size(); ++b)
            for (UInt32 i = 0; i < output.list.mBuffers[b].mDataByteSize / sizeof(float); ++i)
                if (!std::isfinite(output.samples[b][i])) std::abort();
    }

    // Asks for the size first, then fetches into a buffer of just that size. The fetch may fail,
    // but it must not report more bytes than the buffer holds.
    void getProperty(FuzzedDataProvider& input) {
        const AudioUnitPropertyID ids[] = {
            kAudioUnitProperty_ClassInfo, kAudioUnitProperty_SampleRate,
            kAudioUnitProperty_ParameterList, kAudioUnitProperty_ParameterInfo,
            kAudioUnitProperty_StreamFormat, kAudioUnitProperty_Latency,
            kAudioUnitProperty_ParameterValueStrings, kAudioUnitProperty_TailTime,
            kAudioUnitProperty_BypassEffect, kAudioUnitProperty_SetRenderCallback};
        const AudioUnitPropertyID id =
            input.ConsumeBool() ? input.PickValueInArray(ids) : input.ConsumeIntegral<UInt32>();
        const auto scope = input.ConsumeIntegralInRange<AudioUnitScope>(0, 3);
        const auto element = input.ConsumeIntegralInRange<AudioUnitElement>(0, 2);
        UInt32 size = 0;
        Boolean writable = 0;
        if (call(kAudioUnitGetPropertyInfoSelect,
                 {id, scope, element, argument(&size), argument(&writable)}) != noErr)
            return;
        // An answer above 1 MiB (1048576 bytes) counts as wrong and stops the run before the
        // allocation.
        if (size > (1u << 20)) std::abort();
        ExactBuffer data(size);
        UInt32 ioSize = size;
        call(kAudioUnitGetPropertySelect, {id, scope, element, argument(data.data()), argument(&ioSize)});
        if (ioSize > size) std::abort();
    }

    // A saved state that may be anything, as a host reads it from a file.
    void restoreState(FuzzedDataProvider& input) {
        const std::string bytes = input.ConsumeRandomLengthString(256);
        ExactBuffer data(bytes.size(), bytes.data());
        setProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, data.data(),
                    static_cast<UInt32>(bytes.size()));
    }

private:
    // Reads parameters 0 and 1 as they stand after the render, and the shared rule decides from
    // them whether finite output can be demanded. Both reads must succeed.
    bool outputMustBeFinite() {
        Float32 values[2];
        for (UInt32 id = 0; id < 2; ++id)
            if (call(kAudioUnitGetParameterSelect, {id, kAudioUnitScope_Global, 0, argument(&values[id])}) !=
                noErr)
                std::abort();
        return pellucine::fuzz::outputMustBeFinite(values[0], values[1]);
    }

    // Runs while render() waits in its render call. It passes on pointers instead of copying
    // samples, so the unit reads straight from the buffers made there. The check on the buffer
    // count keeps the loop within the pending list.
    static OSStatus supplyInput(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp*, UInt32, UInt32, AudioBufferList* ioData) {
        auto* self = static_cast<Host*>(refCon);
        if (self->pendingInput_ == nullptr) return kAudioUnitErr_NoConnection;
        if (self->pendingInput_->mNumberBuffers != ioData->mNumberBuffers) return paramErr;
        for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b)
            ioData->mBuffers[b] = self->pendingInput_->mBuffers[b];
        // The buffers still hold their sine, so the flag can claim silence over samples that are
        // not zero.
        if (self->pendingSilent_) *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
        return noErr;
    }

    ComponentInstanceRecord record_{};
    Layout layout_;
    const AudioBufferList* pendingInput_ = nullptr;
    bool pendingSilent_ = false;
    Float64 sampleTime_ = 0.0;
};

}  // namespace

// One input is one host session. Each pass takes input for the request number, so the loop ends.
// While the unit is closed, requests other than open are skipped before they draw any arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Host host;
    host.open();
    while (input.remaining_bytes() > 0) {
        const int request = input.ConsumeIntegralInRange<int>(0, 11);
        if (!host.isOpen() && request != 0) continue;
        switch (request) {
        case 0: host.open(); break;
        case 1: host.setStreamFormat(input); break;
        case 2: host.call(kAudioUnitInitializeSelect, {}); break;
        case 3: {
            // Ids 0 and 1 are the ones outputMustBeFinite() reads, and 2 lies just past them.
            const UInt32 id = input.ConsumeBool() ? input.ConsumeIntegralInRange<UInt32>(0, 2)
                                                  : input.ConsumeIntegral<UInt32>();
            const auto scope = input.ConsumeIntegralInRange<AudioUnitScope>(0, 3);
            // The value travels as a raw 32-bit pattern, so read as a Float32 it can also be NaN
            // or infinite.
            host.call(kAudioUnitSetParameterSelect, {id, scope, 0, input.ConsumeIntegral<UInt32>(), 0});
            break;
        }
        // Two of the twelve numbers lead to render(), which makes it twice as likely as any other
        // request.
        case 4:
        case 5: host.render(input); break;
        case 6:
            host.call(kAudioUnitResetSelect, {input.ConsumeIntegralInRange<AudioUnitScope>(0, 3),
                                              input.ConsumeIntegralInRange<AudioUnitElement>(0, 1)});
            break;
        case 7: host.call(kAudioUnitUninitializeSelect, {}); break;
        case 8: host.close(); break;
        case 9: host.getProperty(input); break;
        case 10: host.restoreState(input); break;
        case 11: {
            const UInt32 bypass = input.ConsumeBool();
            host.setProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass,
                             sizeof bypass);
            host.call(kComponentVersionSelect, {});
            break;
        }
        }
    }
    return 0;
}
