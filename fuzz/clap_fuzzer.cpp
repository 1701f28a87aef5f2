// The CLAP plug-in's whole surface through clap_entry: any sequence of
// lifecycle calls, blocks of any size and layout with events of any kind,
// size and time, flushes, states of any size through streams of any step,
// parameter queries and texts. Every host buffer and event is exactly as large
// as it claims, so AddressSanitizer sees any read past its end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "fuzz_support.h"

namespace {

using pellucine::fuzz::ExactBuffer;

// Takes one plug-in instance from clap_entry through at most 64 steps chosen by the input, and
// aborts when an answer breaks the rules kept here. LLVMFuzzerTestOneInput remembers whether the
// plug-in is active and for what block size, and processOnce uses both to tell which calls must be
// refused. Events and Stream are the host's side of the callbacks: the ctx pointer in a CLAP
// struct leads their static functions back to the object that holds the data. checkValues follows
// each step, so a bad parameter value shows up right after the call that caused it.
constexpr std::uint32_t kLargestBlock = 1024;

const void* noExtension(const clap_host_t*, const char*) { return nullptr; }
void noRequest(const clap_host_t*) {}
const clap_host_t kHost = {CLAP_VERSION_INIT, nullptr, "fuzz", "", "", "1",
                           noExtension, noRequest, noRequest, noRequest};

// An input list over events that the fuzzer built, each in its own buffer.
struct Events {
    std::vector<ExactBuffer> buffers;
    static std::uint32_t size(const clap_input_events_t* list) {
        return static_cast<std::uint32_t>(static_cast<const Events*>(list->ctx)->buffers.size());
    }
    static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t index) {
        auto& self = *static_cast<Events*>(list->ctx);
        if (index >= self.buffers.size()) std::abort();  // the plug-in asks only for what size() gave
        return reinterpret_cast<const clap_event_header_t*>(self.buffers[index].data());
    }
    // ctx holds this object's own address, so an Events must stay where it was built while the
    // list is in use.
    clap_input_events_t list{this, size, get};
};

// Mostly parameter changes, for our ids and others, now and then any event;
// the header's size is always the size of the buffer that holds it.
void fillEvents(Events& events, FuzzedDataProvider& input, std::uint32_t frames) {
    const int count = input.ConsumeIntegralInRange<int>(0, 8);
    events.buffers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        clap_event_param_value_t change{};
        const bool wellFormed = input.ConsumeProbability<float>() < 0.8f;
        // A malformed event can be as short as its bare header, with param_id and value cut off,
        // or up to 16 bytes longer than a parameter change.
        const std::size_t size =
            wellFormed ? sizeof change
                       : input.ConsumeIntegralInRange<std::size_t>(sizeof(clap_event_header_t),
                                                                   sizeof change + 16);
        change.header.size = static_cast<std::uint32_t>(size);
        change.header.time = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(0, frames)
                                                 : input.ConsumeIntegral<std::uint32_t>();
        change.header.space_id = wellFormed ? CLAP_CORE_EVENT_SPACE_ID : input.ConsumeIntegral<std::uint16_t>();
        change.header.type = wellFormed ? CLAP_EVENT_PARAM_VALUE : input.ConsumeIntegral<std::uint16_t>();
        change.param_id = input.ConsumeBool() ? input.ConsumeIntegralInRange<clap_id>(0, 2)
                                              : input.ConsumeIntegral<clap_id>();
        // Finite, but drawn from the whole range of double, so it often lies far outside 0..1;
        // checkValues then shows whether the plug-in kept its own value in range.
        change.value = input.ConsumeFloatingPoint<double>();
        ExactBuffer buffer(size);
        std::memcpy(buffer.data(), &change, std::min(size, sizeof change));
        events.buffers.push_back(std::move(buffer));
    }
}

// Every value the plug-in reports lies in 0..1.
void checkValues(const clap_plugin_t* plugin, const clap_plugin_params_t& params) {
    for (clap_id id = 0; id < 2; ++id) {
        // Starting at -1 catches a get_value that returns true without writing. The negated range
        // test also catches NaN, for which both comparisons are false.
        double value = -1.0;
        if (!params.get_value(plugin, id, &value) || !(value >= 0.0 && value <= 1.0)) std::abort();
    }
}

// Has three channels because processOnce may claim up to three, so each claimed channel has real
// memory behind it. The samples repeat 0, 0.25 and so on up to 1.5.
template <typename Sample>
struct Channels {
    explicit Channels(std::uint32_t frames) {
        for (auto& channel : samples) {
            channel.reset(new Sample[frames ? frames : 1]);
            for (std::uint32_t i = 0; i < frames; ++i) channel[i] = Sample(0.25) * Sample(i % 7);
        }
        for (int c = 0; c < 3; ++c) pointers[c] = samples[c].get();
    }
    std::unique_ptr<Sample[]> samples[3];
    Sample* pointers[3];
};

