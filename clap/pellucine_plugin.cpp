#include "pellucine_plugin.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-features.h"
#include "core/float_mode.h"
#include "core/stereo_dust.h"
#include "shell/identity.h"
#include "shell/parameters.h"
#include "tail_extension.h"

namespace pellucine::clap {
namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_FILTER,
                           CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT,      identity::kClapId,      identity::kName,
    identity::kVendor,      "",                     "",
    "",                     identity::kVersion,     identity::kDescription,
    kFeatures,
};

// One instance. Parameter values are stored by the audio thread (events) and
// the main thread (state), and read by both, hence the atomics.
struct Plugin {
    clap_plugin_t clap{};
    const clap_host_t* host = nullptr;
    // The host's params extension, asked for in init; null when it has none.
    const clap_host_params_t* hostParams = nullptr;
    std::atomic<float> values[shell::kNumParameters];
    StereoDust stereo{};
    bool active = false;
    std::uint32_t maxFrames = 0;

    std::atomic<float>* value(clap_id id) {
        return shell::findParameter(static_cast<int>(id)) ? &values[id] : nullptr;
    }
};

Plugin* from(const clap_plugin_t* plugin) {
    return plugin ? static_cast<Plugin*>(plugin->plugin_data) : nullptr;
}

// A parameter-value event for one of our parameters, or null for any other event.
const clap_event_param_value_t* asParameterChange(Plugin& self, const clap_event_header_t* event) {
    if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID ||
        event->type != CLAP_EVENT_PARAM_VALUE || event->size < sizeof(clap_event_param_value_t))
        return nullptr;
    const auto* change = reinterpret_cast<const clap_event_param_value_t*>(event);
    return self.value(change->param_id) ? change : nullptr;
}

// A double as float32, infinite beyond float's range rather than undefined.
float narrow(double value) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (std::abs(value) > kLargest) return static_cast<float>(std::copysign(INFINITY, value));
    return static_cast<float>(value);
}

// Values arrive as doubles and are kept as the float32 the other formats use:
// clamped into 0..1, and a NaN leaves the value as it was.
void apply(Plugin& self, const clap_event_param_value_t& change) {
    std::atomic<float>& value = *self.value(change.param_id);
    value.store(shell::acceptValue(value.load(kRelaxed), change.value), kRelaxed);
}

// An event list with its functions, or nothing to read.
bool readable(const clap_input_events_t* events) {
    return events != nullptr && events->size != nullptr && events->get != nullptr;
}

// The host's buffers of one process call, once checked.
template <typename Sample>
struct StereoBuffers {
    Sample* const* inputs;
    Sample* const* outputs;
};

template <typename Sample>
Sample** channelsOf(const clap_audio_buffer_t& buffer);
template <>
float** channelsOf<float>(const clap_audio_buffer_t& buffer) { return buffer.data32; }
template <>
double** channelsOf<double>(const clap_audio_buffer_t& buffer) { return buffer.data64; }

// Both ports give this sample size, two channels each, and every channel a buffer.
template <typename Sample>
bool holdsStereo(const clap_process_t& process) {
    const clap_audio_buffer_t* ports[] = {process.audio_inputs, process.audio_outputs};
    for (const clap_audio_buffer_t* port : ports) {
        Sample* const* channels = channelsOf<Sample>(*port);
        if (port->channel_count != 2 || channels == nullptr || channels[0] == nullptr ||
            channels[1] == nullptr)
            return false;
    }
    return true;
}

// Renders frames [from, to) with the values as they stand.
template <typename Sample>
void render(Plugin& self, StereoBuffers<Sample> buffers, std::uint32_t from, std::uint32_t to) {
    if (to <= from) return;
    const Sample* inputs[2] = {buffers.inputs[0] + from, buffers.inputs[1] + from};
    Sample* outputs[2] = {buffers.outputs[0] + from, buffers.outputs[1] + from};
    processStereoBlock(self.stereo, inputs, outputs, static_cast<std::int32_t>(to - from),
                       self.values[shell::kParamDust].load(kRelaxed),
                       self.values[shell::kParamDryWet].load(kRelaxed));
}

// Splits the block at each parameter change, so that a value takes effect at
// exactly its frame. An event out of order, or beyond the block, takes effect
// where processing stands.
template <typename Sample>
void renderWithEvents(Plugin& self, const clap_process_t& process) {
    const StereoBuffers<Sample> buffers{channelsOf<Sample>(process.audio_inputs[0]),
                                        channelsOf<Sample>(process.audio_outputs[0])};
    const clap_input_events_t* events = process.in_events;
    const std::uint32_t frames = process.frames_count;
    const std::uint32_t count = events->size(events);
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_event_param_value_t* change = asParameterChange(self, events->get(events, i));
        if (change == nullptr) continue;
        const std::uint32_t at = std::clamp(change->header.time, done, frames);
        render(self, buffers, done, at);
        done = at;
        apply(self, *change);
    }
    render(self, buffers, done, frames);
}

// ---- clap_plugin_t ----

