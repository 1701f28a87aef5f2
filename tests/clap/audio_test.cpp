// Audio through the built Pellucine.clap, compared bit for bit with the built
// VST 2.4 effect seeded the same way and fed the same sub-blocks: a
// parameter change takes effect exactly at its frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "clap_binary.h"
#include "host/vst_host.h"
#include "shell/parameters.h"
#include "tests/support/float_control.h"
#include "tests/support/samples.h"

namespace pellucine::testing {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();

template <typename Sample>
struct StereoBlock {
    StereoBlock(std::size_t frames, std::uint32_t seed)
        : inLeft(testSignal<Sample>(frames, seed)), inRight(testSignal<Sample>(frames, seed + 1)),
          outLeft(frames, Sample(7)), outRight(frames, Sample(7)) {}
    std::vector<Sample> inLeft, inRight, outLeft, outRight;
    Sample* inputs[2] = {inLeft.data(), inRight.data()};
    Sample* outputs[2] = {outLeft.data(), outRight.data()};
    std::uint32_t frames() const { return std::uint32_t(inLeft.size()); }
};

void processVst(host::VstPlugin& vst, float** inputs, float** outputs, VstInt32 frames) {
    vst.processReplacing(inputs, outputs, frames);
}
void processVst(host::VstPlugin& vst, double** inputs, double** outputs, VstInt32 frames) {
    vst.processDoubleReplacing(inputs, outputs, frames);
}

// The CLAP plug-in and the VST effect, each created after srand(seed), with
// the VST values kept as the CLAP plug-in takes the changes.
struct ClapAndVst {
    explicit ClapAndVst(unsigned seed) {
        std::srand(seed);
        clap = openProcessingClap();
        std::srand(seed);
        vst = host::VstPlugin::open(kVstBinary);
        vst->setBlockSize(kMaxFrames);
        vst->resume();
    }
    // What a CLAP change does: clamped, and a NaN ignored.
    void applyToVst(const clap_event_param_value_t& change) {
        const auto index = static_cast<VstInt32>(change.param_id);
        if (index > 1) return;
        vst->setParameter(index, shell::acceptValue(vst->parameter(index), float(change.value)));
    }
    // The VST effect fed the block cut at each change's frame.
    template <typename Sample>
    void renderVst(StereoBlock<Sample>& block, const std::vector<clap_event_param_value_t>& changes) {
        std::uint32_t done = 0;
        auto run = [&](std::uint32_t to) {
            Sample* inputs[2] = {block.inputs[0] + done, block.inputs[1] + done};
            Sample* outputs[2] = {block.outputs[0] + done, block.outputs[1] + done};
            processVst(*vst, inputs, outputs, VstInt32(to - done));
            done = to;
        };
        for (const auto& change : changes) {
            if (change.header.time > done) run(change.header.time);
            applyToVst(change);
        }
        if (block.frames() > done) run(block.frames());
    }
    // One block through both; the outputs and the parameter values must agree.
    template <typename Sample>
    void expectSameBlock(std::uint32_t frames, std::uint32_t signal,
                         const std::vector<clap_event_param_value_t>& changes) {
        StereoBlock<Sample> viaClap(frames, signal), viaVst(frames, signal);
        ASSERT_EQ(clap->process(viaClap.inputs, viaClap.outputs, 2, frames, changes),
                  CLAP_PROCESS_CONTINUE);
        renderVst(viaVst, changes);
        EXPECT_TRUE(sameSamples(viaClap.outLeft, viaVst.outLeft)) << "left, signal " << signal;
        EXPECT_TRUE(sameSamples(viaClap.outRight, viaVst.outRight)) << "right, signal " << signal;
        for (clap_id id : {0u, 1u})
            EXPECT_EQ(bitsOf(float(*clap->parameterValue(id))), bitsOf(vst->parameter(VstInt32(id))));
    }
    std::unique_ptr<host::ClapPlugin> clap;
    std::unique_ptr<host::VstPlugin> vst;
};

// Changes at random frames, sorted, several at one frame now and then, with
// values in and out of range and the odd NaN.
std::vector<clap_event_param_value_t> randomChanges(std::mt19937& random, std::uint32_t frames) {
    const float specials[] = {0.0f, 1.0f, -0.5f, 1.5f, kNan, -0.0f, 1e30f};
    std::vector<clap_event_param_value_t> changes;
    const int count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; ++i) {
        const auto frame = std::uniform_int_distribution<std::uint32_t>(0, frames - 1)(random);
        const auto id = static_cast<clap_id>(random() % 2);
        const double value = random() % 4 == 0
                                 ? double(specials[random() % std::size(specials)])
                                 : std::uniform_real_distribution<double>(0.0, 1.0)(random);
        changes.push_back(host::parameterChange(frame, id, value));
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto& a, const auto& b) { return a.header.time < b.header.time; });
    return changes;
}