// One process call with a layout built from the input; a call that succeeds
// must leave finite output.
void processOnce(const clap_plugin_t* plugin, FuzzedDataProvider& input, bool active,
                 std::uint32_t maxFrames) {
    const std::uint32_t frames = input.ConsumeIntegralInRange<std::uint32_t>(0, kLargestBlock);
    Channels<float> in32(frames), out32(frames);
    Channels<double> in64(frames), out64(frames);
    const bool wide = input.ConsumeBool();
    const bool inPlace = input.ConsumeBool();
    clap_audio_buffer_t inputs{};
    clap_audio_buffer_t outputs{};
    inputs.channel_count = input.ConsumeProbability<float>() < 0.9f ? 2 : input.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    outputs.channel_count = input.ConsumeProbability<float>() < 0.9f ? 2 : input.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    if (wide) {
        inputs.data64 = in64.pointers;
        outputs.data64 = inPlace ? in64.pointers : out64.pointers;
    } else {
        inputs.data32 = in32.pointers;
        outputs.data32 = inPlace ? in32.pointers : out32.pointers;
    }
    // In a 64-bit block this leaves data32 and data64 both set; in a 32-bit one it only makes the
    // block in place. Once the input is used up ConsumeProbability gives 0, so this and the three
    // rare cases below all apply.
    if (input.ConsumeProbability<float>() < 0.05f) outputs.data32 = in32.pointers;  // both sizes on one port
    if (input.ConsumeProbability<float>() < 0.05f) inputs.data64 = nullptr, inputs.data32 = nullptr;
    Events events;
    fillEvents(events, input, frames);
    clap_process_t call{-1, frames, nullptr, &inputs, &outputs, 1, 1, &events.list, nullptr};
    if (input.ConsumeProbability<float>() < 0.05f) call.audio_inputs_count = 0;
    if (input.ConsumeProbability<float>() < 0.05f) call.in_events = nullptr;

    const clap_process_status status = plugin->process(plugin, &call);
    // Only these two cases must be refused, though other calls may be, since their layout can be
    // malformed. After activation for 256 frames, a block of 257 has to return CLAP_PROCESS_ERROR.
    const bool expectRefusal = !active || frames > maxFrames;
    if (expectRefusal && status != CLAP_PROCESS_ERROR) std::abort();
    if (status == CLAP_PROCESS_ERROR) return;
    if (status != CLAP_PROCESS_CONTINUE || outputs.constant_mask != 0) std::abort();
    // Reads two channels whatever channel_count says, which stays within the three that Channels
    // holds. Where both sample sizes are set, the 64-bit data is the one checked.
    for (int c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double sample = outputs.data64 ? outputs.data64[c][i] : outputs.data32[c][i];
            if (!std::isfinite(sample)) std::abort();
        }
}

// A state of any size, read through a stream of any step.
struct Stream {
    // Reading uses up bytes and left, writing appends to written, and step caps each call in both
    // directions.
    const std::uint8_t* bytes;
    std::size_t left;
    std::size_t step;
    std::vector<std::uint8_t> written;
    // Short reads make the plug-in loop: with step 3 an 8-byte state arrives as 3, 3 and 2 bytes,
    // and a further read returns 0 for the end.
    static std::int64_t read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
        auto& self = *static_cast<Stream*>(stream->ctx);
        const std::size_t n = std::min<std::uint64_t>({size, self.step, self.left});
        std::memcpy(buffer, self.bytes, n);
        self.bytes += n;
        self.left -= n;
        return static_cast<std::int64_t>(n);
    }
    static std::int64_t write(const clap_ostream_t* stream, const void* buffer, std::uint64_t size) {
        auto& self = *static_cast<Stream*>(stream->ctx);
        const std::size_t n = std::min<std::uint64_t>(size, self.step);
        const auto* from = static_cast<const std::uint8_t*>(buffer);
        self.written.insert(self.written.end(), from, from + n);
        return static_cast<std::int64_t>(n);
    }
};

