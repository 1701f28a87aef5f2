// Frames per second of the plain reference forms and of the shipped paths, side
// by side in one process, of a "floor" that does only the work no
// implementation can avoid, and of peer plug-ins (Debian's DPF 3-Band EQ and
// MaBitcrush VSTs, where installed) loaded through their VST 2.4 entry and run
// with processReplacing at their default parameters. After the usual Google
// Benchmark output a table of ratios is printed: shipped/reference,
// shipped/floor, shipped/peer, silence/audio and subnormal input/audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/channel_block.h"
#include "core/dust_lanes.h"
#include "core/extended_dither.h"
#include "core/float_mode.h"
#include "core/stereo_dust.h"
#include "bench/rate_reporter.h"
#include "host/vst_host.h"

#pragma GCC diagnostic ignored "-Wpsabi"
// As in the shipped lanes: GCC would split the generator loop and compute the
// left chain twice.
#pragma GCC optimize("no-tree-loop-distribution")

namespace {

using namespace pellucine;

// The order is shared with kInputNames, which is indexed by the enum's value; change both
// together.
enum class Input { audio, silence, subnormal };
const char* const kInputNames[] = {"audio", "silence", "subnormal"};
const float kDusts[] = {0.0f, 0.5f, 1.0f};
const int kBlocks[] = {32, 64, 512, 4096};

// Builds one channel's block. The phase shifts the main sine alone, so that left (0.0) and right
// (1.0) get different audio; silence and subnormal input ignore it.
template <typename Sample>
std::vector<Sample> makeInput(Input input, int frames, double phase) {
    std::vector<Sample> v(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        switch (input) {
            case Input::audio: v[i] = static_cast<Sample>(0.5 * std::sin(phase + 0.031 * i) + 0.001 * std::sin(7.7 * i)); break;
            case Input::silence: v[i] = Sample(0); break;
            // Signs alternate and the size climbs from 1 to 1000 times the smallest subnormal,
            // then starts over: index 0 gives -1, index 1 gives +2, index 999 gives +1000, index
            // 1000 gives -1 again. Even 1000 times is far below the smallest normal number for
            // float and double alike.
            case Input::subnormal: v[i] = static_cast<Sample>((i % 2 ? 1 : -1) * std::numeric_limits<Sample>::denorm_min() * (1 + i % 1000)); break;
        }
    }
    return v;
}

// The name is the key that joins the two halves of the program: registerAll registers under it and
// RatioReporter looks rates up by it, for example "vst_float/shipped/dust:0.5/block:64/audio".
// Dust is printed with one decimal, so two dust values that differ only beyond that would share a
// key.
std::string nameOf(const char* path, const char* form, float dust, int block, Input input) {
    char name[160];
    std::snprintf(name, sizeof name, "%s/%s/dust:%.1f/block:%d/%s", path, form, dust, block,
                  kInputNames[static_cast<int>(input)]);
    return name;
}

// Every stereo run starts from the same two seeds, so the forms under comparison begin with the
// same generator states.
StereoDust seededStereo() {
    StereoDust stereo{};
    stereo.leftChannel.noiseState = 2463534242u;
    stereo.rightChannel.noiseState = 88675123u;
    return stereo;
}

// What a benchmark runs: the plain reference, the shipped path, or the lanes
// of one instruction set, forced.
struct Form {
    enum Kind { reference, shipped, lanes } kind;
    // Read for the kind `lanes` alone; registerAll leaves it value-initialized for the other two.
    lanes::InstructionSet set;
};

template <typename Sample>
void stereoBlocks(benchmark::State& state, Form form, float dust, int block, Input input) {
    // The float mode is set before the input is built and stays until the function returns, so the
    // samples are made and processed under the same mode.
    const DefaultFloatMode mode;
    // The state lives outside the timed loop and runs on from block to block, as it does in a
    // host; the input block is the same each time.
    StereoDust stereo = seededStereo();
    std::vector<Sample> in[2] = {makeInput<Sample>(input, block, 0.0), makeInput<Sample>(input, block, 1.0)};
    std::vector<Sample> out[2] = {std::vector<Sample>(block), std::vector<Sample>(block)};
    const Sample* inputs[2] = {in[0].data(), in[1].data()};
    Sample* outputs[2] = {out[0].data(), out[1].data()};
    for (auto _ : state) {
        // The choice is made inside the timed loop, so every form bears the same small cost for
        // it, once per block.
        switch (form.kind) {
            case Form::reference: reference::processStereoBlock(stereo, inputs, outputs, block, dust, 1.0f); break;
            case Form::shipped: processStereoBlock(stereo, inputs, outputs, block, dust, 1.0f); break;
            case Form::lanes: lanes::processStereoBlock(form.set, stereo, inputs, outputs, block, dust, 1.0f); break;
        }
        // These calls make the compiler treat the output as used; without them it could drop work
        // whose result nobody reads.
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Per channel, as the Audio Unit runs one kernel per channel.
void channelBlocks(benchmark::State& state, Form form, float dust, int block, Input input) {
    const DefaultFloatMode mode;
    DustChannelState channel{};
    channel.noiseState = 2463534242u;
    bool signFlip = false;
    std::vector<float> in = makeInput<float>(input, block, 0.0), out(static_cast<std::size_t>(block));
    // The forced lanes take the finished rate, whereas the other two forms take the dust value
    // itself. The rate is 5 times dust squared: 1.25 at dust 0.5 and 5 at dust 1. It is worked out
    // once, before timing starts.
    const double rate = (static_cast<double>(dust) * static_cast<double>(dust)) * 5.0;
    for (auto _ : state) {
        switch (form.kind) {
            case Form::reference:
                reference::processChannelBlock(channel, signFlip, in.data(), out.data(), block, 1, dust, 1.0f);
                break;
            case Form::shipped: processChannelBlock(channel, signFlip, in.data(), out.data(), block, 1, dust, 1.0f); break;
            case Form::lanes:
                lanes::processChannelBlock(form.set, channel, signFlip, in.data(), out.data(), block, 1, rate, 1.0,
                                           ditherToFloatExtended);
                break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The floor: per frame the two generator steps and the decorrelation test; per
// sample and channel the division for the draw, one for 1/T, one for the
// remainder and the nine-tap sum, plus reading and narrowing the samples. No
// guard, no noise term, no weight selection, no dither, no rare-value checks.
template <int N>
struct Vectors {
    // All three types have N elements, which __builtin_convertvector requires when it goes from
    // one to another. With N = 4 a vector of doubles takes 32 bytes, and the float and integer
    // vectors take 16 each.
    typedef double F64 __attribute__((vector_size(8 * N)));
    typedef float F32 __attribute__((vector_size(4 * N)));
    typedef std::int32_t I32 __attribute__((vector_size(4 * N)));
};

// The generator steps as tightly as they go: the second right step alongside
// the distance test, the extra step taken by a conditional move, and the
// states of the next chunk formed while the current chunk's vector work runs.
struct FloorGenerators {
    std::uint32_t left, right;
    // Where the states are stored, left and then right. run() points these at the buffer of the
    // next chunk while the current one is being read.
    std::uint32_t* states[2];
    int filled = 0, target = 0;
    // Resumes at `filled` and stops at `frames` or `target`, whichever is lower, so it can be
    // called in small steps and extra calls do nothing. What is stored is the state before the
    // step, so the first frame uses the state the run began with.
    __attribute__((always_inline)) void fillUpTo(int frames) {
        for (const int end = std::min(frames, target); filled < end; ++filled) {
            states[0][filled] = left;
            states[1][filled] = right;
            advanceNoise(left);
            advanceNoise(right);
            // The right generator takes a second step when the new left and right states lie
            // within 0x3FFFFFFF of each other, in either direction and modulo 2^32. Adding
            // 0x3FFFFFFF turns that two-sided test into one unsigned comparison: a difference of 0
            // gives 0x3FFFFFFF and takes the step, while 0x40000000 gives 0x7FFFFFFF, one above
            // the limit, and does not.
            std::uint32_t twice = right;
            advanceNoise(twice);
            // A branch would miss every other frame; a mask lengthens the chain.
            asm("cmpl $0x7FFFFFFE, %[shifted]\n\tcmovbe %[twice], %[right]"
                : [right] "+r"(right)
                : [shifted] "r"(left - right + 0x3FFFFFFFu), [twice] "rm"(twice)
                : "cc");
        }
    }
};

template <int N>
struct Floor {
    using F64 = typename Vectors<N>::F64;
    using F32 = typename Vectors<N>::F32;
    using I32 = typename Vectors<N>::I32;
    // A multiple of both vector widths in use, 2 and 4, so that any incomplete vector falls at the
    // very end of a block. With 100 frames the chunks are 64 and 36.
    static constexpr int kChunk = 64;

    __attribute__((always_inline)) static void run(StereoDust& stereo, const float* const* inputs,
                                                   float* const* outputs, int frames, double rate) {
        // The first index picks one of two chunk buffers, the second the channel. The vector work
        // reads one buffer while the generators fill the other. The N spare elements leave room
        // for a last vector that reaches past the count.
        alignas(64) std::uint32_t states[2][2][kChunk + N];
        // Eight earlier samples sit in front of each chunk, so the taps can look back without a
        // test at the chunk's start. They begin at zero on every call; the generator states are
        // all that passes from call to call.
        alignas(64) double taps[2][8 + kChunk + N] = {};
        const double share = rate * 0.4;
        FloorGenerators generators{stereo.leftChannel.noiseState, stereo.rightChannel.noiseState,
                                   {states[0][0], states[0][1]}};
        // The first chunk has no predecessor during which its states could be formed, so they are
        // made here before the loop.
        generators.target = std::min(kChunk, frames);
        generators.fillUpTo(kChunk);
        for (int start = 0, current = 0; start < frames; start += kChunk, current ^= 1) {
            const int count = std::min(kChunk, frames - start);
            generators.states[0] = states[current ^ 1][0];
            generators.states[1] = states[current ^ 1][1];
            generators.filled = 0;
            // The target is the next chunk's length, or 0 after the last one, so that exactly
            // `frames` steps are taken in all. With 100 frames: 64 before the loop, 36 during the
            // first chunk, none during the second. A larger target would leave the final states
            // too far ahead.
            generators.target = std::min(kChunk, frames - start - count);
            // The whole chunk is widened to double before any sum is formed, because a vector of
            // taps also takes in samples from the current chunk.
            for (int c = 0; c < 2; ++c) {
                double* h = taps[c] + 8;
                for (int i = 0; i < count; i += N) {
                    F32 x;
                    std::memcpy(&x, inputs[c] + start + i, sizeof x);
                    const F64 wide = __builtin_convertvector(x, F64);
                    std::memcpy(h + i, &wide, sizeof wide);
                }
            }
            for (int i = 0; i < count; i += N) {
                for (int c = 0; c < 2; ++c) {
                    const double* h = taps[c] + 8;
                    I32 s;
                    std::memcpy(&s, states[current][c] + i, sizeof s);
                    // The vector conversion reads integers as signed, but the states are unsigned.
                    // Flipping the top bit subtracts 2^31, and adding 2^31 after the conversion
                    // puts it back: 0 becomes -2^31 and then 0.0, and 0xFFFFFFFF becomes
                    // 2147483647 and then 4294967295.0.
                    const F64 state = __builtin_convertvector(s ^ INT32_MIN, F64) + 2147483648.0;
                    const F64 draw = state / kNoiseStateMax;
                    // With a rate of 1.25 the share is 0.5, so a draw of 0.5 gives a total of
                    // 0.625 + 0.5 + 1 = 2.125. Then `full` is about 0.4706 and `part` about
                    // 0.0588, and two full weights and the remainder add up to 1.
                    const F64 total = ((draw * rate) + share) + 1.0;
                    const F64 full = 1.0 / total;
                    const F64 part = (total - 2.0) / total;
                    F64 acc, tap;
                    std::memcpy(&acc, h + i, sizeof acc);
                    acc = acc * full;
                    // The remainder always goes to tap 2 and all other taps get the full weight,
                    // whatever the total. The arithmetic has the right amount of work, but the
                    // output is not the filter's, so it serves for timing and not for comparing
                    // samples.
                    for (int j = 1; j < 9; ++j) {
                        std::memcpy(&tap, h + i - j, sizeof tap);
                        acc = acc + (j == 2 ? part : full) * tap;
                    }
                    const F32 narrowed = __builtin_convertvector(acc, F32);
                    std::memcpy(outputs[c] + start + i, &narrowed, sizeof narrowed);
                }
                // Each vector of output is followed by N generator steps for the next chunk. The
                // steps form a serial chain, and mixing them with the vector work lets the
                // processor overlap the two.
                generators.fillUpTo(i + N);
            }
            generators.fillUpTo(kChunk);
            // Moves the chunk's last eight samples in front of the next one: after 64 frames,
            // elements 64 to 71 go to 0 to 7.
            for (int c = 0; c < 2; ++c) std::memcpy(taps[c], taps[c] + count, 8 * sizeof(double));
        }
        stereo.leftChannel.noiseState = generators.left;
        stereo.rightChannel.noiseState = generators.right;
    }
};

// The target attribute covers this function alone. As run() is always inlined, its body is built
// here with AVX2, four doubles at a time, while the rest of the program keeps its baseline.
__attribute__((target("avx2"))) void floorAvx2(StereoDust& s, const float* const* in,
                                               float* const* out, int frames, double rate) {
    Floor<4>::run(s, in, out, frames, rate);
}
void floorSse2(StereoDust& s, const float* const* in, float* const* out, int frames, double rate) {
    Floor<2>::run(s, in, out, frames, rate);
}

// The answer selects the function in floorBlocks as well as the label, so AVX2 code is reached
// only on a processor that reports it.
const char* floorSetName() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? "avx2" : "sse2";
}

void floorBlocks(benchmark::State& state, float dust, int block, Input input) {
    const DefaultFloatMode mode;
    StereoDust stereo = seededStereo();
    std::vector<float> in[2] = {makeInput<float>(input, block, 0.0), makeInput<float>(input, block, 1.0)};
    // run() reads and writes whole vectors, so up to N - 1 elements past the block may be touched.
    // Eight spare elements on the inputs and outputs take that in for both widths.
    std::vector<float> out[2] = {std::vector<float>(block + 8), std::vector<float>(block + 8)};
    in[0].resize(block + 8);
    in[1].resize(block + 8);
    const float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    const std::string set = floorSetName();
    // The function and the rate are settled before the loop, which keeps the processor check and
    // the rate calculation out of the timing.
    auto* run = set == "avx2" ? floorAvx2 : floorSse2;
    const double rate = stereoDustRate(dust);
    for (auto _ : state) {
        run(stereo, inputs, outputs, block, rate);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.SetLabel(set);
}

// The peers: stereo VST 2.4 effects a user would compare Pellucine with.
struct Peer {
    const char* name;
    const char* path;
};
// The first entry is the yardstick: the "vs peer" column and the speed targets use kPeers[0].
// Putting another peer first changes what both of them measure.
const Peer kPeers[] = {{"3BandEQ", "/usr/lib/vst/3BandEQ-vst.so"},
                       {"MaBitcrush", "/usr/lib/vst/MaBitcrush-vst.so"}};

// A file that cannot be opened for reading counts as not installed; whether it loads as a plug-in
// shows later, in peerBlocks.
bool installed(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

// One peer at its default parameters, in blocks of `block` frames of the same
// stereo signal the shipped paths get; as a host runs it: sample rate and
// block size set, resumed, then processReplacing.
void peerBlocks(benchmark::State& state, const char* path, int block) {
    const DefaultFloatMode mode;
    std::unique_ptr<host::VstPlugin> plugin;
    try {
        plugin = host::VstPlugin::open(path);
    } catch (const std::exception& e) {
        // A plug-in that fails to load is reported as an error on this benchmark, and the others
        // still run. The return is needed because the timed loop must not start without a plug-in.
        state.SkipWithError(e.what());
        return;
    }
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(block);
    plugin->resume();
    // At least two channels, and as many as the larger of the plug-in's input and output counts,
    // so each pointer it may use leads to a real buffer. A plug-in with 2 inputs and 4 outputs
    // gets 4 of each.
    const int channels = std::max({2, static_cast<int>(plugin->numInputs()), static_cast<int>(plugin->numOutputs())});
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inputs, outputs;
    for (int c = 0; c < channels; ++c) {
        // Even channels take the left signal's phase and odd ones the right's, matching
        // stereoBlocks.
        in.push_back(makeInput<float>(Input::audio, block, c % 2 ? 1.0 : 0.0));
        out.emplace_back(static_cast<std::size_t>(block));
    }
    for (int c = 0; c < channels; ++c) {
        inputs.push_back(in[c].data());
        outputs.push_back(out[c].data());
    }
    for (auto _ : state) {
        plugin->processReplacing(inputs.data(), outputs.data(), block);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Peers run at their own defaults, so the name has no dust in it; the table sets the same peer
// figure beside every dust value.
std::string peerName(const char* peer, int block) {
    return std::string("peer/") + peer + "/block:" + std::to_string(block) + "/audio";
}

// Prints the ratios once every benchmark has run.
class RatioReporter : public bench::RateReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nFrames per second (M = 10^6; medians where repeated), ratios within this run\n");
        std::printf("%-10s %5s %6s %-10s %12s %12s %9s %10s %10s %10s\n", "path", "dust", "block", "input",
                    "reference M", "shipped M", "speed-up", "of floor", "vs peer", "vs audio");
        for (const char* path : {"vst_float", "vst_double", "au_channel"}) {
            for (float dust : kDusts) {
                for (int block : kBlocks) {
                    for (Input input : {Input::audio, Input::silence, Input::subnormal}) {
                        const double ref = rate(nameOf(path, "reference", dust, block, input));
                        const double ship = rate(nameOf(path, "shipped", dust, block, input));
                        const double audio = rate(nameOf(path, "shipped", dust, block, Input::audio));
                        // The floor and the peers are registered for audio alone, so the lookup
                        // always asks for audio. Rows for silence and subnormal input are thus set
                        // against the floor's audio rate.
                        const double floor = rate(nameOf("floor", "lanes", dust, block, Input::audio));
                        const double peer = rate(peerName(kPeers[0].name, block));
                        // A rate of zero or less is treated as not run. Under a benchmark filter
                        // the rows without a shipped figure drop out, and a missing reference,
                        // floor or peer merely leaves its column blank.
                        if (ship <= 0) continue;
                        std::printf("%-10s %5.1f %6d %-10s", path, dust, block, kInputNames[static_cast<int>(input)]);
                        if (ref > 0)
                            std::printf(" %12.2f %12.2f %8.2fx", ref / 1e6, ship / 1e6, ship / ref);
                        else
                            std::printf(" %12s %12.2f %9s", "", ship / 1e6, "");
                        // The floor works on float stereo and is therefore compared with vst_float
                        // alone. The peer figure stands beside both stereo paths, though the peers
                        // process float samples in either case.
                        const bool stereo = std::string(path) != "au_channel";
                        if (std::string(path) == "vst_float" && floor > 0)
                            std::printf(" %10.2f", ship / floor);
                        else
                            std::printf(" %10s", "");
                        if (stereo && peer > 0 && input == Input::audio)
                            std::printf(" %10.2f", ship / peer);
                        else
                            std::printf(" %10s", "");
                        // At 90 M frames/s for silence and 100 M for audio this prints 0.90,
                        // meaning that silence costs more per frame than audio.
                        if (input != Input::audio) std::printf(" %10.2f", ship / audio);
                        std::printf("\n");
                    }
                }
            }
        }
        std::printf("\nfloor (%s): ", floorSetName());
        for (int block : kBlocks)
            if (const double r = rate(nameOf("floor", "lanes", 0.5f, block, Input::audio)); r > 0)
                std::printf("block %d %.2f M/s  ", block, r / 1e6);
        std::printf("\n");
        for (const Peer& peer : kPeers) {
            std::printf("peer %-10s", peer.name);
            for (int block : kBlocks)
                if (const double r = rate(peerName(peer.name, block)); r > 0)
                    std::printf("  block %d %.2f M/s", block, r / 1e6);
            std::printf("%s\n", installed(peer.path) ? "" : "  (not installed)");
        }
        printSets();
        printTargets();
        std::printf("\n\"of floor\" is shipped/floor at the same dust and block;\n"
                    "\"vs peer\" is shipped stereo frames/s over the %s's at the same block;\n"
                    "\"vs audio\" is shipped frames/s with this input over those with audio (>= 1 means no dearer).\n",
                    kPeers[0].name);
    }

    // The lanes of each instruction set side by side, where they were run.
    void printSets() const {
        std::printf("\nPer instruction set (audio), M frames/s (shipped: %s)\n%-10s %5s %6s",
                    lanes::nameOf(lanes::bestAvailable()), "path", "dust", "block");
        for (lanes::InstructionSet set : lanes::kInstructionSets) std::printf(" %10s", lanes::nameOf(set));
        std::printf(" %10s\n", "avx2/sse2");
        for (const char* path : {"vst_float", "vst_double", "au_channel"}) {
            for (float dust : kDusts) {
                for (int block : kBlocks) {
                    // Rates are kept in the order of kInstructionSets. The last column divides
                    // entry 1 by entry 0 under the heading "avx2/sse2", so it depends on SSE2
                    // being first and AVX2 second in that list.
                    double rates[std::size(lanes::kInstructionSets)] = {};
                    bool any = false;
                    for (std::size_t k = 0; k < std::size(lanes::kInstructionSets); ++k) {
                        rates[k] = rate(nameOf(path, lanes::nameOf(lanes::kInstructionSets[k]), dust, block, Input::audio));
                        any = any || rates[k] > 0;
                    }
                    // A row appears if at least one set was run; sets without a figure show a
                    // dash.
                    if (!any) continue;
                    std::printf("%-10s %5.1f %6d", path, dust, block);
                    for (double r : rates) r > 0 ? std::printf(" %10.2f", r / 1e6) : std::printf(" %10s", "-");
                    if (rates[0] > 0 && rates[1] > 0) std::printf(" %10.3f", rates[1] / rates[0]);
                    std::printf("\n");
                }
            }
        }
    }

    // The speed targets, from the figures above, where they were run: short
    // blocks nearly as fast per frame as long ones, and the float path at
    // least level with the 3-Band EQ at Dust 0.5 and 1.
    void printTargets() const {
        std::printf("\ntargets (vst_float, audio):\n");
        auto shipped = [&](float dust, int block) { return rate(nameOf("vst_float", "shipped", dust, block, Input::audio)); };
        // Prints nothing for a value that was not measured. A missed target changes the printed
        // word alone; the exit status stays 0.
        auto line = [](const char* what, double value, double target) {
            if (value > 0) std::printf("  %-44s %6.3f  (target >= %.2f) %s\n", what, value, target,
                                       value >= target ? "met" : "MISSED");
        };
        char what[80];
        for (float dust : kDusts) {
            const double b512 = shipped(dust, 512);
            // Block 512 is the divisor for the short blocks, so without it there is no ratio to
            // judge. As an example, 80 M frames/s at block 32 against 100 M at 512 gives 0.800,
            // below 0.90, and prints MISSED.
            if (b512 <= 0) continue;
            for (const auto& [block, target] : {std::pair{32, 0.90}, std::pair{64, 0.95}}) {
                std::snprintf(what, sizeof what, "Dust %.1f, block %d over block 512", dust, block);
                line(what, shipped(dust, block) / b512, target);
            }
        }
        for (float dust : {0.5f, 1.0f}) {
            for (int block : {512, 64}) {
                const double eq = rate(peerName(kPeers[0].name, block));
                // Without a figure for the peer at this block, as when it is not installed, the
                // comparison is left out and does not count as missed.
                if (eq <= 0) continue;
                std::snprintf(what, sizeof what, "Dust %.1f, block %d, vs 3-Band EQ", dust, block);
                line(what, shipped(dust, block) / eq, 1.0);
            }
        }
    }

};

// Registers every combination the tables look up: 3 dusts, 4 blocks and 3 inputs, each for 2 forms
// on 3 paths, which makes 216 before the lanes, the floor and the peers are added.
void registerAll() {
    for (float dust : kDusts) {
        for (int block : kBlocks) {
            for (Input input : {Input::audio, Input::silence, Input::subnormal}) {
                auto add = [&](const char* path, const char* form, Form what, auto function) {
                    // The inner lambda copies what it needs, since it is called after registerAll
                    // has returned and the loop variables no longer exist.
                    benchmark::RegisterBenchmark(nameOf(path, form, dust, block, input).c_str(),
                                                 [=](benchmark::State& s) { function(s, what, dust, block, input); });
                };
                for (const auto& [form, what] : {std::pair{"reference", Form{Form::reference, {}}},
                                                  std::pair{"shipped", Form{Form::shipped, {}}}}) {
                    add("vst_float", form, what, stereoBlocks<float>);
                    add("vst_double", form, what, stereoBlocks<double>);
                    add("au_channel", form, what, channelBlocks);
                }
                // The forced lanes and the floor are run on audio alone, as the tables ask for no
                // other input from them; this also keeps the run shorter.
                if (input != Input::audio) continue;
                // Each instruction set the lanes have, where this processor has it.
                for (lanes::InstructionSet set : lanes::kInstructionSets) {
                    // Forcing a set the processor lacks would stop the whole program on an illegal
                    // instruction, so such sets are never registered.
                    if (!lanes::isAvailable(set)) continue;
                    const Form what{Form::lanes, set};
                    add("vst_float", lanes::nameOf(set), what, stereoBlocks<float>);
                    add("vst_double", lanes::nameOf(set), what, stereoBlocks<double>);
                    add("au_channel", lanes::nameOf(set), what, channelBlocks);
                }
                benchmark::RegisterBenchmark(nameOf("floor", "lanes", dust, block, input).c_str(),
                                             [=](benchmark::State& s) { floorBlocks(s, dust, block, input); });
            }
        }
    }
    for (const Peer& peer : kPeers) {
        if (!installed(peer.path)) continue;
        for (int block : kBlocks) {
            const char* path = peer.path;
            benchmark::RegisterBenchmark(peerName(peer.name, block).c_str(),
                                         [=](benchmark::State& s) { peerBlocks(s, path, block); });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize takes the benchmark flags out of argv; anything left over is an unknown argument
    // and ends the program before any timing.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