TEST(Audio, ChangesAtTheirFrameMatchTheVstEffectOnBothPaths) {
    for (unsigned seed : {1u, 99u, 123456u}) {
        SCOPED_TRACE(seed);
        ClapAndVst pair(seed);
        std::mt19937 random(seed);
        for (std::uint32_t block = 0; block < 40; ++block) {
            const std::uint32_t frames = block % 10 == 0
                                             ? 1
                                             : std::uniform_int_distribution<std::uint32_t>(2, 700)(random);
            const auto changes = randomChanges(random, frames);
            if (random() % 2)
                pair.expectSameBlock<double>(frames, seed + block, changes);
            else
                pair.expectSameBlock<float>(frames, seed + block, changes);
        }
    }
}

// Events of other kinds, spaces or sizes split nothing and change nothing.
TEST(Audio, OtherEventsAreIgnored) {
    ClapAndVst pair(31);
    clap_event_note_t note{{sizeof(clap_event_note_t), 10, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0},
                           -1, 0, 0, 60, 1.0};
    clap_event_param_mod_t modulation{
        {sizeof(clap_event_param_mod_t), 20, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0},
        0, nullptr, -1, -1, -1, -1, 0.5};
    clap_event_param_value_t otherSpace = host::parameterChange(30, 0, 0.9);
    otherSpace.header.space_id = 7;
    clap_event_param_value_t cutShort = host::parameterChange(40, 0, 0.9);
    cutShort.header.size = sizeof(clap_event_header_t);
    const clap_event_param_value_t real = host::parameterChange(50, 1, 0.25);
    const clap_event_header_t* events[] = {&note.header, &modulation.header, &otherSpace.header,
                                           &cutShort.header, nullptr, &real.header};
    StereoBlock<float> viaClap(300, 3), viaVst(300, 3);
    ASSERT_EQ(pair.clap->process(viaClap.inputs, viaClap.outputs, 2, 300, host::InputEvents(events)),
              CLAP_PROCESS_CONTINUE);
    pair.renderVst(viaVst, {real});
    EXPECT_TRUE(sameSamples(viaClap.outLeft, viaVst.outLeft));
    EXPECT_TRUE(sameSamples(viaClap.outRight, viaVst.outRight));
    EXPECT_EQ(pair.clap->parameterValue(0), 0.0);
    EXPECT_EQ(pair.clap->parameterValue(1), 0.25);
}

// A change out of order, or beyond the block, takes effect where processing
// stands: after the frames already done.
TEST(Audio, LateAndOutOfRangeEventTimes) {
    ClapAndVst pair(32);
    std::vector<clap_event_param_value_t> changes = {host::parameterChange(100, 0, 0.5),
                                                     host::parameterChange(40, 0, 0.8),
                                                     host::parameterChange(500, 1, 0.3)};
    StereoBlock<double> viaClap(200, 5), viaVst(200, 5);
    ASSERT_EQ(pair.clap->process(viaClap.inputs, viaClap.outputs, 2, 200, changes),
              CLAP_PROCESS_CONTINUE);
    changes[1].header.time = 100;  // as applied
    changes[2].header.time = 200;
    pair.renderVst(viaVst, changes);
    EXPECT_TRUE(sameSamples(viaClap.outLeft, viaVst.outLeft));
    EXPECT_TRUE(sameSamples(viaClap.outRight, viaVst.outRight));
    EXPECT_EQ(pair.clap->parameterValue(1), double(0.3f));  // applied after the last frame
}