// Either saves or loads. A save must give exactly 8 bytes however small the step, a load must
// succeed for exactly 8 bytes and no other size, and a refused load must leave both parameters as
// they were.
void stateOnce(const clap_plugin_t* plugin, const clap_plugin_state_t& state,
               const clap_plugin_params_t& params, FuzzedDataProvider& input) {
    // At least 1, because a read that returns 0 means the end of the stream.
    const std::size_t step = input.ConsumeIntegralInRange<std::size_t>(1, 16);
    if (input.ConsumeBool()) {
        Stream sink{nullptr, 0, step, {}};
        const clap_ostream_t stream{&sink, Stream::write};
        if (!state.save(plugin, &stream) || sink.written.size() != 8) std::abort();
        return;
    }
    double before[2];
    for (clap_id id = 0; id < 2; ++id) params.get_value(plugin, id, &before[id]);
    const std::string bytes = input.ConsumeRandomLengthString(16);
    ExactBuffer exact(bytes.size(), bytes.data());
    Stream source{exact.data(), exact.size(), step, {}};
    const clap_istream_t stream{&source, Stream::read};
    const bool loaded = state.load(plugin, &stream);
    if (loaded != (bytes.size() == 8)) std::abort();
    if (!loaded)
        for (clap_id id = 0; id < 2; ++id) {
            double after = 0.0;
            params.get_value(plugin, id, &after);
            // Comparing bits is stricter than ==, as it also tells 0.0 from -0.0.
            if (std::memcmp(&after, &before[id], sizeof after) != 0) std::abort();
        }
}

// Ids and indexes may run past the two parameters. Text and values are checked only when the
// plug-in reports success.
void queryOnce(const clap_plugin_t* plugin, const clap_plugin_params_t& params, FuzzedDataProvider& input) {
    const clap_id id = input.ConsumeBool() ? input.ConsumeIntegralInRange<clap_id>(0, 2)
                                           : input.ConsumeIntegral<clap_id>();
    clap_param_info_t info;
    params.get_info(plugin, input.ConsumeIntegralInRange<std::uint32_t>(0, 3), &info);
    const auto size = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    ExactBuffer display(size);
    const bool shown = params.value_to_text(plugin, id, input.ConsumeFloatingPoint<double>(),
                                            reinterpret_cast<char*>(display.data()), size);
    // Text reported as shown must end inside the buffer. With size 0 memchr finds nothing, so
    // success there aborts too.
    if (shown && std::memchr(display.data(), '\0', size) == nullptr) std::abort();
    const std::string text = input.ConsumeRandomLengthString(32);
    // The extra byte is the terminator from c_str(), so the buffer ends right after it. A zero
    // byte inside the input ends the text sooner.
    ExactBuffer terminated(text.size() + 1, text.c_str());
    double value = 0.0;
    if (params.text_to_value(plugin, id, reinterpret_cast<const char*>(terminated.data()), &value) &&
        !(value >= 0.0 && value <= 1.0))
        std::abort();
    const std::string extension = input.ConsumeRandomLengthString(24);
    plugin->get_extension(plugin, extension.c_str());
}

}  // namespace

// Setup follows the order CLAP sets: entry init, factory, creation, plug-in init, then extensions.
// The step limit bounds the time one input can take.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (!clap_entry.init("/fuzz/Pellucine.clap")) std::abort();
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_t* plugin = factory->create_plugin(factory, &kHost, "marrowlark.pellucine");
    if (plugin == nullptr || !plugin->init(plugin)) std::abort();
    const auto& params = *static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    const auto& state = *static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    bool active = false;
    std::uint32_t maxFrames = 0;

    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            const auto largest = input.ConsumeIntegralInRange<std::uint32_t>(1, kLargestBlock);
            // Only an inactive plug-in takes an activation.
            if (plugin->activate(plugin, 48000.0, 1, largest) == active) std::abort();
            // A refused activation must not move the limit: after 256 and then a refused 1024, a
            // block of 512 is still too large.
            if (!active) maxFrames = largest;
            active = true;
            break;
        }
        case 1:
            plugin->deactivate(plugin);
            active = false;
            break;
        case 2:
            // Starting must succeed exactly when the plug-in is active. It is stopped at once, so
            // later steps do not inherit a started state.
            if (plugin->start_processing(plugin) != active) std::abort();
            plugin->stop_processing(plugin);
            break;
        case 3:
            plugin->reset(plugin);
            break;
        case 4: {
            Events events;
            // A flush belongs to no block, so frames is 0 and the times drawn from the bounded
            // range are 0 as well.
            fillEvents(events, input, 0);
            params.flush(plugin, &events.list, nullptr);
            break;
        }
        case 5:
            stateOnce(plugin, state, params, input);
            break;
        case 6:
            queryOnce(plugin, params, input);
            break;
        default:
            processOnce(plugin, input, active, maxFrames);
            break;
        }
        checkValues(plugin, params);
    }
    // CLAP wants a plug-in deactivated before it is destroyed, and the input may end while it is
    // active.
    if (active) plugin->deactivate(plugin);
    plugin->destroy(plugin);
    clap_entry.deinit();
    return 0;
}
