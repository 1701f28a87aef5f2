/*
 * Runs the stereo dust core as a VST3 audio module. The host's calls arrive at the static
 * functions of ProcessorTables, which find the object through its slot and pass the work on where
 * it needs the object. A host must call initialize and then setActive before process accepts a
 * block; process checks the buffers and lets render cut the block at the parameter points. dust_
 * and dryWet_ carry the values between blocks and to and from the saved state, while active_ tells
 * the audio thread when it may use stereo_.
 */
#include "vst3/processor.h"

#include <algorithm>
#include <climits>
#include <new>

#include "core/float_mode.h"
#include "shell/parameters.h"
#include "vst3/class_ids.h"

namespace pellucine::vst3 {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;
constexpr std::int32_t kChannels = 2;

// Works for whichever of the three interfaces the host called through, since each slot has the
// same layout and names the same owner.
Processor* processorOf(void* self) { return ownerOf<Processor>(self); }

// The module has one audio bus in each direction, so index 0 is the only one accepted; other media
// types have none.
bool isMainAudioBus(std::int32_t mediaType, std::int32_t direction, std::int32_t index) {
    return mediaType == V3_AUDIO && (direction == V3_INPUT || direction == V3_OUTPUT) && index == 0;
}

template <typename Sample>
bool bothChannels(Sample* const* channels) {
    return channels != nullptr && channels[0] != nullptr && channels[1] != nullptr;
}

// Two channel buffers of the sample type the block uses.
bool holdsStereo(const v3_audio_bus_buffers* buses, std::int32_t count, bool doubles) {
    // The null and count tests come first because buses[0] may be read only after both.
    if (buses == nullptr || count < 1 || buses[0].num_channels != kChannels) return false;
    return doubles ? bothChannels(buses[0].channel_buffers_64) : bothChannels(buses[0].channel_buffers_32);
}

// The parameter points of one block, taken in order. A host sends one queue
// per parameter; should it send more for one id, the first counts. Points are
// taken in the order the queue holds them, each once the block has reached
// its offset.
class ParameterPoints {
public:
    // Without changes no queue is pending, so applyUpTo does nothing and the block is rendered in
    // one piece.
    explicit ParameterPoints(v3_param_changes** changes) {
        if (changes == nullptr) return;
        const std::int32_t count = v3_cpp_obj(changes)->get_param_count(changes);
        for (std::int32_t i = 0; i < count; ++i) {
            v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, i);
            if (queue == nullptr) continue;
            const v3_param_id id = v3_cpp_obj(queue)->get_param_id(queue);
            // The id indexes queues_, so one outside the array is dropped. A queue pointer already
            // set marks the id as taken.
            if (id >= shell::kNumParameters || queues_[id].queue != nullptr) continue;
            queues_[id].queue = queue;
            queues_[id].count = v3_cpp_obj(queue)->get_point_count(queue);
            // Loads the first point now, since applyUpTo and nextOffset look only at the point
            // already loaded.
            queues_[id].loadNext();
        }
    }

    // Applies every point whose offset is at most `position` to `values`.
    void applyUpTo(std::int32_t position, float (&values)[shell::kNumParameters]) {
        for (int id = 0; id < shell::kNumParameters; ++id) {
            Queue& queue = queues_[id];
            // Offsets 40 then 10 in one queue: the second waits behind the first, and both are
            // applied once position reaches 40, leaving the value of the second.
            while (queue.pending && queue.offset <= position) {
                values[id] = shell::acceptValue(values[id], queue.value);
                queue.loadNext();
            }
        }
    }

    // The offset of the next point still to apply; INT32_MAX when none is left.
    std::int32_t nextOffset() const {
        // The largest offset stands for no point, so that render's minimum with the frame count
        // gives the end of the block.
        std::int32_t next = INT32_MAX;
        for (const Queue& queue : queues_)
            if (queue.pending) next = std::min(next, queue.offset);
        return next;
    }

private:
    // Holds one point read ahead: while pending is true, offset and value belong to the point just
    // before index.
    struct Queue {
        v3_param_value_queue** queue = nullptr;
        std::int32_t count = 0;
        std::int32_t index = 0;
        bool pending = false;
        std::int32_t offset = 0;
        double value = 0.0;