TEST(Audio, InPlace) {
    for (const bool doublePath : {false, true}) {
        ClapAndVst pair(doublePath ? 41 : 42);
        const std::vector<clap_event_param_value_t> changes = {host::parameterChange(0, 0, 0.8),
                                                               host::parameterChange(77, 1, 0.6)};
        StereoBlock<float> floats(256, 9), floatsVst(256, 9);
        StereoBlock<double> doubles(256, 9), doublesVst(256, 9);
        if (doublePath) {
            ASSERT_EQ(pair.clap->process(doubles.inputs, doubles.inputs, 2, 256, changes),
                      CLAP_PROCESS_CONTINUE);
            pair.renderVst(doublesVst, changes);
            EXPECT_TRUE(sameSamples(doubles.inLeft, doublesVst.outLeft));
            EXPECT_TRUE(sameSamples(doubles.inRight, doublesVst.outRight));
        } else {
            ASSERT_EQ(pair.clap->process(floats.inputs, floats.inputs, 2, 256, changes),
                      CLAP_PROCESS_CONTINUE);
            pair.renderVst(floatsVst, changes);
            EXPECT_TRUE(sameSamples(floats.inLeft, floatsVst.outLeft));
            EXPECT_TRUE(sameSamples(floats.inRight, floatsVst.outRight));
        }
    }
}

// Ports that offer both sample sizes are processed in 64 bits only.
TEST(Audio, PortsWithBothSampleSizesTakeTheDoublePath) {
    ClapAndVst pair(43);
    StereoBlock<float> floats(128, 6);
    StereoBlock<double> doubles(128, 6), doublesVst(128, 6);
    clap_audio_buffer_t input{floats.inputs, doubles.inputs, 2, 0, 0};
    clap_audio_buffer_t output{floats.outputs, doubles.outputs, 2, 0, 0};
    const host::InputEvents none;
    const clap_process_t call{0, 128, nullptr, &input, &output, 1, 1, none.list(), nullptr};
    ASSERT_EQ(pair.clap->process(call), CLAP_PROCESS_CONTINUE);
    pair.renderVst(doublesVst, {});
    EXPECT_TRUE(sameSamples(doubles.outLeft, doublesVst.outLeft));
    EXPECT_TRUE(sameSamples(doubles.outRight, doublesVst.outRight));
    EXPECT_EQ(floats.outLeft, std::vector<float>(128, 7.0f));
}

// Flush applies changes between blocks, without audio, as a VST host's
// setParameter between blocks does.
TEST(Audio, FlushAppliesChangesWithoutAudio) {
    ClapAndVst pair(51);
    const clap_event_param_value_t changes[] = {host::parameterChange(0, 0, 0.6),
                                                host::parameterChange(0, 1, 2.0),
                                                host::parameterChange(0, 1, double(kNan))};
    pair.clap->flush(changes);
    for (const auto& change : changes) pair.applyToVst(change);
    EXPECT_EQ(pair.clap->parameterValue(0), double(0.6f));
    EXPECT_EQ(pair.clap->parameterValue(1), 1.0);
    pair.expectSameBlock<float>(300, 2, {});
    pair.clap->params()->flush(&pair.clap->plugin(), nullptr, nullptr);  // refused, no crash
    pair.expectSameBlock<double>(300, 3, {});
}

// Doubles beyond float's range are taken as the infinities they narrow to.
TEST(Audio, ValuesBeyondFloatRange) {
    auto clap = openClap();
    const clap_event_param_value_t up[] = {host::parameterChange(0, 0, 1e300),
                                           host::parameterChange(0, 1, -1e300)};
    clap->flush(up);
    EXPECT_EQ(clap->parameterValue(0), 1.0);
    EXPECT_EQ(clap->parameterValue(1), 0.0);
    EXPECT_EQ(clap->valueToText(0, 1e300), "Inf");
    EXPECT_EQ(clap->valueToText(0, -1e300), "-Inf");
}

