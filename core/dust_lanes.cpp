#include "dust_lanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

// The lane code is written once, with the compiler's generic vector types, and
// inlined into one entry point per instruction set; the entry's target
// attribute decides which instructions the vectors become. Nothing here is
// ever called with a vector argument across a real call, so the vector ABI
// warnings do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define LANE_INLINE inline __attribute__((always_inline))

namespace pellucine::lanes {
namespace {

constexpr int kChunkFrames = 256;
constexpr int kLead = kHistoryLength - 1;  // history entries 9..0 lie before the chunk's inputs
constexpr int kMaxLanes = 4;

// Above this rate the window total could reach values whose repeated
// subtraction of 1.0 is no longer exact; such blocks go the plain way.
constexpr double kLargestLaneRate = 1099511627776.0;  // 2^40

// The largest dither term is below 2^-50 of the narrowed value's magnitude;
// every value within this fraction of the input settles the same way.
constexpr double kDitherReach = 1.0 / 1099511627776.0;  // 2^-40

template <int N>
struct Lanes {
    typedef double F64 __attribute__((vector_size(8 * N)));
    typedef float F32 __attribute__((vector_size(4 * N)));
    typedef std::int32_t I32 __attribute__((vector_size(4 * N)));
    typedef std::int64_t Mask64 __attribute__((vector_size(8 * N)));  // what comparisons give
    typedef std::int32_t Mask32 __attribute__((vector_size(4 * N)));
};

template <typename V, typename T>
LANE_INLINE V broadcast(T value) {
    V v;
    for (unsigned k = 0; k < sizeof(V) / sizeof(T); ++k) v[k] = value;
    return v;
}

template <typename V, typename T>
LANE_INLINE V loadLanes(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
LANE_INLINE void storeLanes(T* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename Mask>
LANE_INLINE bool anyLane(Mask m) {
    for (unsigned k = 1; k < sizeof(Mask) / sizeof(m[0]); ++k) m[0] |= m[k];
    return m[0] != 0;
}

template <typename Mask>
LANE_INLINE bool allLanes(Mask m) {
    for (unsigned k = 1; k < sizeof(Mask) / sizeof(m[0]); ++k) m[0] &= m[k];
    return m[0] != 0;
}

template <int N>
LANE_INLINE typename Lanes<N>::F64 absolute(typename Lanes<N>::F64 v) {
    using Mask64 = typename Lanes<N>::Mask64;
    return reinterpret_cast<typename Lanes<N>::F64>(reinterpret_cast<Mask64>(v) &
                                                    broadcast<Mask64>(0x7FFFFFFFFFFFFFFFll));
}

// Generator states as doubles: exact, via the signed conversion SSE2 has.
template <int N>
LANE_INLINE typename Lanes<N>::F64 stateValues(const std::uint32_t* states) {
    using L = Lanes<N>;
    const auto bits = loadLanes<typename L::I32>(states) ^ broadcast<typename L::I32>(INT32_MIN);
    return __builtin_convertvector(bits, typename L::F64) + 2147483648.0;
}

// The values that stay fixed for a block.
struct BlockValues {
    double dustRate;
    double dustShare;  // dustRate * 0.4
    double dryWet;
    bool blend;        // dryWet < 1
    bool zeroRate;     // the window total is 1 for every frame and the draw only scales a zero
    int firstMixedTap; // taps below always weigh 1/T
    int firstZeroTap;  // taps from here on always weigh 0
};

bool lanesTake(double dustRate, double dryWet) {
    return dustRate >= 0.0 && dustRate <= kLargestLaneRate && std::isfinite(dryWet);
}

BlockValues blockValues(double dustRate, double dryWet) {
    BlockValues b{};
    b.dustRate = dustRate;
    b.dustShare = dustRate * 0.4;
    b.dryWet = dryWet;
    b.blend = dryWet < 1.0;
    b.zeroRate = dustRate == 0.0;
    // The draw lies in (0, 1], and rounding is monotonic, so every frame's
    // total lies between these two.
    const double lowestTotal = (0.0 + b.dustShare) + 1.0;
    const double highestTotal = (dustRate + b.dustShare) + 1.0;
    b.firstMixedTap = 0;
    while (b.firstMixedTap < kTapCount && lowestTotal - b.firstMixedTap > 1.0) ++b.firstMixedTap;
    b.firstZeroTap = b.firstMixedTap;
    while (b.firstZeroTap < kTapCount && highestTotal - b.firstZeroTap > 0.0) ++b.firstZeroTap;
    return b;
}

// Scratch space of one channel for one chunk.
struct ChannelChunk {
    // History 9..0, then the chunk's guarded inputs, then zero padding.
    double guarded[kLead + kChunkFrames + kMaxLanes];
    double results[kChunkFrames + kMaxLanes];
    // states[i] is the generator state frame i is filtered with, states[i + 1]
    // the one it is dithered with; then padding.
    std::uint32_t states[kChunkFrames + 1 + kMaxLanes];
};

LANE_INLINE std::uint32_t stepped(std::uint32_t state) {
    advanceNoise(state);
    return state;
}

LANE_INLINE void runStereoGenerators(StereoDust& stereo, ChannelChunk& left, ChannelChunk& right,
                                     int frames) {
    std::uint32_t l = stereo.leftChannel.noiseState;
    std::uint32_t r = stereo.rightChannel.noiseState;
    for (int i = 0; i < frames; ++i) {
        left.states[i] = l;
        right.states[i] = r;
        l = stepped(l);
        r = stepped(r);
        const std::uint32_t again = stepped(r);
        r = generatorsTooClose(l, r) ? again : r;
    }
    left.states[frames] = stereo.leftChannel.noiseState = l;
    right.states[frames] = stereo.rightChannel.noiseState = r;
}

LANE_INLINE void runChannelGenerator(DustChannelState& channel, ChannelChunk& chunk, int frames) {
    std::uint32_t s = channel.noiseState;
    for (int i = 0; i < frames; ++i) {
        chunk.states[i] = s;
        s = stepped(s);
    }
    chunk.states[frames] = channel.noiseState = s;
}

LANE_INLINE double guardedInput(double x, std::uint32_t state) {
    return std::fabs(x) < kGuardThreshold ? static_cast<double>(state) * kGuardScale : x;
}

template <int N, typename Sample>
LANE_INLINE typename Lanes<N>::F64 loadSamples(const Sample* source, std::size_t stride) {
    using F64 = typename Lanes<N>::F64;
    if constexpr (std::is_same_v<Sample, double>) {
        if (stride == 1) return loadLanes<F64>(source);
    } else {
        if (stride == 1) return __builtin_convertvector(loadLanes<typename Lanes<N>::F32>(source), F64);
    }
    F64 v;
    for (int k = 0; k < N; ++k) v[k] = static_cast<double>(source[k * stride]);
    return v;
}

// Lays out the channel's history and the chunk's guarded inputs (the states
// must be in place). Returns whether every value a tap reads is finite.
template <int N, typename Sample>
LANE_INLINE bool layOut(ChannelChunk& chunk, const DustChannelState& channel, const Sample* source,
                        std::size_t stride, int frames) {
    using L = Lanes<N>;
    bool finite = true;
    for (int m = 0; m < kLead; ++m) {
        chunk.guarded[m] = channel.history[kLead - 1 - m];
        // Entries 9 and 8 (m = 0, 1) are only moved on, never read by a tap.
        if (m >= 2) finite = finite && std::fabs(chunk.guarded[m]) <= DBL_MAX;
    }
    double* guarded = chunk.guarded + kLead;
    auto inRange = broadcast<typename L::Mask64>(-1ll);
    int i = 0;
    for (; i + N <= frames; i += N) {
        const auto x = loadSamples<N>(source + i * stride, stride);
        const auto replacement = stateValues<N>(chunk.states + i) * kGuardScale;
        const auto magnitude = absolute<N>(x);
        storeLanes(guarded + i, magnitude < kGuardThreshold ? replacement : x);
        inRange &= magnitude <= DBL_MAX;  // false for infinities and NaN
    }
    finite = finite && allLanes(inRange);
    for (; i < frames; ++i) {
        guarded[i] = guardedInput(static_cast<double>(source[i * stride]), chunk.states[i]);
        finite = finite && std::fabs(guarded[i]) <= DBL_MAX;
    }
    for (int k = 0; k < kMaxLanes; ++k) {
        guarded[frames + k] = 0.0;
        chunk.states[frames + 1 + k] = 1;
    }
    return finite;
}

template <int N>
struct FrameTerms {
    typename Lanes<N>::F64 total;      // T
    typename Lanes<N>::F64 full;       // 1/T, the weight of a whole tap
    typename Lanes<N>::F64 remainder;  // (T - whole taps)/T, the weight of the partial tap
};

template <int N>
LANE_INLINE FrameTerms<N> frameTerms(typename Lanes<N>::F64 draw, const BlockValues& b) {
    using F64 = typename Lanes<N>::F64;
    const F64 total = ((draw * b.dustRate) + b.dustShare) + 1.0;
    if (b.zeroRate) return {total, broadcast<F64>(1.0), broadcast<F64>(1.0)};  // total is 1
    // Every subtraction of 1.0 from the total is exact, so after m whole taps
    // the portion left is total - m.
    F64 wholeTaps = broadcast<F64>(static_cast<double>(b.firstMixedTap));
    for (int j = b.firstMixedTap; j < b.firstZeroTap; ++j)
        wholeTaps += total - static_cast<double>(j) > 1.0 ? broadcast<F64>(1.0) : broadcast<F64>(0.0);
    return {total, 1.0 / total, (total - wholeTaps) / total};
}

// The weight of tap j: portion / T with the portion 1, the remainder or 0.
template <int N>
LANE_INLINE typename Lanes<N>::F64 tapWeight(int j, const FrameTerms<N>& t, const BlockValues& b) {
    using F64 = typename Lanes<N>::F64;
    if (j < b.firstMixedTap) return t.full;
    if (j >= b.firstZeroTap) return broadcast<F64>(0.0);  // 0.0 / T
    const F64 left = t.total - static_cast<double>(j);
    return left > 1.0 ? t.full : (left > 0.0 ? t.remainder : broadcast<F64>(0.0));
}

template <int N>
LANE_INLINE typename Lanes<N>::F64 draws(const ChannelChunk& chunk, int i, const BlockValues& b) {
    using F64 = typename Lanes<N>::F64;
    // With a zero rate the draw only multiplies a signed zero, whose sign a
    // positive factor keeps.
    if (b.zeroRate) return broadcast<F64>(1.0);
    return stateValues<N>(chunk.states + i) / kNoiseStateMax;
}

// Filters the chunk's frames in lanes; all taps finite.
template <int N>
LANE_INLINE void filterLanes(ChannelChunk& chunk, DustChannelState& channel, const BlockValues& b,
                             bool firstNegated, int frames) {
    using L = Lanes<N>;
    using F64 = typename L::F64;
    using Mask64 = typename L::Mask64;
    Mask64 signs;
    for (int k = 0; k < N; ++k) signs[k] = (firstNegated != ((k & 1) != 0)) ? INT64_MIN : 0;
    const double* guarded = chunk.guarded + kLead;
    for (int i = 0; i < frames; i += N) {
        const double* at = guarded + i;
        const F64 x = loadLanes<F64>(at);
        const F64 draw = draws<N>(chunk, i, b);
        const F64 slope = absolute<N>(x - loadLanes<F64>(at - 1));
        F64 noise = draw * (((1.0 - slope) * b.dustRate) * 0.002);
        noise = reinterpret_cast<F64>(reinterpret_cast<Mask64>(noise) ^ signs);
        const FrameTerms<N> terms = frameTerms<N>(draw, b);

        F64 acc = noise;
        for (int j = 0; j < b.firstZeroTap; ++j) acc = acc + tapWeight<N>(j, terms, b) * loadLanes<F64>(at - j);
        // The zero-weight taps add signed zeros, which change nothing unless
        // the sum is itself a zero.
        if (b.firstZeroTap < kTapCount && anyLane(acc == 0.0)) {
            for (int j = b.firstZeroTap; j < kTapCount; ++j)
                acc = acc + broadcast<F64>(0.0) * loadLanes<F64>(at - j);
        }
        if (b.blend) acc = ((1.0 - b.dryWet) * x) + (acc * b.dryWet);
        storeLanes(chunk.results + i, acc);
    }
    // The weights of the last frame stay in the channel state.
    const int last = frames - 1;
    const int lane = last % N;
    const FrameTerms<N> terms = frameTerms<N>(draws<N>(chunk, last - lane, b), b);
    for (int j = 0; j < kTapCount; ++j) channel.weights[j] = tapWeight<N>(j, terms, b)[lane];
}

// The plain route for chunks that hold infinities or NaN.
LANE_INLINE void filterPlain(ChannelChunk& chunk, DustChannelState& channel, const BlockValues& b,
                             bool firstNegated, int frames) {
    for (int i = 0; i < frames; ++i) {
        channel.noiseState = chunk.states[i];
        chunk.results[i] = processDustSample(channel, chunk.guarded[kLead + i], b.dustRate,
                                             b.dryWet, firstNegated != ((i & 1) != 0));
    }
    channel.noiseState = chunk.states[frames];
}

template <int N>
LANE_INLINE void filter(ChannelChunk& chunk, DustChannelState& channel, const BlockValues& b,
                        bool firstNegated, int frames, bool finite) {
    if (finite)
        filterLanes<N>(chunk, channel, b, firstNegated, frames);
    else
        filterPlain(chunk, channel, b, firstNegated, frames);
    for (int k = 0; k < kHistoryLength; ++k) channel.history[k] = chunk.guarded[kLead + frames - 1 - k];
}

LANE_INLINE void storeResults(const ChannelChunk& chunk, double* destination, std::size_t stride,
                              int frames) {
    for (int i = 0; i < frames; ++i) destination[i * stride] = chunk.results[i];
}

// Narrows the results with the dither. A value settles without the dither
// when every value within kDitherReach of it narrows to the same float32: the
// dithered sum lies in that interval, and rounding is monotonic.
template <int N>
LANE_INLINE void storeResults(const ChannelChunk& chunk, float* destination, std::size_t stride,
                              int frames, ExactDither exactDither) {
    using L = Lanes<N>;
    using F32 = typename L::F32;
    int i = 0;
    for (; i + N <= frames; i += N) {
        const auto y = loadLanes<typename L::F64>(chunk.results + i);
        const auto reach = absolute<N>(y) * kDitherReach;
        const F32 narrowed = __builtin_convertvector(y, F32);
        const F32 above = __builtin_convertvector(y + reach, F32);
        const F32 below = __builtin_convertvector(y - reach, F32);
        const F32 magnitude = reinterpret_cast<F32>(reinterpret_cast<typename L::Mask32>(narrowed) &
                                                    broadcast<typename L::Mask32>(0x7FFFFFFF));
        // Normal float32 results only: a zero or subnormal one carries a dither
        // that is large against the value, and infinities and NaN go exactly.
        const auto settled = (above == below) & (magnitude >= FLT_MIN) & (magnitude <= FLT_MAX);
        float* out = destination + i * stride;
        if (allLanes(settled) && stride == 1) {
            storeLanes(out, narrowed);
            continue;
        }
        for (int k = 0; k < N; ++k)
            out[k * stride] = settled[k] ? narrowed[k] : exactDither(y[k], chunk.states[i + k + 1]);
    }
    for (; i < frames; ++i) destination[i * stride] = exactDither(chunk.results[i], chunk.states[i + 1]);
}

template <int N, typename Sample>
LANE_INLINE void stereoBlock(StereoDust& stereo, const Sample* const* inputs, Sample* const* outputs,
                             std::int32_t sampleFrames, float dust, float dryWet) {
    if (sampleFrames <= 0) return;
    const double dustRate = stereoDustRate(dust);
    const double wet = static_cast<double>(dryWet);
    if (!lanesTake(dustRate, wet)) {
        reference::processStereoBlock(stereo, inputs, outputs, sampleFrames, dust, dryWet);
        return;
    }
    const BlockValues b = blockValues(dustRate, wet);
    ChannelChunk left, right;
    for (std::int32_t start = 0; start < sampleFrames; start += kChunkFrames) {
        const int frames = static_cast<int>(std::min<std::int32_t>(kChunkFrames, sampleFrames - start));
        runStereoGenerators(stereo, left, right, frames);
        // Both channels are read before either is written, so one channel's
        // output may be the other's input.
        const bool leftFinite = layOut<N>(left, stereo.leftChannel, inputs[0] + start, 1, frames);
        const bool rightFinite = layOut<N>(right, stereo.rightChannel, inputs[1] + start, 1, frames);
        filter<N>(left, stereo.leftChannel, b, stereo.signFlip, frames, leftFinite);
        filter<N>(right, stereo.rightChannel, b, stereo.signFlip, frames, rightFinite);
        if constexpr (std::is_same_v<Sample, float>) {
            storeResults<N>(left, outputs[0] + start, 1, frames, ditherToFloat);
            storeResults<N>(right, outputs[1] + start, 1, frames, ditherToFloat);
        } else {
            storeResults(left, outputs[0] + start, 1, frames);
            storeResults(right, outputs[1] + start, 1, frames);
        }
        if (frames % 2 != 0) stereo.signFlip = !stereo.signFlip;
    }
}

template <int N>
LANE_INLINE bool channelBlock(DustChannelState& channel, bool& signFlip, const float* source,
                              float* destination, std::uint32_t frames, std::uint32_t stride,
                              double dustRate, double dryWet, ExactDither exactDither) {
    if (!lanesTake(dustRate, dryWet)) return false;
    const BlockValues b = blockValues(dustRate, dryWet);
    ChannelChunk chunk;
    for (std::uint32_t start = 0; start < frames; start += kChunkFrames) {
        const int count = static_cast<int>(std::min<std::uint32_t>(kChunkFrames, frames - start));
        const std::size_t offset = static_cast<std::size_t>(start) * stride;
        runChannelGenerator(channel, chunk, count);
        filter<N>(chunk, channel, b, signFlip,
                  count, layOut<N>(chunk, channel, source + offset, stride, count));
        storeResults<N>(chunk, destination + offset, stride, count, exactDither);
        if (count % 2 != 0) signFlip = !signFlip;
    }
    return true;
}

// One entry per instruction set and block kind.

void stereoFloatSse2(StereoDust& s, const float* const* in, float* const* out, std::int32_t n,
                     float dust, float dryWet) {
    stereoBlock<2>(s, in, out, n, dust, dryWet);
}
void stereoDoubleSse2(StereoDust& s, const double* const* in, double* const* out, std::int32_t n,
                      float dust, float dryWet) {
    stereoBlock<2>(s, in, out, n, dust, dryWet);
}
bool channelSse2(DustChannelState& c, bool& sign, const float* src, float* dst, std::uint32_t n,
                 std::uint32_t stride, double rate, double wet, ExactDither exact) {
    return channelBlock<2>(c, sign, src, dst, n, stride, rate, wet, exact);
}

__attribute__((target("avx2"))) void stereoFloatAvx2(StereoDust& s, const float* const* in,
                                                     float* const* out, std::int32_t n, float dust,
                                                     float dryWet) {
    stereoBlock<4>(s, in, out, n, dust, dryWet);
}
__attribute__((target("avx2"))) void stereoDoubleAvx2(StereoDust& s, const double* const* in,
                                                      double* const* out, std::int32_t n,
                                                      float dust, float dryWet) {
    stereoBlock<4>(s, in, out, n, dust, dryWet);
}
__attribute__((target("avx2"))) bool channelAvx2(DustChannelState& c, bool& sign, const float* src,
                                                 float* dst, std::uint32_t n, std::uint32_t stride,
                                                 double rate, double wet, ExactDither exact) {
    return channelBlock<4>(c, sign, src, dst, n, stride, rate, wet, exact);
}

InstructionSet detectBest() { return isAvailable(InstructionSet::avx2) ? InstructionSet::avx2 : InstructionSet::sse2; }

// Detected while the library loads, so the audio thread never waits on it.
const InstructionSet bestSet = detectBest();

}  // namespace

bool isAvailable(InstructionSet set) {
    if (set == InstructionSet::sse2) return true;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

InstructionSet bestAvailable() { return bestSet; }

void processStereoBlock(InstructionSet set, StereoDust& stereo, const float* const* inputs,
                        float* const* outputs, std::int32_t sampleFrames, float dust, float dryWet) {
    if (set == InstructionSet::avx2)
        stereoFloatAvx2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
    else
        stereoFloatSse2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
}

void processStereoBlock(InstructionSet set, StereoDust& stereo, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames, float dust,
                        float dryWet) {
    if (set == InstructionSet::avx2)
        stereoDoubleAvx2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
    else
        stereoDoubleSse2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
}

bool processChannelBlock(InstructionSet set, DustChannelState& channel, bool& signFlip,
                         const float* source, float* destination, std::uint32_t frames,
                         std::uint32_t stride, double dustRate, double dryWet,
                         ExactDither exactDither) {
    if (set == InstructionSet::avx2)
        return channelAvx2(channel, signFlip, source, destination, frames, stride, dustRate, dryWet,
                           exactDither);
    return channelSse2(channel, signFlip, source, destination, frames, stride, dustRate, dryWet,
                       exactDither);
}

}  // namespace pellucine::lanes