        // Skips points the host cannot give.
        void loadNext() {
            // The index moves on even when get_point fails, so the loop ends at count at the
            // latest, with pending false.
            pending = false;
            while (!pending && index < count)
                pending = v3_cpp_obj(queue)->get_point(queue, index++, &offset, &value) == V3_OK;
        }
    };
    Queue queues_[shell::kNumParameters];
};

}  // namespace

// The function tables the host calls through; each leads to the object.
struct ProcessorTables {
    // FUnknown, the same on both interfaces. [any-thread]
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj) {
        // Checked before the object is asked, because a successful query adds a reference that
        // could not be handed over. The answer may be another slot than self, so answerQuery does
        // not fit here.
        if (obj == nullptr) return V3_INVALID_ARG;
        *obj = processorOf(self)->queryInterface(iid);
        return *obj ? V3_OK : V3_NO_INTERFACE;
    }
    static std::uint32_t V3_API ref(void* self) { return processorOf(self)->ref(); }
    static std::uint32_t V3_API unref(void* self) { return processorOf(self)->unref(); }

    // IPluginBase. [main-thread]
    static v3_result V3_API initialize(void* self, v3_funknown**) {
        return processorOf(self)->initialize();
    }
    static v3_result V3_API terminate(void* self) { return processorOf(self)->terminate(); }

    // IComponent. [main-thread]
    static v3_result V3_API getControllerClassId(void*, v3_tuid classId) {
        if (classId == nullptr) return V3_INVALID_ARG;
        // The parameter is a plain pointer, so the length comes from the source array; the host's
        // buffer must hold a whole id.
        std::copy(std::begin(kControllerClassId), std::end(kControllerClassId), classId);
        return V3_OK;
    }
    static v3_result V3_API setIoMode(void*, std::int32_t) { return V3_NOT_IMPLEMENTED; }
    static std::int32_t V3_API getBusCount(void*, std::int32_t mediaType, std::int32_t direction) {
        return mediaType == V3_AUDIO && (direction == V3_INPUT || direction == V3_OUTPUT) ? 1 : 0;
    }
    static v3_result V3_API getBusInfo(void* self, std::int32_t mediaType, std::int32_t direction,
                                       std::int32_t index, v3_bus_info* info) {
        return processorOf(self)->getBusInfo(mediaType, direction, index, info);
    }
    static v3_result V3_API getRoutingInfo(void*, v3_routing_info*, v3_routing_info*) {
        return V3_NOT_IMPLEMENTED;
    }
    static v3_result V3_API activateBus(void* self, std::int32_t mediaType, std::int32_t direction,
                                        std::int32_t index, v3_bool) {
        return processorOf(self)->activateBus(mediaType, direction, index);
    }
    static v3_result V3_API setActive(void* self, v3_bool state) {
        return processorOf(self)->setActive(state != 0);
    }
    static v3_result V3_API setState(void* self, v3_bstream** stream) {
        return processorOf(self)->setState(stream);
    }
    static v3_result V3_API getState(void* self, v3_bstream** stream) {
        return processorOf(self)->getState(stream);
    }

    // IAudioProcessor. [main-thread & !active]
    static v3_result V3_API setBusArrangements(void* self, v3_speaker_arrangement* inputs,
                                               std::int32_t numInputs,
                                               v3_speaker_arrangement* outputs,
                                               std::int32_t numOutputs) {
        return processorOf(self)->setBusArrangements(inputs, numInputs, outputs, numOutputs);
    }
    // [main-thread]
    static v3_result V3_API getBusArrangement(void*, std::int32_t direction, std::int32_t index,
                                              v3_speaker_arrangement* arrangement) {
        // The call names no media type, so audio is filled in for the bus test.
        if (arrangement == nullptr || !isMainAudioBus(V3_AUDIO, direction, index))
            return V3_INVALID_ARG;
        *arrangement = kStereo;
        return V3_OK;
    }
    static v3_result V3_API canProcessSampleSize(void*, std::int32_t size) {
        return size == V3_SAMPLE_32 || size == V3_SAMPLE_64 ? V3_OK : V3_FALSE;
    }
    static std::uint32_t V3_API getLatencySamples(void*) { return 0; }
    // The processing needs nothing of the set-up; it only has to be one the shell can run.
    // [main-thread & !active]
    static v3_result V3_API setupProcessing(void*, v3_process_setup* setup) {
        // The negated comparison also refuses a sample rate that is not a number, which a test for
        // at most zero would let through.
        if (setup == nullptr || canProcessSampleSize(nullptr, setup->symbolic_sample_size) != V3_OK ||
            setup->max_block_size < 0 || !(setup->sample_rate > 0.0))
            return V3_INVALID_ARG;
        return V3_OK;
    }
    // [audio-thread & active] or [main-thread & active]
    static v3_result V3_API setProcessing(void*, v3_bool) { return V3_OK; }
    static v3_result V3_API process(void* self, v3_process_data* data) {
        return processorOf(self)->process(data);
    }
    // No tail: the output of a silent input is the guard's tiny noise.
    static std::uint32_t V3_API getTailSamples(void*) { return 0; }

    // IProcessContextRequirements: the effect uses no tempo, transport or
    // time, so the host need fill in none of the process context.
    // [main-thread & !active]
    static std::uint32_t V3_API getProcessContextRequirements(void*) { return 0; }

    static const v3_component_cpp component;
    static const v3_audio_processor_cpp audioProcessor;
    static const v3_process_context_requirements_cpp contextRequirements;
};