// [main-thread]
bool init(const clap_plugin_t* plugin) {
    Plugin* self = from(plugin);
    if (self == nullptr) return false;
    if (self->host->get_extension != nullptr)
        self->hostParams = static_cast<const clap_host_params_t*>(
            self->host->get_extension(self->host, CLAP_EXT_PARAMS));
    return true;
}

// [main-thread & !active]
void destroy(const clap_plugin_t* plugin) { delete from(plugin); }

// Nothing is allocated or drawn here: the channels were seeded at creation.
// [main-thread & !active_state]
bool activate(const clap_plugin_t* plugin, double, std::uint32_t, std::uint32_t maxFrames) {
    Plugin* self = from(plugin);
    if (self == nullptr || self->active) return false;
    self->active = true;
    self->maxFrames = maxFrames;
    return true;
}

// [main-thread & active_state]
void deactivate(const clap_plugin_t* plugin) {
    if (Plugin* self = from(plugin)) self->active = false;
}

// [audio-thread & active_state & !processing_state]
bool startProcessing(const clap_plugin_t* plugin) {
    const Plugin* self = from(plugin);
    return self != nullptr && self->active;
}

// [audio-thread & active_state & processing_state]
void stopProcessing(const clap_plugin_t*) {}

// Fresh seeds for both channels, left then right; the values stay.
// [audio-thread & active_state]
void reset(const clap_plugin_t* plugin) {
    if (Plugin* self = from(plugin)) resetStereoDust(self->stereo);
}

// Refuses, and changes nothing, unless activated and given one stereo input
// and one stereo output of the same sample size, an event list and no more
// frames than activation allowed. Ports that both carry 64-bit buffers take
// the double path, else both must carry 32-bit ones. Parameter changes are
// applied at their frame.
// [audio-thread & active_state & processing_state]
clap_process_status processBlock(const clap_plugin_t* plugin, const clap_process_t* process) {
    Plugin* self = from(plugin);
    if (self == nullptr || !self->active || process == nullptr) return CLAP_PROCESS_ERROR;
    if (process->audio_inputs_count != 1 || process->audio_outputs_count != 1 ||
        process->audio_inputs == nullptr || process->audio_outputs == nullptr ||
        !readable(process->in_events) || process->frames_count > self->maxFrames)
        return CLAP_PROCESS_ERROR;
    // The host's floating-point mode must not change our bits.
    DefaultFloatMode floatMode;
    if (holdsStereo<double>(*process))
        renderWithEvents<double>(*self, *process);
    else if (holdsStereo<float>(*process))
        renderWithEvents<float>(*self, *process);
    else
        return CLAP_PROCESS_ERROR;
    process->audio_outputs[0].constant_mask = 0;
    return CLAP_PROCESS_CONTINUE;
}

// [main-thread]
void onMainThread(const clap_plugin_t*) {}

// ---- clap.audio-ports: one stereo input and one stereo output, each the other's in-place pair ----

// [main-thread]
std::uint32_t audioPortCount(const clap_plugin_t* plugin, bool) { return from(plugin) ? 1 : 0; }

// [main-thread]
bool audioPortInfo(const clap_plugin_t* plugin, std::uint32_t index, bool, clap_audio_port_info_t* info) {
    if (from(plugin) == nullptr || index != 0 || info == nullptr) return false;
    *info = {};
    info->id = 0;
    std::strcpy(info->name, "main");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = 0;
    return true;
}

const clap_plugin_audio_ports_t kAudioPorts = {audioPortCount, audioPortInfo};

// ---- clap.params: the shared parameter table, ids equal to indexes ----

// [main-thread]
std::uint32_t parameterCount(const clap_plugin_t* plugin) {
    return from(plugin) ? shell::kNumParameters : 0;
}

// [main-thread]
bool parameterInfo(const clap_plugin_t* plugin, std::uint32_t index, clap_param_info_t* info) {
    const shell::ParameterInfo* parameter =
        index < shell::kNumParameters ? &shell::kParameters[index] : nullptr;
    if (from(plugin) == nullptr || parameter == nullptr || info == nullptr) return false;
    *info = {};
    info->id = static_cast<clap_id>(parameter->id);
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    info->cookie = nullptr;
    std::strcpy(info->name, parameter->name);
    info->min_value = parameter->minimum;
    info->max_value = parameter->maximum;
    info->default_value = parameter->defaultValue;
    return true;
}

// [main-thread]
bool parameterValue(const clap_plugin_t* plugin, clap_id id, double* value) {
    Plugin* self = from(plugin);
    std::atomic<float>* stored = self ? self->value(id) : nullptr;
    if (stored == nullptr || value == nullptr) return false;
    *value = stored->load(kRelaxed);
    return true;
}

// The display text of the other formats, cut to the host's buffer.
// [main-thread]
bool valueToText(const clap_plugin_t* plugin, clap_id id, double value, char* display,
                 std::uint32_t size) {
    Plugin* self = from(plugin);
    if (self == nullptr || self->value(id) == nullptr || display == nullptr || size == 0) return false;
    char text[shell::kDisplayLength + 1];
    shell::writeDisplayText(narrow(value), text);
    const std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(display, text, length);
    display[length] = '\0';
    return true;
}

