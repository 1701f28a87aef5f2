// The VST3 processor and controller: any sequence of host calls with any
// arguments (activation, set-up, bus arrangements, blocks of any size and
// sample type with parameter points anywhere, states of any length, values
// and typed text), each buffer exactly the size the call gives. Whatever the
// calls, the saved state and the controller's values stay within 0..1.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "host/vst3_host.h"
#include "shell/parameters.h"
#include "vst3/class_ids.h"
#include "vst3/factory.h"

namespace {

using pellucine::fuzz::ExactBuffer;
using pellucine::host::Vst3MemoryStream;
using pellucine::host::Vst3ParameterChanges;
using pellucine::host::Vst3ParameterPoint;

constexpr std::int32_t kMaxFrames = 512;

// A VST3 object is a pointer to a pointer to its function table, and each table begins with the
// v3_funknown functions. Seen as that type, the table gives access to query_interface and unref.
template <typename T>
v3_funknown* unknownOf(T** object) {
    return static_cast<v3_funknown*>(static_cast<void*>(*object));
}

// The test is written as a negation so that NaN fails too: both comparisons are false for it, and
// the program aborts.
void checkInUnit(double value) {
    if (!(value >= 0.0 && value <= 1.0)) std::abort();
}

// One processor component and one controller, made separately and not connected to each other, so
// a state reaches each of them only through its own call. The object owns one reference to each of
// its three interfaces.
struct Instance {
    v3_component** component = nullptr;
    v3_audio_processor** processor = nullptr;
    v3_edit_controller** controller = nullptr;

    Instance() {
        v3_plugin_factory** factory = pellucine::vst3::pluginFactory();
        void* object = nullptr;
        v3_cpp_obj(factory)->create_instance(factory, pellucine::vst3::kProcessorClassId,
                                             v3_component_iid, &object);
        component = static_cast<v3_component**>(object);
        // The processor is a second interface of the component. The query adds a reference of its
        // own, which the destructor gives back separately.
        unknownOf(component)->query_interface(component, v3_audio_processor_iid, &object);
        processor = static_cast<v3_audio_processor**>(object);
        v3_cpp_obj(factory)->create_instance(factory, pellucine::vst3::kControllerClassId,
                                             v3_edit_controller_iid, &object);
        controller = static_cast<v3_edit_controller**>(object);
        // The null context means that the host offers no interfaces of its own.
        v3_cpp_obj_initialize(component, nullptr);
        v3_cpp_obj_initialize(controller, nullptr);
    }
    // Both objects are terminated while a reference still holds them; calling terminate after the
    // last unref would use a freed object.
    ~Instance() {
        v3_cpp_obj_terminate(controller);
        v3_cpp_obj_unref(controller);
        v3_cpp_obj_unref(processor);
        v3_cpp_obj_terminate(component);
        v3_cpp_obj_unref(component);
    }