// Filled by position. setState and getState have the same signature, so swapping them would still
// compile.
const v3_component_cpp ProcessorTables::component = {
    {&queryInterface, &ref, &unref},
    {&initialize, &terminate},
    {&getControllerClassId, &setIoMode, &getBusCount, &getBusInfo, &getRoutingInfo, &activateBus,
     &setActive, &setState, &getState},
};

// The same holds here for getLatencySamples and getTailSamples: only their place in the list tells
// them apart.
const v3_audio_processor_cpp ProcessorTables::audioProcessor = {
    {&queryInterface, &ref, &unref},
    {&setBusArrangements, &getBusArrangement, &canProcessSampleSize, &getLatencySamples,
     &setupProcessing, &setProcessing, &process, &getTailSamples},
};

const v3_process_context_requirements_cpp ProcessorTables::contextRequirements = {
    {&queryInterface, &ref, &unref},
    {&getProcessContextRequirements},
};

Processor* Processor::create() { return new Processor(); }

// Each slot stores this, so the object has to stay at the address it was created at for as long as
// the host holds an interface.
Processor::Processor()
    : component_{&ProcessorTables::component, this},
      audioProcessor_{&ProcessorTables::audioProcessor, this},
      contextRequirements_{&ProcessorTables::contextRequirements, this},
      dust_(shell::kParameters[shell::kParamDust].defaultValue),
      dryWet_(shell::kParameters[shell::kParamDryWet].defaultValue) {
    resetStereoDust(stereo_);
}

// The base interface is answered with the component slot whichever slot the query came through, so
// a host can compare those pointers to tell whether two interfaces are one object.
void* Processor::queryInterface(const v3_tuid iid) {
    if (iid == nullptr) return nullptr;
    void* found = nullptr;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
        v3_tuid_match(iid, v3_component_iid))
        found = &component_;
    else if (v3_tuid_match(iid, v3_audio_processor_iid))
        found = &audioProcessor_;
    else if (v3_tuid_match(iid, v3_process_context_requirements_iid))
        found = &contextRequirements_;
    // The reference is added only for an interface that was found; an unknown iid must leave the
    // count as it was.
    if (found) ref();
    return found;
}

