// Wrong calls get a result code, change nothing and crash nothing.
#include "core/stereo_dust.h"
#include "vst3_binary.h"

namespace pellucine::testing {
namespace {

constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;
// Mono has a speaker bit of its own; it is not the left half of kStereo.
constexpr v3_speaker_arrangement kMono = V3_SPEAKER_M;

TEST(Vst3Refusals, BusArrangementsOtherThanStereoToStereo) {
    auto plugin = openVst3();
    v3_audio_processor** processor = plugin->processor();
    // The length of each list becomes the bus count, so {kStereo, kStereo} offers two buses and {}
    // none. The vectors are taken by value because the call wants pointers to non-const data.
    const auto arrange = [&](std::vector<v3_speaker_arrangement> in,
                             std::vector<v3_speaker_arrangement> out) {
        return v3_cpp_obj(processor)->set_bus_arrangements(processor, in.data(), std::int32_t(in.size()),
                                                           out.data(), std::int32_t(out.size()));
    };
    EXPECT_EQ(arrange({kStereo}, {kStereo}), kOk);
    EXPECT_EQ(arrange({kMono}, {kMono}), kFalse);
    EXPECT_EQ(arrange({kStereo}, {kMono}), kFalse);
    EXPECT_EQ(arrange({kMono}, {kStereo}), kFalse);
    // Three speakers on the one bus: containing stereo is not enough, the arrangement has to equal
    // it.
    EXPECT_EQ(arrange({kStereo | V3_SPEAKER_C}, {kStereo}), kFalse);
    EXPECT_EQ(arrange({kStereo, kStereo}, {kStereo}), kFalse);
    // Zero buses is a well-formed offer that gets kFalse. Null lists with a count of 1, further
    // down, are a malformed call and get kInvalidArg.
    EXPECT_EQ(arrange({}, {kStereo}), kFalse);
    EXPECT_EQ(arrange({}, {}), kFalse);
    EXPECT_EQ(v3_cpp_obj(processor)->set_bus_arrangements(processor, nullptr, 1, nullptr, 1),
              kInvalidArg);
    // Comes last because an active plugin refuses even the arrangement it accepted at the top.
    ASSERT_EQ(plugin->setActive(true), kOk);
    EXPECT_EQ(arrange({kStereo}, {kStereo}), kFalse);  // not while active
}

TEST(Vst3Refusals, BusesThatDoNotExist) {
    auto plugin = openVst3();
    v3_component** component = plugin->component();
    v3_audio_processor** processor = plugin->processor();
    // The rows try an audio index past the only bus, a negative index, an event bus, a direction
    // that is neither input nor output, and an unknown media type.
    const struct {
        std::int32_t mediaType, direction, index;
    } table[] = {{V3_AUDIO, V3_INPUT, 1}, {V3_AUDIO, V3_OUTPUT, -1}, {V3_EVENT, V3_INPUT, 0},
                 {V3_AUDIO, 2, 0},        {7, V3_OUTPUT, 0}};
    for (const auto& row : table) {
        v3_bus_info info{};
        EXPECT_EQ(v3_cpp_obj(component)->get_bus_info(component, row.mediaType, row.direction,
                                                      row.index, &info),
                  kInvalidArg);
        EXPECT_EQ(v3_cpp_obj(component)->activate_bus(component, row.mediaType, row.direction,
                                                      row.index, true),
                  kInvalidArg);
    }
    // This call returns a count and not a result code, so an unknown media type is answered with
    // 0.
    EXPECT_EQ(v3_cpp_obj(component)->get_bus_count(component, 7, V3_INPUT), 0);
    // The bus exists this time, so only the null output pointer can be at fault.
    EXPECT_EQ(v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, V3_INPUT, 0, nullptr),
              kInvalidArg);
    v3_speaker_arrangement arrangement = 0;
    EXPECT_EQ(v3_cpp_obj(processor)->get_bus_arrangement(processor, V3_INPUT, 1, &arrangement),
              kInvalidArg);
    EXPECT_EQ(v3_cpp_obj(processor)->get_bus_arrangement(processor, 2, 0, &arrangement),
              kInvalidArg);
    EXPECT_EQ(v3_cpp_obj(processor)->get_bus_arrangement(processor, V3_OUTPUT, 0, nullptr),
              kInvalidArg);
}

TEST(Vst3Refusals, SetUpsAndSampleSizes) {
    auto plugin = openVst3();
    v3_audio_processor** processor = plugin->processor();
    // The question about an unknown sample size is answered with kFalse. Setting up with that same
    // size, below, is an error and gets kInvalidArg.
    EXPECT_EQ(v3_cpp_obj(processor)->can_process_sample_size(processor, 2), kFalse);
    EXPECT_EQ(plugin->setupProcessing(44100.0, 512, false), kOk);
    EXPECT_EQ(plugin->setupProcessing(0.0, 512, false), kInvalidArg);
    EXPECT_EQ(plugin->setupProcessing(-44100.0, 512, true), kInvalidArg);
    EXPECT_EQ(plugin->setupProcessing(44100.0, -1, true), kInvalidArg);
    // Filled by hand because setupProcessing() takes a bool for the sample size and cannot express
    // the value 2. The other fields are valid, so the size alone causes the refusal.
    v3_process_setup setup{V3_REALTIME, 2, 512, 44100.0};
    EXPECT_EQ(v3_cpp_obj(processor)->setup_processing(processor, &setup), kInvalidArg);
    EXPECT_EQ(v3_cpp_obj(processor)->setup_processing(processor, nullptr), kInvalidArg);
}

// Creates both objects straight from the factory, because those from openVst3() are already
// initialized and could not show what happens before that.
TEST(Vst3Refusals, LifecycleOutOfOrder) {
    auto module = vst3Module();
    v3_plugin_factory** factory = module->factory();
    const auto classes = module->classes();
    void* object = nullptr;
    ASSERT_EQ(v3_cpp_obj(factory)->create_instance(factory, classes[0].id.data(), v3_component_iid,
                                                   &object),
              kOk);
    auto** component = static_cast<v3_component**>(object);
    EXPECT_EQ(v3_cpp_obj_terminate(component), kFalse);
    EXPECT_EQ(v3_cpp_obj(component)->set_active(component, true), kNotInitialized);
    // A null host context is accepted.
    EXPECT_EQ(v3_cpp_obj_initialize(component, nullptr), kOk);
    // The second initialize is refused without undoing the first, as the activation that follows
    // still succeeds.
    EXPECT_EQ(v3_cpp_obj_initialize(component, nullptr), kFalse);
    EXPECT_EQ(v3_cpp_obj(component)->set_active(component, true), kOk);
    // Activating twice is no error, unlike initializing twice.
    EXPECT_EQ(v3_cpp_obj(component)->set_active(component, true), kOk);
    // Terminating is accepted while the component is still active; no set_active(false) is needed
    // first.
    EXPECT_EQ(v3_cpp_obj_terminate(component), kOk);
    // unref returns the references left. Zero shows that none of the calls above, refused ones
    // included, kept an extra one.
    EXPECT_EQ(v3_cpp_obj_unref(component), 0u);

    ASSERT_EQ(v3_cpp_obj(factory)->create_instance(factory, classes[1].id.data(),
                                                   v3_edit_controller_iid, &object),
              kOk);
    auto** controller = static_cast<v3_edit_controller**>(object);
    EXPECT_EQ(v3_cpp_obj_terminate(controller), kFalse);
    EXPECT_EQ(v3_cpp_obj_initialize(controller, nullptr), kOk);
    EXPECT_EQ(v3_cpp_obj_initialize(controller, nullptr), kFalse);
    EXPECT_EQ(v3_cpp_obj_terminate(controller), kOk);
    EXPECT_EQ(v3_cpp_obj_unref(controller), 0u);
}

TEST(Vst3Refusals, QueriesForUnknownInterfaces) {
    auto plugin = openVst3();
    for (void* object : {static_cast<void*>(plugin->component()), static_cast<void*>(plugin->processor()),
                         static_cast<void*>(plugin->controller())}) {
        // This cast works for all three objects because a VST3 interface's function table begins
        // with the three functions of v3_funknown.
        auto** unknown = static_cast<v3_funknown**>(object);
        void* found = &found;
        EXPECT_EQ((*unknown)->query_interface(unknown, v3_bstream_iid, &found), kNoInterface);
        EXPECT_EQ(found, nullptr);
        // The interface is one the object has, so the null result pointer alone causes the
        // refusal.
        EXPECT_EQ((*unknown)->query_interface(unknown, v3_funknown_iid, nullptr), kInvalidArg);
    }
}

// Each refused block writes nothing and leaves the instance as it was: the
// block after them matches the core run from creation.
TEST(Vst3Refusals, BlocksThatCannotBeProcessed) {
    // Seeds rand() before the plugin opens, so that the reference further down can draw the same
    // numbers after an identical srand(21).
    std::srand(21);
    auto plugin = openVst3();
    StereoBlock<float> block(64, 1);
    // A marker no test signal contains, as those lie between -1 and 1. A refused block that wrote
    // silence would also be noticed. The size stays 64, so block.outputs still points at the
    // samples.
    block.outLeft.assign(64, 3.0f);
    const auto before = block.outLeft;
    float* missing[2] = {block.inLeft.data(), nullptr};
    // Each case is a valid 64-frame stereo call with one thing wrong. In the first the arguments
    // are all valid, and the fault is that the plugin is not active yet.
    struct Case {
        const char* what;
        std::int32_t sampleSize, frames, inputBuses, inputChannels;
        float** inputs;
    };
    const Case cases[] = {
        {"inactive", V3_SAMPLE_32, 64, 1, 2, block.inputs},
        {"negative frames", V3_SAMPLE_32, -1, 1, 2, block.inputs},
        {"unknown sample size", 5, 64, 1, 2, block.inputs},
        {"no input bus", V3_SAMPLE_32, 64, 0, 2, block.inputs},
        {"mono input", V3_SAMPLE_32, 64, 1, 1, block.inputs},
        {"missing channel", V3_SAMPLE_32, 64, 1, 2, missing},
        {"no channel array", V3_SAMPLE_32, 64, 1, 2, nullptr},
    };
    // Every refused block also carries a change of parameter 0 to 0.9. The state check after the
    // loop proves that none of them applied it.
    host::Vst3ParameterChanges changes;
    const host::Vst3ParameterPoint points[] = {{0, 0, 0.9}};
    ASSERT_TRUE(changes.set(points));
    for (const Case& c : cases) {
        // Activation hangs on the name of the second case, so the order matters: a case placed
        // before it would run inactive and be refused for that reason instead of its own.
        if (std::string(c.what) == "negative frames") {  // the rest are refused while active
            ASSERT_EQ(plugin->setActive(true), kOk);
        }
        v3_audio_bus_buffers input{c.inputChannels, 0, {}}, output{2, 0, {}};
        input.channel_buffers_32 = c.inputs;
        output.channel_buffers_32 = block.outputs;
        v3_process_data data{};
        data.symbolic_sample_size = c.sampleSize;
        data.nframes = c.frames;
        data.num_input_buses = c.inputBuses;
        data.num_output_buses = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.input_params = changes.changes();
        // Any failure code will do here; only the null data pointer after the loop is held to
        // kInvalidArg.
        EXPECT_NE(v3_cpp_obj(plugin->processor())->process(plugin->processor(), &data), kOk)
            << c.what;
        EXPECT_EQ(block.outLeft, before) << c.what;
    }
    EXPECT_EQ(v3_cpp_obj(plugin->processor())->process(plugin->processor(), nullptr), kInvalidArg);
    EXPECT_EQ(plugin->state(), stateOf(0.0f, 1.0f));

    // The same seed as before openVst3(), so the reference starts from the same random numbers as
    // the plugin. Had a refused block advanced the plugin's state, the two outputs would drift
    // apart.
    std::srand(21);
    StereoDust reference;
    resetStereoDust(reference);
    // Both blocks have seed 4 and hence equal inputs, but separate outputs to compare.
    StereoBlock<float> after(300, 4), expected(300, 4);
    ASSERT_EQ(plugin->process(after.inputs, after.outputs, 300), kOk);
    // 0.0 and 1.0 are the values a new plugin starts with, so a leftover 0.9 would make the sound
    // differ too.
    reference::processStereoBlock(reference, expected.inputs, expected.outputs, 300, 0.0f, 1.0f);
    EXPECT_TRUE(sameSamples(after.outLeft, expected.outLeft));
    EXPECT_TRUE(sameSamples(after.outRight, expected.outRight));
}

}  // namespace
}  // namespace pellucine::testing
