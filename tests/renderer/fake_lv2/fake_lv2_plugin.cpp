// An LV2 plug-in that checks what its host hands it: on every run its CV
// input must read silence, its atom input hold an empty sequence and its atom
// output the room it asked for (rsz:minimumSize), and a worker's response to
// the work it asked for in one run must come before the next. It passes its
// audio through when all holds, and gives 1.0 on every frame of the first run
// where something does not. Its second plug-in requires a feature no host has.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kUri = "urn:pellucine:test:ports";
constexpr const char* kNeedsUri = "urn:pellucine:test:needs-a-feature";
constexpr std::uint32_t kAtomRoom = 16384;

enum Port : std::uint32_t { kIn, kOut, kCvIn, kCvOut, kAtomIn, kAtomOut, kGain, kPorts };

struct Fake {
    void* ports[kPorts]{};
    LV2_URID sequence = 0, chunk = 0;
    const LV2_Worker_Schedule* schedule = nullptr;
    int asked = 0, answered = 0;  // work asked for and responses delivered
    bool failed = false;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
    auto* fake = new Fake;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) {
            auto* map = static_cast<LV2_URID_Map*>(features[i]->data);
            fake->sequence = map->map(map->handle, LV2_ATOM__Sequence);
            fake->chunk = map->map(map->handle, LV2_ATOM__Chunk);
        }
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            fake->schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
    }
    if (fake->sequence == 0 || fake->schedule == nullptr) {
        delete fake;
        return nullptr;
    }
    return fake;
}

void connect(LV2_Handle handle, std::uint32_t port, void* data) {
    if (port < kPorts) static_cast<Fake*>(handle)->ports[port] = data;
}

void run(LV2_Handle handle, std::uint32_t frames) {
    auto* fake = static_cast<Fake*>(handle);
    const auto* cvIn = static_cast<const float*>(fake->ports[kCvIn]);
    auto* cvOut = static_cast<float*>(fake->ports[kCvOut]);
    const auto* atomIn = static_cast<const LV2_Atom_Sequence*>(fake->ports[kAtomIn]);
    auto* atomOut = static_cast<LV2_Atom_Sequence*>(fake->ports[kAtomOut]);
    bool holds = cvIn && cvOut && atomIn && atomOut && fake->answered == fake->asked;
    for (std::uint32_t i = 0; holds && i < frames; ++i) holds = cvIn[i] == 0.0f;
    holds = holds && atomIn->atom.type == fake->sequence && atomIn->atom.size == sizeof(LV2_Atom_Sequence_Body);
    holds = holds && atomOut->atom.type == fake->chunk && atomOut->atom.size + sizeof(LV2_Atom) >= kAtomRoom;
    if (holds) {
        for (std::uint32_t i = 0; i < frames; ++i) cvOut[i] = 1.0f;  // scratch, never heard
        atomOut->atom.type = fake->sequence;
        atomOut->atom.size = sizeof(LV2_Atom_Sequence_Body);
        atomOut->body.unit = 0;
        const char work[] = "work";
        if (fake->schedule->schedule_work(fake->schedule->handle, sizeof work, work) == LV2_WORKER_SUCCESS)
            ++fake->asked;
    }
    fake->failed = fake->failed || !holds;
    const auto* in = static_cast<const float*>(fake->ports[kIn]);
    auto* out = static_cast<float*>(fake->ports[kOut]);
    const float gain = *static_cast<const float*>(fake->ports[kGain]);
    for (std::uint32_t i = 0; i < frames; ++i) out[i] = fake->failed ? 1.0f : in[i] * gain;
}

LV2_Worker_Status work(LV2_Handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       std::uint32_t size, const void* data) {
    return respond(handle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle handle, std::uint32_t size, const void* data) {
    auto* fake = static_cast<Fake*>(handle);
    if (size == 5 && std::memcmp(data, "work", 5) == 0) ++fake->answered;
    return LV2_WORKER_SUCCESS;
}

const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker{work, workResponse, nullptr};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

void cleanup(LV2_Handle handle) { delete static_cast<Fake*>(handle); }

const LV2_Descriptor kDescriptors[]{
    {kUri, instantiate, connect, nullptr, run, nullptr, cleanup, extensionData},
    {kNeedsUri, instantiate, connect, nullptr, run, nullptr, cleanup, extensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index < 2 ? &kDescriptors[index] : nullptr;
}