// A typed number as the value whose display it is: the smallest float at or
// above it, clamped into the parameter's range. Text that is no number, and
// a NaN, are no value.
// [main-thread]
bool textToValue(const clap_plugin_t* plugin, clap_id id, const char* display, double* value) {
    Plugin* self = from(plugin);
    if (self == nullptr || self->value(id) == nullptr || display == nullptr || value == nullptr)
        return false;
    const auto typed = shell::valueOfTypedText(display);
    if (!typed) return false;
    *value = *typed;
    return true;
}

// Parameter changes without audio.
// [active ? audio-thread : main-thread]
void flush(const clap_plugin_t* plugin, const clap_input_events_t* events, const clap_output_events_t*) {
    Plugin* self = from(plugin);
    if (self == nullptr || !readable(events)) return;
    DefaultFloatMode floatMode;  // the narrowing to float32 rounds as in process
    const std::uint32_t count = events->size(events);
    for (std::uint32_t i = 0; i < count; ++i)
        if (const auto* change = asParameterChange(*self, events->get(events, i))) apply(*self, *change);
}

const clap_plugin_params_t kParams = {parameterCount, parameterInfo,  parameterValue,
                                      valueToText,    textToValue,    flush};

// ---- clap.state: the 8 bytes every format saves ----

// A stream may take fewer bytes per call than offered.
// [main-thread]
bool saveState(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    Plugin* self = from(plugin);
    if (self == nullptr || stream == nullptr || stream->write == nullptr) return false;
    unsigned char bytes[shell::kStateSize];
    shell::encodeState({self->values[shell::kParamDust].load(kRelaxed),
                        self->values[shell::kParamDryWet].load(kRelaxed)},
                       bytes);
    std::size_t written = 0;
    while (written < sizeof bytes) {
        const std::int64_t step = stream->write(stream, bytes + written, sizeof bytes - written);
        if (step <= 0 || static_cast<std::uint64_t>(step) > sizeof bytes - written) return false;
        written += static_cast<std::size_t>(step);
    }
    return true;
}

// Exactly the 8 bytes, or the load fails and nothing changes. A stream may
// give fewer bytes per call than asked, so read until it ends. When a value
// changed, the host is asked to read the values again, as after a preset.
// [main-thread]
bool loadState(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    Plugin* self = from(plugin);
    if (self == nullptr || stream == nullptr || stream->read == nullptr) return false;
    unsigned char bytes[shell::kStateSize + 1];  // one more, to see a longer state
    std::size_t received = 0;
    while (received < sizeof bytes) {
        const std::int64_t step = stream->read(stream, bytes + received, sizeof bytes - received);
        if (step < 0 || static_cast<std::uint64_t>(step) > sizeof bytes - received) return false;
        if (step == 0) break;
        received += static_cast<std::size_t>(step);
    }
    if (received != shell::kStateSize) return false;
    std::atomic<float>& dust = self->values[shell::kParamDust];
    std::atomic<float>& dryWet = self->values[shell::kParamDryWet];
    const shell::StateValues before{dust.load(kRelaxed), dryWet.load(kRelaxed)};
    const shell::StateValues loaded = shell::decodeState(bytes, before);
    dust.store(loaded.dust, kRelaxed);
    dryWet.store(loaded.dryWet, kRelaxed);
    const auto same = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    const bool changed = !same(loaded.dust, before.dust) || !same(loaded.dryWet, before.dryWet);
    if (changed && self->hostParams != nullptr && self->hostParams->rescan != nullptr)
        self->hostParams->rescan(self->host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

const clap_plugin_state_t kState = {saveState, loadState};

// ---- clap.latency and clap.tail: none ----

// [main-thread]
std::uint32_t noLatency(const clap_plugin_t*) { return 0; }
// [main-thread, audio-thread]
std::uint32_t noTail(const clap_plugin_t*) { return 0; }

const clap_plugin_latency_t kLatency = {noLatency};
const clap_plugin_tail_t kTail = {noTail};

// [thread-safe]
const void* extension(const clap_plugin_t* plugin, const char* id) {
    if (from(plugin) == nullptr || id == nullptr) return nullptr;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &kTail;
    return nullptr;
}

}  // namespace

const clap_plugin_descriptor_t& pellucineDescriptor() { return kDescriptor; }

const clap_plugin_t* createPellucine(const clap_host_t* host) {
    auto* self = new (std::nothrow) Plugin;
    if (self == nullptr) return nullptr;
    self->host = host;
    for (const shell::ParameterInfo& parameter : shell::kParameters)
        self->values[parameter.id].store(parameter.defaultValue, kRelaxed);
    resetStereoDust(self->stereo);
    self->clap = {&kDescriptor, self,          init,    destroy, activate,  deactivate,
                  startProcessing, stopProcessing, reset, processBlock, extension, onMainThread};
    return &self->clap;
}

}  // namespace pellucine::clap