// The count is kept in a local because no member may be touched after the delete.
std::uint32_t Processor::unref() {
    const std::uint32_t left = references_.release();
    if (left == 0) delete this;
    return left;
}

// A second call without terminate in between gets V3_FALSE and changes nothing.
v3_result Processor::initialize() {
    if (initialized_) return V3_FALSE;
    initialized_ = true;
    return V3_OK;
}

v3_result Processor::terminate() {
    if (!initialized_) return V3_FALSE;
    // Deactivates first, so a host that skipped setActive(false) still leaves the object inactive,
    // and a later activation gets fresh seeds.
    setActive(false);
    initialized_ = false;
    return V3_OK;
}

v3_result Processor::getBusInfo(std::int32_t mediaType, std::int32_t direction, std::int32_t index,
                                v3_bus_info* info) const {
    if (info == nullptr || !isMainAudioBus(mediaType, direction, index)) return V3_INVALID_ARG;
    info->media_type = V3_AUDIO;
    info->direction = direction;
    info->channel_count = kChannels;
    // Only the two known directions get past the test above, so anything but input is output here.
    copyText(direction == V3_INPUT ? "Input" : "Output", info->bus_name, std::size(info->bus_name));
    info->bus_type = V3_MAIN;
    info->flags = V3_DEFAULT_ACTIVE;
    return V3_OK;
}

// Both buses are always processed; switching one off or on is only acknowledged.
v3_result Processor::activateBus(std::int32_t mediaType, std::int32_t direction,
                                 std::int32_t index) const {
    return isMainAudioBus(mediaType, direction, index) ? V3_OK : V3_INVALID_ARG;
}

// Creation seeds both channels; each later activation starts from fresh seeds,
// as a reset would.
v3_result Processor::setActive(bool active) {
    // A repeated call changes nothing. In particular, deactivating an object that was never active
    // does not ask for a reseed, so the seeds from creation last until the first activation.
    if (active == active_.load(std::memory_order_relaxed)) return V3_OK;
    if (active) {
        if (!initialized_) return V3_NOT_INITIALIZED;
        // Must come before the store to active_: until then process refuses blocks and leaves
        // stereo_ alone.
        if (reseedOnActivation_) resetStereoDust(stereo_);
        reseedOnActivation_ = false;
    } else {
        reseedOnActivation_ = true;
    }
    // The release pairs with the acquire in process, so an audio thread that sees true also sees
    // the reset stereo_.
    active_.store(active, std::memory_order_release);
    return V3_OK;
}

v3_result Processor::setState(v3_bstream** stream) {
    if (stream == nullptr) return V3_INVALID_ARG;
    unsigned char bytes[shell::kStateSize];
    // A short or failing stream ends here, before anything is stored, so the current values stay.
    if (!readExactly(stream, bytes, shell::kStateSize)) return V3_FALSE;
    const shell::StateValues values =
        shell::decodeState(bytes, {dust_.load(kRelaxed), dryWet_.load(kRelaxed)});
    dust_.store(values.dust, kRelaxed);
    dryWet_.store(values.dryWet, kRelaxed);
    return V3_OK;
}

// Between blocks this saves the values after the last block's final points, since render stores
// them only at its end.
v3_result Processor::getState(v3_bstream** stream) const {
    if (stream == nullptr) return V3_INVALID_ARG;
    unsigned char bytes[shell::kStateSize];
    shell::encodeState({dust_.load(kRelaxed), dryWet_.load(kRelaxed)}, bytes);
    return writeAll(stream, bytes, shell::kStateSize) ? V3_OK : V3_FALSE;
}