    // The saved state always holds two values in 0..1.
    void checkState() {
        Vst3MemoryStream stream;
        // This must succeed in whatever condition the calls have left the component, active or
        // not.
        if (v3_cpp_obj(component)->get_state(component, stream.stream()) != V3_OK) std::abort();
        if (stream.bytes().size() != pellucine::shell::kStateSize) std::abort();
        checkInUnit(pellucine::shell::decodeStateValue(stream.bytes().data()));
        // The second value starts 4 bytes after the first.
        checkInUnit(pellucine::shell::decodeStateValue(stream.bytes().data() + 4));
    }
    void checkController() {
        for (v3_param_id id = 0; id < 2; ++id)
            checkInUnit(v3_cpp_obj(controller)->get_parameter_normalised(controller, id));
    }
};

// The points are not sorted, and ids and offsets may repeat, so the processor meets lists that a
// well-behaved host would not send.
std::vector<Vst3ParameterPoint> pointsFrom(FuzzedDataProvider& input) {
    std::vector<Vst3ParameterPoint> points(input.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (auto& point : points) {
        point.id = input.ConsumeIntegralInRange<v3_param_id>(0, 3);
        // Half of the offsets lie in or just around the largest block, from -2 to 514, where the
        // edge cases are; the others can be any 32-bit number.
        point.offset = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int32_t>(-2, kMaxFrames + 2)
                                           : input.ConsumeIntegral<std::int32_t>();
        point.value = input.ConsumeFloatingPoint<double>();
        // Half of the points get a value in 0..1 instead, so that ordinary automation is tried
        // along with values far out of range.
        if (input.ConsumeBool()) point.value = input.ConsumeProbability<double>();
    }
    return points;
}

template <typename Sample>
void processBlock(Instance& instance, FuzzedDataProvider& input, std::int32_t sampleSize) {
    const std::int32_t frames = input.ConsumeIntegralInRange<std::int32_t>(-1, kMaxFrames);
    // A negative count gives empty buffers, while the processor still sees the -1. The largest
    // block of doubles takes 512 * 8 = 4096 bytes per channel.
    const std::size_t bytes = sizeof(Sample) * static_cast<std::size_t>(frames > 0 ? frames : 0);
    const bool inPlace = input.ConsumeBool();
    ExactBuffer channels[4] = {ExactBuffer(bytes), ExactBuffer(bytes), ExactBuffer(bytes),
                               ExactBuffer(bytes)};
    for (int c = 0; c < 2; ++c) {
        // Raw bytes can form NaN or infinity, which is why the output is not checked for finite
        // samples here. If the input runs short, the rest of the channel stays zero.
        const auto noise = input.ConsumeBytes<unsigned char>(bytes);
        std::copy(noise.begin(), noise.end(), channels[c].data());
    }
    Sample* in[2] = {reinterpret_cast<Sample*>(channels[0].data()),
                     reinterpret_cast<Sample*>(channels[1].data())};
    Sample* out[2] = {inPlace ? in[0] : reinterpret_cast<Sample*>(channels[2].data()),
                      inPlace ? in[1] : reinterpret_cast<Sample*>(channels[3].data())};
    // A count other than 2 is narrowed below, because in[] has just two pointers: 7 becomes 1,
    // while 0 and -5 stay as they are.
    v3_audio_bus_buffers inputBus{input.ConsumeBool() ? 2 : input.ConsumeIntegral<std::int32_t>(), 0, {}};
    // All silence bits are set beforehand, so the check at the end can tell whether the processor
    // cleared them.
    v3_audio_bus_buffers outputBus{2, ~0ull, {}};
    // The buffers follow Sample and not sampleSize, which may be any number for doubles. If it
    // happens to ask for 32 bits, the double buffers are twice as large as needed.
    if constexpr (sizeof(Sample) == sizeof(double)) {
        inputBus.channel_buffers_64 = reinterpret_cast<double**>(in);
        outputBus.channel_buffers_64 = reinterpret_cast<double**>(out);
    } else {
        inputBus.channel_buffers_32 = reinterpret_cast<float**>(in);
        outputBus.channel_buffers_32 = reinterpret_cast<float**>(out);
    }
    // A stereo input bus only when the host says so; a bus of one channel is refused unread.
    if (inputBus.num_channels != 2 && inputBus.num_channels > 0) inputBus.num_channels = 1;

    Vst3ParameterChanges changes;
    changes.set(pointsFrom(input));
    // Fields not set below stay zero, so there are no output parameter changes, events or process
    // context.
    v3_process_data data{};
    data.symbolic_sample_size = sampleSize;
    data.nframes = frames;
    // With a count of 0 the bus pointer is still set, so the processor has to go by the count.
    data.num_input_buses = input.ConsumeIntegralInRange<std::int32_t>(0, 1);
    data.num_output_buses = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.input_params = input.ConsumeBool() ? changes.changes() : nullptr;
    const v3_result result = v3_cpp_obj(instance.processor)->process(instance.processor, &data);
    // A refused call or a block without frames may leave the bits alone. After a successful block
    // with frames they must all be zero.
    if (result == V3_OK && frames > 0 && outputBus.channel_silence_bitset != 0) std::abort();
}

// Makes one host call with arguments from the input. No order is enforced, so a block may come
// before set-up or activation; the caller checks the 0..1 rule after each call.
void processOne(Instance& instance, FuzzedDataProvider& input) {
    v3_component** component = instance.component;
    v3_audio_processor** processor = instance.processor;
    v3_edit_controller** controller = instance.controller;
    switch (input.ConsumeIntegralInRange<int>(0, 11)) {
    case 0:
        v3_cpp_obj(component)->set_active(component, input.ConsumeBool());
        break;
    case 1:
        processBlock<float>(instance, input, V3_SAMPLE_32);
        break;
    case 2:
        processBlock<double>(instance, input, input.ConsumeBool() ? V3_SAMPLE_64 : input.ConsumeIntegral<std::int32_t>());
        break;
    case 3: {
        // Lengths from 0 to 12 bytes include an empty state and ones cut off in the middle of a
        // value.
        Vst3MemoryStream stream(input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 12)));
        if (input.ConsumeBool())
            v3_cpp_obj(component)->set_state(component, stream.stream());
        else
            v3_cpp_obj(controller)->set_component_state(controller, stream.stream());
        break;
    }
    case 4:
        v3_cpp_obj(controller)->set_parameter_normalised(
            controller, input.ConsumeIntegralInRange<v3_param_id>(0, 3), input.ConsumeFloatingPoint<double>());
        break;
    case 5: {
        v3_str_128 text;
        v3_cpp_obj(controller)->get_parameter_string_for_value(
            controller, input.ConsumeIntegralInRange<v3_param_id>(0, 3), input.ConsumeFloatingPoint<double>(), text);
        break;
    }
    case 6: {
        std::vector<std::int16_t> typed;
        // Up to 140 units is more than the 128 of a v3_str_128. A drawn unit can itself be 0 and
        // end the text early.
        for (std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, 140); n > 0; --n)
            typed.push_back(input.ConsumeIntegral<std::int16_t>());
        // The call passes no length, so this zero is the only thing sure to end the text.
        typed.push_back(0);
        double value = 0.0;
        // The value is checked only on success, as a refusal need not set it.
        if (v3_cpp_obj(controller)->get_parameter_value_for_string(
                controller, input.ConsumeIntegralInRange<v3_param_id>(0, 3), typed.data(), &value) == V3_OK)
            checkInUnit(value);
        break;
    }
    case 7: {
        // Both arrays have two entries and the counts stay within 0..2, so the processor may read
        // as many as it is told.
        v3_speaker_arrangement ins[2] = {input.ConsumeIntegral<std::uint64_t>(), 3};
        v3_speaker_arrangement outs[2] = {input.ConsumeBool() ? 3 : input.ConsumeIntegral<std::uint64_t>(), 3};
        v3_cpp_obj(processor)->set_bus_arrangements(processor, ins, input.ConsumeIntegralInRange<std::int32_t>(0, 2),
                                                    outs, input.ConsumeIntegralInRange<std::int32_t>(0, 2));
        break;
    }
    case 8: {
        v3_bus_info info;
        // The same three numbers go to both component calls, so asking about a bus and switching
        // it meet the same edge cases, -1 among them.
        const auto media = input.ConsumeIntegralInRange<std::int32_t>(-1, 2);
        const auto direction = input.ConsumeIntegralInRange<std::int32_t>(-1, 2);
        const auto index = input.ConsumeIntegralInRange<std::int32_t>(-1, 2);
        v3_cpp_obj(component)->get_bus_info(component, media, direction, index, &info);
        v3_cpp_obj(component)->activate_bus(component, media, direction, index, input.ConsumeBool());
        v3_speaker_arrangement arrangement;
        v3_cpp_obj(processor)->get_bus_arrangement(processor, direction, index, &arrangement);
        break;
    }
    case 9: {
        // Braces evaluate their draws from left to right, so the fields take their input in a
        // fixed order. The block length set here is not applied to later blocks, which may be
        // longer.
        v3_process_setup setup{input.ConsumeIntegral<std::int32_t>(), input.ConsumeIntegralInRange<std::int32_t>(-1, 2),
                               input.ConsumeIntegral<std::int32_t>(), input.ConsumeFloatingPoint<double>()};
        v3_cpp_obj(processor)->setup_processing(processor, &setup);
        v3_cpp_obj(processor)->set_processing(processor, input.ConsumeBool());
        break;
    }
    case 10: {
        v3_tuid iid{};
        // Fewer than 16 bytes may come at the end of the input; the zeroed iid then keeps zeros in
        // its tail.
        const auto bytes = input.ConsumeBytes<std::uint8_t>(16);
        std::copy(bytes.begin(), bytes.end(), iid);
        void* found = nullptr;
        auto** unknown = reinterpret_cast<v3_funknown**>(input.ConsumeBool() ? static_cast<void*>(component)
                                                                              : static_cast<void*>(controller));
        // A successful query hands over a reference, which must be released at once or the object
        // would outlive the Instance.
        if ((*unknown)->query_interface(unknown, input.ConsumeBool() ? iid : v3_funknown_iid, &found) == V3_OK)
            static_cast<v3_funknown*>(*static_cast<void**>(found))->unref(found);
        break;
    }
    case 11:
        // Terminate is followed by initialize on the same object, so the terminate in the
        // destructor still has an initialize to match.
        if (input.ConsumeBool()) {
            v3_cpp_obj_terminate(component);
            v3_cpp_obj_initialize(component, nullptr);
        } else {
            v3_cpp_obj_terminate(controller);
            v3_cpp_obj_initialize(controller, nullptr);
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Seeding from the input makes std::rand() give the same numbers when the same input is run
    // again.
    std::srand(input.ConsumeIntegral<unsigned>());
    Instance instance;
    // Both checks follow every single call, so a broken value is caught right after the call that
    // caused it.
    while (input.remaining_bytes() > 0) {
        processOne(instance, input);
        instance.checkState();
        instance.checkController();
    }
    return 0;
}
