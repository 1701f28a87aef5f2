// Audio through the built bundle, compared bit for bit with the VST 2.4
// binary of the same build: each parameter point splits the block, so the
// VST3 output must equal the VST 2.4 effect fed the same sub-blocks with the
// same values.
#include <algorithm>
#include <limits>
#include <random>

#include "core/stereo_dust.h"
#include "tests/support/float_control.h"
#include "vst3_binary.h"

namespace pellucine::testing {
namespace {

using host::Vst3ParameterPoint;

// Both plug-ins seeded from the same point of rand().
struct Vst3AndVst2 {
    explicit Vst3AndVst2(unsigned seed) {
        std::srand(seed);
        vst3 = openActiveVst3();
        std::srand(seed);
        vst2 = host::VstPlugin::open(kVstBinary);
        vst2->resume();
    }
    std::unique_ptr<host::Vst3Plugin> vst3;
    std::unique_ptr<host::VstPlugin> vst2;
    float values[2] = {0.0f, 1.0f};  // what the VST 2.4 effect has been given
};

// A value as the shell takes a point: NaN ignored, clamped, then a float.
float taken(float current, double value) {
    if (std::isnan(value)) return current;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

void processVst2(host::VstPlugin& plugin, float** in, float** out, std::int32_t frames) {
    plugin.processReplacing(in, out, frames);
}
void processVst2(host::VstPlugin& plugin, double** in, double** out, std::int32_t frames) {
    plugin.processDoubleReplacing(in, out, frames);
}

// Feeds the VST 2.4 effect the block in pieces, each with the values in
// force at its start. Points at or beyond the end count from the next block.
template <typename Sample>
void processInPieces(Vst3AndVst2& pair, StereoBlock<Sample>& block,
                     const std::vector<Vst3ParameterPoint>& points) {
    const std::int32_t frames = block.frames();
    std::vector<std::int32_t> cuts{0, frames};
    for (const auto& point : points)
        if (point.offset > 0 && point.offset < frames) cuts.push_back(point.offset);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t piece = 0; piece + 1 < cuts.size(); ++piece) {
        for (const auto& point : points)  // in queue order, so the last one in force wins
            if (point.id < 2 && point.offset <= cuts[piece])
                pair.values[point.id] = taken(pair.values[point.id], point.value);
        pair.vst2->setParameter(0, pair.values[0]);
        pair.vst2->setParameter(1, pair.values[1]);
        Sample* in[2] = {block.inLeft.data() + cuts[piece], block.inRight.data() + cuts[piece]};
        Sample* out[2] = {block.outLeft.data() + cuts[piece], block.outRight.data() + cuts[piece]};
        processVst2(*pair.vst2, in, out, cuts[piece + 1] - cuts[piece]);
    }
    for (const auto& point : points)
        if (point.id < 2 && point.offset >= frames)
            pair.values[point.id] = taken(pair.values[point.id], point.value);
}

// Random points, each parameter's in offset order as a host sends them:
// anywhere in the block, at its ends, before and beyond it, with odd values and an id
// the plug-in does not have.
std::vector<Vst3ParameterPoint> randomPoints(std::mt19937& random, std::int32_t frames) {
    const double values[] = {0.0, 1.0, 0.25, 0.7, 1.5, -0.5, std::numeric_limits<double>::quiet_NaN()};
    std::vector<Vst3ParameterPoint> points;
    for (v3_param_id id : {0u, 1u, 7u}) {
        const int count = std::uniform_int_distribution<int>(0, id == 7 ? 1 : 5)(random);
        std::vector<std::int32_t> offsets;
        for (int i = 0; i < count; ++i) {
            const int pick = std::uniform_int_distribution<int>(0, 9)(random);
            offsets.push_back(pick == 0   ? 0
                              : pick == 1 ? frames - 1
                              : pick == 2 ? frames + 3
                              : pick == 3 ? -2  // before the block: taken at its start
                                          : std::uniform_int_distribution<std::int32_t>(0, frames)(random));
        }
        std::sort(offsets.begin(), offsets.end());
        for (std::int32_t offset : offsets) {
            const int pick = std::uniform_int_distribution<int>(0, 9)(random);
            const double value = pick < 7 ? values[pick]
                                          : std::uniform_real_distribution<double>(0.0, 1.0)(random);
            points.push_back({id, offset, value});
        }
    }
    return points;
}

template <typename Sample>
void expectSameBlock(Vst3AndVst2& pair, std::mt19937& random, std::uint32_t signalSeed) {
    const auto frames = std::uniform_int_distribution<std::int32_t>(1, 700)(random);
    const auto points = randomPoints(random, frames);
    StereoBlock<Sample> vst3(frames, signalSeed), vst2(frames, signalSeed);
    ASSERT_EQ(pair.vst3->process(vst3.inputs, vst3.outputs, frames, points), kOk);
    processInPieces(pair, vst2, points);
    EXPECT_TRUE(sameSamples(vst3.outLeft, vst2.outLeft)) << "left, " << frames << " frames";
    EXPECT_TRUE(sameSamples(vst3.outRight, vst2.outRight)) << "right, " << frames << " frames";
}

TEST(Vst3Audio, PointsSplitBlocksAsTheVst2EffectWouldBeFed) {
    for (unsigned seed : {1u, 99u, 20240611u}) {
        Vst3AndVst2 pair(seed);
        std::mt19937 random(seed);
        for (std::uint32_t block = 0; block < 40; ++block) {
            if (random() % 2)
                expectSameBlock<double>(pair, random, seed + block);
            else
                expectSameBlock<float>(pair, random, seed + block);
        }
        // The values the points left are the state the plug-in saves.
        EXPECT_EQ(pair.vst3->state(), stateOf(pair.values[0], pair.values[1]));
    }
}

TEST(Vst3Audio, InPlace) {
    Vst3AndVst2 pair(5);
    const std::vector<Vst3ParameterPoint> points{{0, 0, 0.8}, {1, 100, 0.6}};
    StereoBlock<float> shared(400, 3), expected(400, 3);
    ASSERT_EQ(pair.vst3->process(shared.inputs, shared.inputs, 400, points), kOk);
    processInPieces(pair, expected, points);
    EXPECT_TRUE(sameSamples(shared.inLeft, expected.outLeft));
    EXPECT_TRUE(sameSamples(shared.inRight, expected.outRight));
}

// A call without samples only takes the parameter changes, at any offset.
TEST(Vst3Audio, EmptyBlockOnlyAppliesTheChanges) {
    Vst3AndVst2 pair(17);
    const std::vector<Vst3ParameterPoint> points{{0, 0, 0.5}, {1, 0, 0.2}, {0, 30, 0.9}};
    StereoBlock<double> untouched(16, 1);
    untouched.outLeft.assign(16, 3.0);
    ASSERT_EQ(pair.vst3->process(untouched.inputs, untouched.outputs, 0, points), kOk);
    EXPECT_EQ(untouched.outLeft, std::vector<double>(16, 3.0));
    EXPECT_EQ(pair.vst3->state(), stateOf(0.9f, 0.2f));
    pair.values[0] = 0.9f;
    pair.values[1] = 0.2f;
    StereoBlock<double> vst3(300, 2), vst2(300, 2);
    ASSERT_EQ(pair.vst3->process(vst3.inputs, vst3.outputs, 300), kOk);
    processInPieces(pair, vst2, {});
    EXPECT_TRUE(sameSamples(vst3.outLeft, vst2.outLeft));
    EXPECT_TRUE(sameSamples(vst3.outRight, vst2.outRight));

    // No buffers at all, as some hosts flush parameters.
    host::Vst3ParameterChanges changes;
    const Vst3ParameterPoint flush[] = {{1, 0, 0.4}};
    ASSERT_TRUE(changes.set(flush));
    v3_process_data data{};
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.input_params = changes.changes();
    EXPECT_EQ(v3_cpp_obj(pair.vst3->processor())->process(pair.vst3->processor(), &data), kOk);
    EXPECT_EQ(pair.vst3->state(), stateOf(0.9f, 0.4f));
}

TEST(Vst3Audio, OutputSilenceFlagsAreCleared) {
    auto plugin = openActiveVst3();
    StereoBlock<float> block(64, 1);
    v3_audio_bus_buffers input{2, 3, {}}, output{2, 3, {}};
    input.channel_buffers_32 = block.inputs;
    output.channel_buffers_32 = block.outputs;
    v3_process_data data{};
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = 64;
    data.num_input_buses = data.num_output_buses = 1;
    data.inputs = &input;
    data.outputs = &output;
    ASSERT_EQ(v3_cpp_obj(plugin->processor())->process(plugin->processor(), &data), kOk);
    EXPECT_EQ(output.channel_silence_bitset, 0u);
}

// Creation seeds left then right; the first activation draws nothing; each
// later one draws fresh seeds, as a reset of both channels.
TEST(Vst3Audio, ReactivationDrawsFreshSeeds) {
    for (unsigned seed : {3u, 4000u}) {
        std::srand(seed);
        auto plugin = openVst3();
        ASSERT_EQ(plugin->setActive(false), kOk);  // not yet active: nothing to do
        ASSERT_EQ(plugin->setActive(true), kOk);
        const int afterFirstActivation = std::rand();
        std::srand(seed);
        StereoDust reference;
        resetStereoDust(reference);
        EXPECT_EQ(afterFirstActivation, std::rand()) << "the first activation drew from rand()";

        std::srand(seed + 1);
        const std::vector<Vst3ParameterPoint> points{{0, 0, 0.6}};
        StereoBlock<float> first(500, 1), firstExpected(500, 1);
        ASSERT_EQ(plugin->process(first.inputs, first.outputs, 500, points), kOk);
        ASSERT_EQ(plugin->setActive(false), kOk);
        ASSERT_EQ(plugin->setActive(true), kOk);
        StereoBlock<double> second(500, 2), secondExpected(500, 2);
        ASSERT_EQ(plugin->process(second.inputs, second.outputs, 500), kOk);

        std::srand(seed);
        resetStereoDust(reference);
        reference::processStereoBlock(reference, firstExpected.inputs, firstExpected.outputs, 500,
                                      0.6f, 1.0f);
        std::srand(seed + 1);
        resetStereoDust(reference);
        reference::processStereoBlock(reference, secondExpected.inputs, secondExpected.outputs, 500,
                                      0.6f, 1.0f);
        EXPECT_TRUE(sameSamples(first.outLeft, firstExpected.outLeft));
        EXPECT_TRUE(sameSamples(first.outRight, firstExpected.outRight));
        EXPECT_TRUE(sameSamples(second.outLeft, secondExpected.outLeft));
        EXPECT_TRUE(sameSamples(second.outRight, secondExpected.outRight));
    }
}

#if PELLUCINE_HAS_X86_FLOAT_CONTROL
TEST(Vst3FloatMode, HostModeNeitherChangesTheBitsNorIsLost) {
    Vst3AndVst2 pair(555);
    const std::vector<Vst3ParameterPoint> points{{0, 0, 0.9}, {1, 150, 0.3}};
    StereoBlock<float> vst3(300, 1), vst2(300, 1);
    for (std::size_t i = 0; i < 300; i += 3) vst3.inLeft[i] = vst2.inLeft[i] = 1e-40f;  // DAZ reads 0
    KeepTestFloatMode keep;
    const std::uint32_t hostMode = keep.sse() | kFlushToZero | kDenormalsAreZero | kRoundTowardZero;
    writeSseControl(hostMode);
    ASSERT_EQ(pair.vst3->process(vst3.inputs, vst3.outputs, 300, points), kOk);
    EXPECT_EQ(readSseControl() & ~kStickyFlags, hostMode & ~kStickyFlags);
    writeSseControl(keep.sse());
    processInPieces(pair, vst2, points);
    EXPECT_TRUE(sameSamples(vst3.outLeft, vst2.outLeft));
    EXPECT_TRUE(sameSamples(vst3.outRight, vst2.outRight));
}
#endif

}  // namespace
}  // namespace pellucine::testing