v3_result Processor::setBusArrangements(const v3_speaker_arrangement* inputs,
                                        std::int32_t numInputs,
                                        const v3_speaker_arrangement* outputs,
                                        std::int32_t numOutputs) {
    // A null array is accepted with a count of zero; such a request then fails the stereo test
    // with V3_FALSE, not V3_INVALID_ARG.
    if ((numInputs > 0 && inputs == nullptr) || (numOutputs > 0 && outputs == nullptr))
        return V3_INVALID_ARG;
    // The arrangement may not be negotiated while active, so even stereo to stereo is refused
    // then.
    if (active_.load(std::memory_order_relaxed)) return V3_FALSE;
    const bool stereoToStereo =
        numInputs == 1 && numOutputs == 1 && inputs[0] == kStereo && outputs[0] == kStereo;
    return stereoToStereo ? V3_OK : V3_FALSE;
}

// Splits the block at every parameter point, so that each value takes effect
// at its sample offset; points at or beyond the end count from the next block.
template <typename Sample>
void Processor::render(Sample** inputs, Sample** outputs, std::int32_t frames,
                       v3_param_changes** changes) {
    ParameterPoints points(changes);
    // The initial order must agree with kParamDust and kParamDryWet, which index the array from
    // here on.
    float values[shell::kNumParameters] = {dust_.load(kRelaxed), dryWet_.load(kRelaxed)};
    // With 64 frames and points at 0, 32 and 64, the first point is applied and frames 0 to 31 are
    // rendered, then the second and frames 32 to 63. The point at 64 is left for after the loop.
    for (std::int32_t start = 0; start < frames;) {
        points.applyUpTo(start, values);
        // Every point up to start has just been applied, so the next offset is greater than start;
        // each segment has at least one frame and the loop moves on.
        const std::int32_t end = std::min(frames, points.nextOffset());
        const Sample* segmentInputs[kChannels] = {inputs[0] + start, inputs[1] + start};
        Sample* segmentOutputs[kChannels] = {outputs[0] + start, outputs[1] + start};
        processStereoBlock(stereo_, segmentInputs, segmentOutputs, end - start,
                           values[shell::kParamDust], values[shell::kParamDryWet]);
        start = end;
    }
    // Takes the points left over, which in a block of zero frames is all of them, so a host can
    // send parameter changes without audio.
    points.applyUpTo(INT32_MAX, values);
    dust_.store(values[shell::kParamDust], kRelaxed);
    dryWet_.store(values[shell::kParamDryWet], kRelaxed);
}

v3_result Processor::process(v3_process_data* data) {
    if (data == nullptr) return V3_INVALID_ARG;
    // Comes before any use of stereo_, which the main thread may be resetting while the object is
    // inactive.
    if (!active_.load(std::memory_order_acquire)) return V3_NOT_INITIALIZED;
    const bool doubles = data->symbolic_sample_size == V3_SAMPLE_64;
    if (!doubles && data->symbolic_sample_size != V3_SAMPLE_32) return V3_INVALID_ARG;
    const std::int32_t frames = data->nframes;
    if (frames < 0) return V3_INVALID_ARG;
    // Buffers are required only when there are frames, since a block of zero frames may come
    // without buses.
    if (frames > 0 && (!holdsStereo(data->inputs, data->num_input_buses, doubles) ||
                       !holdsStereo(data->outputs, data->num_output_buses, doubles)))
        return V3_INVALID_ARG;

    // The host may leave any floating-point mode set; the core needs the default.
    DefaultFloatMode floatMode;
    // The null pointers of an empty block are never followed, because render touches its buffers
    // only inside the loop over frames.
    if (doubles)
        render(frames ? data->inputs[0].channel_buffers_64 : nullptr,
               frames ? data->outputs[0].channel_buffers_64 : nullptr, frames, data->input_params);
    else
        render(frames ? data->inputs[0].channel_buffers_32 : nullptr,
               frames ? data->outputs[0].channel_buffers_32 : nullptr, frames, data->input_params);
    // The outputs may still be null here when the block had no frames. Clearing the bits keeps a
    // silence mark left in the host's struct from hiding the rendered sound.
    if (data->outputs != nullptr)
        for (std::int32_t bus = 0; bus < data->num_output_buses; ++bus)
            data->outputs[bus].channel_silence_bitset = 0;
    return V3_OK;
}

}  // namespace pellucine::vst3
