// Audio through the built binary's two processing operations, compared bit
// for bit with the core's reference on a state seeded the same way.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/stereo_dust.h"
#include "tests/support/float_control.h"
#include "tests/support/samples.h"
#include "vst_binary.h"

namespace pellucine::testing {
namespace {

// The effect and a reference state seeded from the same point of rand().
struct EffectAndReference {
    // The generator is seeded twice because both sides draw their starting state from rand().
    // Opening the effect uses up draws, so without the second srand the reference would begin
    // further along the sequence and no later block could match. Nothing else may call rand()
    // between a srand and the draws it serves.
    explicit EffectAndReference(unsigned seed) {
        std::srand(seed);
        plugin = openPellucine();
        std::srand(seed);
        resetStereoDust(reference);
    }
    std::unique_ptr<host::VstPlugin> plugin;
    StereoDust reference;
};

// One block of stereo audio with its pointer arrays. The right channel uses seed + 1, so swapped
// channels show up as a mismatch. The pointers aim into this object's own vectors: a default copy
// would still point at the original's buffers, and resizing a vector would leave them stale.
template <typename Sample>
struct StereoBlock {
    StereoBlock(std::size_t frames, std::uint32_t seed)
        : inLeft(testSignal<Sample>(frames, seed)), inRight(testSignal<Sample>(frames, seed + 1)),
          outLeft(frames), outRight(frames) {}
    std::vector<Sample> inLeft, inRight, outLeft, outRight;
    // These initializers read the vectors, so they must stay declared after them; members are
    // built in declaration order.
    Sample* inputs[2] = {inLeft.data(), inRight.data()};
    Sample* outputs[2] = {outLeft.data(), outRight.data()};
    VstInt32 frames() const { return VstInt32(inLeft.size()); }
};

// The two overloads let the templates below pick the processing operation from the sample type
// alone.
void process(host::VstPlugin& plugin, float** inputs, float** outputs, VstInt32 frames) {
    plugin.processReplacing(inputs, outputs, frames);
}
void process(host::VstPlugin& plugin, double** inputs, double** outputs, VstInt32 frames) {
    plugin.processDoubleReplacing(inputs, outputs, frames);
}

// Runs one block through both and checks that they agree.
template <typename Sample>
void expectSameBlock(EffectAndReference& pair, std::size_t frames, std::uint32_t seed, float dust,
                     float dryWet) {
    // Equal seeds give equal inputs in separate buffers, so neither side can see the other's
    // output.
    StereoBlock<Sample> effect(frames, seed), reference(frames, seed);
    // The effect remembers its parameters between blocks while the reference takes them per call,
    // so both are given the same raw numbers, even 1.5.
    pair.plugin->setParameter(0, dust);
    pair.plugin->setParameter(1, dryWet);
    process(*pair.plugin, effect.inputs, effect.outputs, effect.frames());
    reference::processStereoBlock(pair.reference, reference.inputs, reference.outputs,
                                  reference.frames(), dust, dryWet);
    EXPECT_TRUE(sameSamples(effect.outLeft, reference.outLeft)) << "left, seed " << seed;
    EXPECT_TRUE(sameSamples(effect.outRight, reference.outRight)) << "right, seed " << seed;
}

// One pair runs through the whole table, so its state passes from float blocks to double blocks
// and back, and an error in one block can also spoil later ones. Lengths matter too: testSignal
// puts special values at frames 37, 74 and so on to 259, so 512 frames hold all seven, 257 frames
// miss the last and 1 frame has none.
TEST(Audio, BothPathsMatchTheCoreAcrossMixedBlocks) {
    const struct {
        bool doublePath;
        std::size_t frames;
        float dust, dryWet;
    } blocks[] = {
        {false, 512, 0.0f, 1.0f},  {false, 1, 0.7f, 1.0f},   {true, 300, 0.7f, 0.5f},
        {false, 257, 1.0f, 1.0f},  {true, 64, 0.25f, 0.0f},  {true, 1, 1.5f, 1.0f},
        {false, 1000, 0.5f, 0.3f}, {true, 777, 0.05f, 1.0f},
    };
    for (unsigned seed : {1u, 77u, 123456u}) {
        EffectAndReference pair(seed);
        std::uint32_t signalSeed = seed;
        // The signal seed rises before each block, so seed 1 uses signals 2 to 9 and no block
        // repeats the left input of another.
        for (const auto& block : blocks) {
            if (block.doublePath)
                expectSameBlock<double>(pair, block.frames, ++signalSeed, block.dust, block.dryWet);
            else
                expectSameBlock<float>(pair, block.frames, ++signalSeed, block.dust, block.dryWet);
        }
    }
}

TEST(Audio, EmptyAndNegativeBlocksWriteNothingAndKeepTheState) {
    EffectAndReference pair(99);
    pair.plugin->setParameter(0, 0.6f);
    // The reference is not run in this loop. The closing comparison therefore fails if any of
    // these calls moved the effect's state.
    for (VstInt32 frames : {0, -1, -4096}) {
        StereoBlock<float> floats(16, 5);
        StereoBlock<double> doubles(16, 6);
        // New output vectors hold zeros, which would hide a stray write of silence; 3.0 makes it
        // visible.
        floats.outLeft.assign(16, 3.0f);
        doubles.outRight.assign(16, 3.0);
        pair.plugin->processReplacing(floats.inputs, floats.outputs, frames);
        pair.plugin->processDoubleReplacing(doubles.inputs, doubles.outputs, frames);
        EXPECT_EQ(floats.outLeft, std::vector<float>(16, 3.0f));
        EXPECT_EQ(doubles.outRight, std::vector<double>(16, 3.0));
    }
    expectSameBlock<float>(pair, 200, 7, 0.6f, 1.0f);  // the state is where it was
}

// Outputs written over the inputs: each channel onto its own input, or
// crossed onto the other channel's input.
template <typename Sample>
void expectSharedBuffersMatch(unsigned seed, bool crossed) {
    EffectAndReference pair(seed);
    pair.plugin->setParameter(0, 0.8f);
    pair.plugin->setParameter(1, 0.9f);
    for (std::uint32_t signal : {seed, seed + 1}) {  // the second block continues the state
        StereoBlock<Sample> shared(400, signal), expected(400, signal);
        Sample* inputs[2] = {shared.inLeft.data(), shared.inRight.data()};
        // Crossed, outputs[0] is the right input's buffer and outputs[1] the left's. A loop that
        // stored a frame's left result before reading its right input would then process its own
        // output.
        Sample* outputs[2] = {inputs[crossed ? 1 : 0], inputs[crossed ? 0 : 1]};
        process(*pair.plugin, inputs, outputs, shared.frames());
        reference::processStereoBlock(pair.reference, expected.inputs, expected.outputs,
                                      expected.frames(), 0.8f, 0.9f);
        // The left result lies where outputs[0] pointed: in inRight when crossed, in inLeft
        // otherwise.
        EXPECT_TRUE(sameSamples(crossed ? shared.inRight : shared.inLeft, expected.outLeft));
        EXPECT_TRUE(sameSamples(crossed ? shared.inLeft : shared.inRight, expected.outRight));
    }
}

TEST(Audio, InPlace) {
    expectSharedBuffersMatch<float>(31, false);
    expectSharedBuffersMatch<double>(32, false);
}

TEST(Audio, OutputsOverTheOtherChannelsInputs) {
    expectSharedBuffersMatch<float>(33, true);
    expectSharedBuffersMatch<double>(34, true);
}

// Every block uses signal 11, so only the dust value and the carried state differ. Going back to
// 0.3 after 0.9 checks that a lower value takes hold as well.
TEST(Audio, ParameterChangesTakeEffectFromTheNextBlock) {
    EffectAndReference pair(4242);
    for (float dust : {0.0f, 0.3f, 0.9f, 0.3f}) expectSameBlock<float>(pair, 128, 11, dust, 0.7f);
}

// The reference simply carries on from the first block with the restored values as arguments. If
// setChunk reseeded or cleared the effect's state, the second block would differ.
TEST(Audio, RestoredChunkDrivesTheNextBlockButResetsNothing) {
    EffectAndReference pair(8);
    expectSameBlock<float>(pair, 100, 1, 0.5f, 1.0f);
    // Each value is a little-endian float: 00 00 80 3E reads as 0x3E800000, which is 0.25, and 00
    // 00 00 3F as 0x3F000000, which is 0.5. Both differ from the 0.5 and 1.0 set before.
    const auto chunk = std::vector<std::uint8_t>{0, 0, 0x80, 0x3E, 0, 0, 0, 0x3F};  // 0.25, 0.5
    pair.plugin->setChunk(chunk.data(), 8);
    StereoBlock<double> effect(100, 2), reference(100, 2);
    pair.plugin->processDoubleReplacing(effect.inputs, effect.outputs, effect.frames());
    reference::processStereoBlock(pair.reference, reference.inputs, reference.outputs, 100, 0.25f,
                                  0.5f);
    EXPECT_TRUE(sameSamples(effect.outLeft, reference.outLeft));
    EXPECT_TRUE(sameSamples(effect.outRight, reference.outRight));
}

#if PELLUCINE_HAS_X86_FLOAT_CONTROL
// Only dust is set here, so the reference calls pass 1.0, the default, for dry/wet.
TEST(FloatMode, HostModeNeitherChangesTheBitsNorIsLost) {
    EffectAndReference pair(555);
    pair.plugin->setParameter(0, 0.9f);
    StereoBlock<float> floats(300, 1), floatsExpected(300, 1);
    StereoBlock<double> doubles(300, 2), doublesExpected(300, 2);
    // Denormal inputs, which DAZ would read as zero.
    for (std::size_t i = 0; i < 300; i += 3) floats.inLeft[i] = floatsExpected.inLeft[i] = 1e-40f;
    for (std::size_t i = 0; i < 300; i += 3)
        doubles.inRight[i] = doublesExpected.inRight[i] = 4e-320;

    // No assertion or reference call may come between here and the restoring write, because they
    // would run with the altered rounding and flushing. The register is read straight after each
    // operation and judged later.
    const std::uint32_t ownMode = readSseControl();
    const std::uint32_t hostMode = (ownMode | kFlushToZero | kDenormalsAreZero | kRoundTowardZero);
    writeSseControl(hostMode);
    pair.plugin->processReplacing(floats.inputs, floats.outputs, floats.frames());
    const std::uint32_t afterFloat = readSseControl();
    // Set again so that the double path is tested under the full host mode whatever the float path
    // left behind.
    writeSseControl(hostMode);
    pair.plugin->processDoubleReplacing(doubles.inputs, doubles.outputs, doubles.frames());
    const std::uint32_t afterDouble = readSseControl();
    writeSseControl(ownMode);

    // Arithmetic may raise the sticky exception flags, so they are masked out and only the mode
    // bits must survive.
    EXPECT_EQ(afterFloat & ~kStickyFlags, hostMode & ~kStickyFlags);
    EXPECT_EQ(afterDouble & ~kStickyFlags, hostMode & ~kStickyFlags);
    // Float first, then double, as the effect ran them: both blocks advance the same reference
    // state.
    reference::processStereoBlock(pair.reference, floatsExpected.inputs, floatsExpected.outputs,
                                  300, 0.9f, 1.0f);
    reference::processStereoBlock(pair.reference, doublesExpected.inputs, doublesExpected.outputs,
                                  300, 0.9f, 1.0f);
    EXPECT_TRUE(sameSamples(floats.outLeft, floatsExpected.outLeft));
    EXPECT_TRUE(sameSamples(floats.outRight, floatsExpected.outRight));
    EXPECT_TRUE(sameSamples(doubles.outLeft, doublesExpected.outLeft));
    EXPECT_TRUE(sameSamples(doubles.outRight, doublesExpected.outRight));
}
#endif

}  // namespace
}  // namespace pellucine::testing