// A block of no frames applies its changes and touches no audio.
TEST(Audio, EmptyBlockAppliesChanges) {
    ClapAndVst pair(52);
    const std::vector<clap_event_param_value_t> changes = {host::parameterChange(0, 0, 0.4)};
    StereoBlock<float> block(8, 1);
    EXPECT_EQ(pair.clap->process(block.inputs, block.outputs, 2, 0, changes), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(block.outLeft, std::vector<float>(8, 7.0f));
    pair.applyToVst(changes[0]);
    pair.expectSameBlock<float>(100, 4, {});
}

// reset() seeds both channels afresh, left then right, as a new instance
// would; activation draws nothing.
TEST(Lifecycle, ResetReseedsAndActivationDrawsNothing) {
    std::srand(61);
    auto clap = openClap();
    ASSERT_TRUE(clap->activate(44100.0, 1, kMaxFrames));
    clap->deactivate();
    ASSERT_TRUE(clap->activate(44100.0, 1, kMaxFrames));
    ASSERT_TRUE(clap->startProcessing());
    const int afterClap = std::rand();
    std::srand(61);
    auto vst = host::VstPlugin::open(kVstBinary);
    EXPECT_EQ(afterClap, std::rand());

    StereoBlock<float> ignored(128, 1);
    clap->process(ignored.inputs, ignored.outputs, 2, 128);
    std::srand(62);
    clap->reset();
    std::srand(62);
    vst = host::VstPlugin::open(kVstBinary);
    StereoBlock<float> viaClap(500, 2), viaVst(500, 2);
    ASSERT_EQ(clap->process(viaClap.inputs, viaClap.outputs, 2, 500), CLAP_PROCESS_CONTINUE);
    vst->processReplacing(viaVst.inputs, viaVst.outputs, 500);
    EXPECT_TRUE(sameSamples(viaClap.outLeft, viaVst.outLeft));
    EXPECT_TRUE(sameSamples(viaClap.outRight, viaVst.outRight));
}

// ---- refusals ----

// A process call a test can break one field at a time.
struct RawCall {
    StereoBlock<float> block{64, 3};
    StereoBlock<double> wide{64, 4};
    host::InputEvents events;
    clap_audio_buffer_t input{block.inputs, nullptr, 2, 0, 0};
    clap_audio_buffer_t output{block.outputs, nullptr, 2, 0, 3};
    clap_process_t process{0, 64, nullptr, &input, &output, 1, 1, events.list(), nullptr};
    bool outputUntouched() const {
        return block.outLeft == std::vector<float>(64, 7.0f) &&
               block.outRight == std::vector<float>(64, 7.0f) &&
               wide.outLeft == std::vector<double>(64, 7.0) &&
               wide.outRight == std::vector<double>(64, 7.0);
    }
};

TEST(Refusals, BrokenProcessCallsChangeNothing) {
    ClapAndVst pair(71);
    float* noChannel[2] = {nullptr, nullptr};
    clap_input_events_t noGet{nullptr, nullptr, nullptr};
    const struct {
        const char* what;
        void (*breakIt)(RawCall&, float**, clap_input_events_t*);
    } table[] = {
        {"no inputs", [](RawCall& c, float**, clap_input_events_t*) { c.process.audio_inputs_count = 0; }},
        {"two outputs", [](RawCall& c, float**, clap_input_events_t*) { c.process.audio_outputs_count = 2; }},
        {"null input ports", [](RawCall& c, float**, clap_input_events_t*) { c.process.audio_inputs = nullptr; }},
        {"null output ports", [](RawCall& c, float**, clap_input_events_t*) { c.process.audio_outputs = nullptr; }},
        {"mono input", [](RawCall& c, float**, clap_input_events_t*) { c.input.channel_count = 1; }},
        {"three outputs", [](RawCall& c, float**, clap_input_events_t*) { c.output.channel_count = 3; }},
        {"no buffers", [](RawCall& c, float**, clap_input_events_t*) { c.input.data32 = nullptr; }},
        {"null channel", [](RawCall& c, float** none, clap_input_events_t*) { c.output.data32 = none; }},
        {"32-bit in, 64-bit out",
         [](RawCall& c, float**, clap_input_events_t*) {
             c.output.data32 = nullptr;
             c.output.data64 = c.wide.outputs;
         }},
        {"no event list", [](RawCall& c, float**, clap_input_events_t*) { c.process.in_events = nullptr; }},
        {"event list without functions",
         [](RawCall& c, float**, clap_input_events_t* broken) { c.process.in_events = broken; }},
        {"more frames than activated",
         [](RawCall& c, float**, clap_input_events_t*) { c.process.frames_count = kMaxFrames + 1; }},
    };
    for (const auto& row : table) {
        RawCall call;
        row.breakIt(call, noChannel, &noGet);
        EXPECT_EQ(pair.clap->process(call.process), CLAP_PROCESS_ERROR) << row.what;
        EXPECT_TRUE(call.outputUntouched()) << row.what;
        EXPECT_EQ(call.output.constant_mask, 3u) << row.what;
    }
    const clap_plugin_t& raw = pair.clap->plugin();
    EXPECT_EQ(raw.process(&raw, nullptr), CLAP_PROCESS_ERROR);
    EXPECT_EQ(raw.process(nullptr, nullptr), CLAP_PROCESS_ERROR);
    pair.expectSameBlock<float>(200, 8, {});  // the state is where it was
}

TEST(Refusals, ProcessBeforeActivation) {
    std::srand(72);
    auto clap = openClap();
    std::srand(72);
    auto vst = host::VstPlugin::open(kVstBinary);
    RawCall call;
    EXPECT_EQ(clap->process(call.process), CLAP_PROCESS_ERROR);
    EXPECT_TRUE(call.outputUntouched());
    ASSERT_TRUE(clap->activate(48000.0, 1, 64));
    clap->deactivate();
    EXPECT_EQ(clap->process(call.process), CLAP_PROCESS_ERROR);  // deactivated again
    EXPECT_TRUE(call.outputUntouched());

    ASSERT_TRUE(clap->activate(48000.0, 1, 64));
    EXPECT_EQ(clap->process(call.process), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(call.output.constant_mask, 0u);  // cleared on success
    StereoBlock<float> viaVst(64, 3);
    vst->processReplacing(viaVst.inputs, viaVst.outputs, 64);
    EXPECT_TRUE(sameSamples(call.block.outLeft, viaVst.outLeft));
    EXPECT_TRUE(sameSamples(call.block.outRight, viaVst.outRight));
}

TEST(Refusals, NullPluginPointers) {
    auto clap = openClap();
    const clap_plugin_t& raw = clap->plugin();
    EXPECT_FALSE(raw.init(nullptr));
    EXPECT_FALSE(raw.activate(nullptr, 48000.0, 1, 64));
    EXPECT_FALSE(raw.start_processing(nullptr));
    EXPECT_EQ(raw.get_extension(nullptr, "clap.params"), nullptr);
    raw.deactivate(nullptr);
    raw.reset(nullptr);
    raw.stop_processing(nullptr);
    raw.destroy(nullptr);
    EXPECT_EQ(clap->params()->count(nullptr), 0u);
    EXPECT_EQ(clap->audioPorts()->count(nullptr, true), 0u);
    EXPECT_FALSE(clap->state()->save(nullptr, nullptr));
}

#if PELLUCINE_HAS_X86_FLOAT_CONTROL
TEST(FloatMode, HostModeNeitherChangesTheBitsNorIsLost) {
    ClapAndVst pair(81);
    const std::vector<clap_event_param_value_t> changes = {host::parameterChange(0, 0, 0.9),
                                                           host::parameterChange(150, 0, 0.7)};
    StereoBlock<float> floats(300, 1), floatsVst(300, 1);
    StereoBlock<double> doubles(300, 2), doublesVst(300, 2);
    for (std::size_t i = 0; i < 300; i += 3) floats.inLeft[i] = floatsVst.inLeft[i] = 1e-40f;
    for (std::size_t i = 0; i < 300; i += 3) doubles.inRight[i] = doublesVst.inRight[i] = 4e-320;

    const std::uint32_t ownMode = readSseControl();
    const std::uint32_t hostMode = ownMode | kFlushToZero | kDenormalsAreZero | kRoundTowardZero;
    writeSseControl(hostMode);
    pair.clap->process(floats.inputs, floats.outputs, 2, 300, changes);
    const std::uint32_t afterFloat = readSseControl();
    writeSseControl(hostMode);
    pair.clap->process(doubles.inputs, doubles.outputs, 2, 300, changes);
    const std::uint32_t afterDouble = readSseControl();
    writeSseControl(ownMode);

    EXPECT_EQ(afterFloat & ~kStickyFlags, hostMode & ~kStickyFlags);
    EXPECT_EQ(afterDouble & ~kStickyFlags, hostMode & ~kStickyFlags);
    pair.renderVst(floatsVst, changes);
    pair.renderVst(doublesVst, changes);
    EXPECT_TRUE(sameSamples(floats.outLeft, floatsVst.outLeft));
    EXPECT_TRUE(sameSamples(floats.outRight, floatsVst.outRight));
    EXPECT_TRUE(sameSamples(doubles.outLeft, doublesVst.outLeft));
    EXPECT_TRUE(sameSamples(doubles.outRight, doublesVst.outRight));
}
#endif

}  // namespace
}  // namespace pellucine::testing
