// The lane code behind the entries of dust_lanes.cpp. Private to core/:
// everything lies in an unnamed namespace.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dust_lanes.h"

// The lane code is written once, with the compiler's generic vector types, and
// inlined into functions compiled for one instruction set each; their target
// attribute decides which instructions the vectors become. Nothing here is
// ever called with a vector argument across a real call, so the vector ABI
// notes do not apply (the build turns them off for the files that include
// this one).
// GCC splits the generator loop in two, the left chain alone and then the
// right chain with the left chain computed again, which costs more than it
// saves on the integer ports the vector work needs too.
#pragma GCC optimize("no-tree-loop-distribution")

#define LANE_INLINE inline __attribute__((always_inline))
#define LANE_INLINE_LAMBDA __attribute__((always_inline))

namespace pellucine::lanes {
namespace {

constexpr int kChunkFrames = 64;
constexpr int kLead = kHistoryLength - 1;  // history entries 9..0 lie before the chunk's inputs
constexpr int kMaxLanes = 4;

// Above this rate the window total could reach values whose repeated
// subtraction of 1.0 is no longer exact; such blocks go the plain way.
constexpr double kLargestLaneRate = 1099511627776.0;  // 2^40

// How near, in units of a double's last place, the bits that narrowing drops
// may lie to their midpoint before a value takes the exact dither; the dither
// itself reaches fewer than eight units.
constexpr std::uint32_t kDitherReach = 1u << 12;

template <int N>
struct Lanes {
    typedef double F64 __attribute__((vector_size(8 * N)));
    typedef float F32 __attribute__((vector_size(4 * N)));
    typedef std::int32_t I32 __attribute__((vector_size(4 * N)));
    typedef std::int64_t Mask64 __attribute__((vector_size(8 * N)));  // what comparisons give
    typedef std::int32_t Mask32 __attribute__((vector_size(4 * N)));
    typedef std::uint32_t U32x2 __attribute__((vector_size(8 * N)));  // a double's two halves
    typedef std::int32_t Mask32x2 __attribute__((vector_size(8 * N)));
};

template <typename V, typename T, std::size_t... Lane>
LANE_INLINE V broadcastLanes(T value, std::index_sequence<Lane...>) {
    using Element = std::remove_cvref_t<decltype(V{}[0])>;
    return V{((void)Lane, static_cast<Element>(value))...};
}

// One value in every lane: an initializer of equal values, which compilers
// turn into a single broadcast (filling lane by lane becomes inserts).
template <typename V, typename T>
LANE_INLINE V broadcast(T value) {
    return broadcastLanes<V>(value, std::make_index_sequence<sizeof(V) / sizeof(V{}[0])>{});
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

// Whether any lane of a comparison's mask is set. A mask of four lanes,
// which only the AVX2 entries have, is one test of all its bits (in
// assembly, as in `widened` below).
template <typename Mask>
LANE_INLINE bool anyLane(Mask m) {
#if !defined(__clang__)
    if constexpr (sizeof(Mask) == 32) {
        bool any;
        asm("vptest %1, %1" : "=@ccnz"(any) : "x"(m));
        return any;
    }
#endif
    for (unsigned k = 1; k < sizeof(Mask) / sizeof(m[0]); ++k) m[0] |= m[k];
    return m[0] != 0;
}

// Whether every lane of a comparison's mask (each lane all ones or zero) is set.
template <typename Mask>
LANE_INLINE bool allLanes(Mask m) {
    return !anyLane(~m);
}

template <int N>
LANE_INLINE typename Lanes<N>::F64 absolute(typename Lanes<N>::F64 v) {
    using Mask64 = typename Lanes<N>::Mask64;
    return reinterpret_cast<typename Lanes<N>::F64>(reinterpret_cast<Mask64>(v) &
                                                    broadcast<Mask64>(0x7FFFFFFFFFFFFFFFll));
}

// Widening to doubles. GCC 12 does the generic four-lane conversions in two
// halves; AVX has one instruction for each, and four lanes only run in the
// AVX2 entries. They are written as assembly, since the intrinsics cannot be
// called from code that is generic until it is inlined. Clang needs neither:
// it makes one instruction of the generic form, and it checks assembly
// operands against the generic function's instruction set.
template <int N, typename V>
LANE_INLINE typename Lanes<N>::F64 widened(V v) {
    typename Lanes<N>::F64 wide;
#if defined(__clang__)
    wide = __builtin_convertvector(v, typename Lanes<N>::F64);
#else
    if constexpr (N == 4 && std::is_same_v<V, typename Lanes<N>::F32>)
        asm("vcvtps2pd %1, %0" : "=x"(wide) : "xm"(v));
    else if constexpr (N == 4)
        asm("vcvtdq2pd %1, %0" : "=x"(wide) : "xm"(v));
    else
        wide = __builtin_convertvector(v, typename Lanes<N>::F64);
#endif
    return wide;
}

// Generator states as doubles: exact, via the signed conversion SSE2 has.
template <int N>
LANE_INLINE typename Lanes<N>::F64 stateValues(const std::uint32_t* states) {
    using L = Lanes<N>;
    const auto bits = loadLanes<typename L::I32>(states) ^ broadcast<typename L::I32>(INT32_MIN);
    return widened<N>(bits) + 2147483648.0;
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

// Scratch space of one channel for one chunk, laid out so that the chunk's
// inputs and every other array start on a cache line: a full-width load that
// straddles two lines costs two.
struct ChannelChunk {
    alignas(64) double alignment[16 - kLead];
    // History 9..0, then the chunk's guarded inputs, then zero padding.
    double guarded[kLead + kChunkFrames + kMaxLanes];
    alignas(64) double results[kChunkFrames + kMaxLanes];
    // states[i] is the generator state frame i is filtered with, states[i + 1]
    // the one it is dithered with; then padding.
    alignas(64) std::uint32_t states[kChunkFrames + 1 + kMaxLanes];
};

// xorshift32 is linear over GF(2): k steps are a fixed 32 x 32 bit matrix,
// applied here as four tables of 256 entries, one per byte of the state.
struct JumpTable {
    std::uint32_t part[4][256];
};

constexpr std::uint32_t steppedTimes(std::uint32_t x, int steps) {
    for (int k = 0; k < steps; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    return x;
}

constexpr JumpTable makeJumpTable(int steps) {
    JumpTable table{};
    std::uint32_t column[32] = {};
    for (int bit = 0; bit < 32; ++bit) column[bit] = steppedTimes(1u << bit, steps);
    for (int part = 0; part < 4; ++part) {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            std::uint32_t sum = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((byte >> bit) & 1u) sum ^= column[8 * part + bit];
            table.part[part][byte] = sum;
        }
    }
    return table;
}

// Eight steps ahead, the distance between the lanes of an orbit tile.
constexpr int kTileSteps = 8;
constexpr JumpTable kJumpTile = makeJumpTable(kTileSteps);

LANE_INLINE std::uint32_t jumped(std::uint32_t x, const JumpTable& table) {
    return table.part[0][x & 0xFFu] ^ table.part[1][(x >> 8) & 0xFFu] ^
           table.part[2][(x >> 16) & 0xFFu] ^ table.part[3][x >> 24];
}

template <int W>
struct Words {
    typedef std::uint32_t U32 __attribute__((vector_size(4 * W)));
};

template <typename V>
LANE_INLINE V steppedLanes(const V& state) {
    V v = state;
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
}

// Four rows of four words into four columns: out[4 * i + t] = rows[t][i].
LANE_INLINE void storeTransposed4(const Words<4>::U32* rows, std::uint32_t* out, int stride) {
    using V = Words<4>::U32;
    const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
    const V t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
    const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
    const V t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
    storeLanes(out, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
    storeLanes(out + stride, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
    storeLanes(out + 2 * stride, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
    storeLanes(out + 3 * stride, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
}

// Eight rows of eight words into eight columns: out[8 * i + t] = rows[t][i].
LANE_INLINE void storeTransposed8(const Words<8>::U32* rows, std::uint32_t* out) {
    using V = Words<8>::U32;
    V t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(rows[k], rows[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(rows[k], rows[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 8; k += 4) {
        for (int h = 0; h < 2; ++h) {
            u[k + h] = __builtin_shufflevector(t[k + h], t[k + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[k + h + 2] = __builtin_shufflevector(t[k + h], t[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    // u[0..3] hold columns 0, 2, 1, 3 of rows 0-3 in their halves (columns 4-7
    // in the upper halves), u[4..7] the same of rows 4-7.
    const int order[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
        storeLanes(out + 8 * order[k], __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11));
        storeLanes(out + 8 * (order[k] + 4),
                   __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15));
    }
}

// Writes the orbit x0, x1, ... x_{8W-1} of the state x0 and returns x_{8W}:
// W lanes, eight steps apart, each take eight steps side by side, and the
// rows are transposed into order. The lanes start from x0 by jumps of eight
// steps, a table lookup each.
template <int W>
LANE_INLINE std::uint32_t orbitTile(std::uint32_t x0, std::uint32_t* out) {
    using V = typename Words<W>::U32;
    std::uint32_t starts[W];
    starts[0] = x0;
    for (int i = 1; i < W; ++i) starts[i] = jumped(starts[i - 1], kJumpTile);
    V v = loadLanes<V>(starts);
    V rows[kTileSteps];
    for (int t = 0; t < kTileSteps; ++t) {
        rows[t] = v;
        v = steppedLanes(v);
    }
    if constexpr (W == 8) {
        storeTransposed8(rows, out);
    } else {
        storeTransposed4(rows, out, 8);
        storeTransposed4(rows + 4, out + 4, 8);
    }
    return v[W - 1];
}

// The generator tiles: 4 lanes of SSE2, 8 from AVX2 on.
template <int N>
constexpr int kOrbitLanes = N >= 4 ? 8 : 4;
template <int N>
constexpr int kTileStates = kTileSteps * kOrbitLanes<N>;

// A generator's states of a chunk of one or more frames, and the state after
// it, as tiles: out[0 .. frames] with out[0] = x0, then the rest of the last
// tile. Returns out[frames]. Eight-lane tiles end in a four-lane one where
// that covers the frames left, so that a block of 32 frames does not fill
// twice the states it uses.
template <int N>
LANE_INLINE std::uint32_t fillOrbit(std::uint32_t x0, std::uint32_t* out, int frames) {
    int n = 0;
    for (; n < frames; n += kTileStates<N>) {
        if constexpr (kOrbitLanes<N> == 8) {
            if (frames - n <= kTileStates<N> / 2) {
                x0 = orbitTile<4>(x0, out + n);
                n += kTileStates<N> / 2;
                break;
            }
        }
        x0 = orbitTile<kOrbitLanes<N>>(x0, out + n);
    }
    out[n] = x0;
    return out[frames];
}

// The generators of a chunk. The left generator's states are its orbit,
// filled in tiles. The right one takes one or two steps per frame, so its
// states are a walk along its own orbit R (also filled in tiles): frame k's
// state is R[p_k], with p_k = p_{k-1} + 1, plus one when the left state of
// frame k and R[p_{k-1} + 1] lie too close. The walk is the only serial chain
// left; it runs alongside the left channel's work.
template <int N>
struct StereoGenerators {
    static constexpr int kOrbitSize = 2 * kChunkFrames + 2 * kTileStates<N> + 16;

    // The walk through one chunk. A pass takes a copy, which stays in
    // registers (the lanes' stores could alias the generators' own fields),
    // and hands it back when done.
    struct Walk {
        std::uint32_t* orbit;
        std::uint32_t nextRight;  // the state after the last one in the orbit
        long count;               // states in the orbit
        long p;                   // the position of the last frame walked
        const std::uint32_t* keys;
        std::uint32_t* states;
        long filled;              // frames walked

        // The frames of one step of side work. The passes call it after each
        // whole group: with four lanes or more both left-channel passes do,
        // with two only the first, so that together they never walk past the
        // chunk. Pairs are the walk's fast form.
        static constexpr int kAheadFrames = N >= 4 ? N / 2 : 2;
        static constexpr bool kInFilterPass = N >= 4;

        // The orbit holds at least `needed` states.
        LANE_INLINE void ensure(long needed) {
            while (count < needed) {
                nextRight = orbitTile<kOrbitLanes<N>>(nextRight, orbit + count);
                count += kTileStates<N>;
            }
        }
        LANE_INLINE void ahead() {
            ensure(p + 2 * kAheadFrames + 3);  // each frame moves at most two states on
            walk<kAheadFrames>();
        }
        // Walks what is left of a chunk of `frames` frames.
        LANE_INLINE void finish(int frames) {
            ensure(p + 2 * (frames - filled) + 3);
            while (filled < frames) walk<1>();
        }
        // A chain of a load, a subtraction and a comparison per frame. Two
        // frames at a time, the second frame's comparison is made for both
        // places the first can end at, so both frames' loads leave from the
        // same position and the chain is half as long. generatorsTooClose is
        // one comparison here: the difference lies within 2^30 of 0 in either
        // direction, with wrap-around, exactly when it lands below 2^31 - 1
        // once 2^30 - 1 is added; the keys are the left states with that
        // added.
        template <int Frames>
        LANE_INLINE void walk() {
            long k = filled + 1;
            for (int pair = 0; pair < Frames / 2; ++pair, k += 2) {
                const std::uint32_t first = keys[k] - orbit[p + 1];
                std::uint32_t second = keys[k + 1] - orbit[p + 2];
                const std::uint32_t secondAfterTwo = keys[k + 1] - orbit[p + 3];
                // Without branches, which would fail half the time: the carry
                // of each comparison is the extra step, and picks the second
                // frame's comparison.
                asm("cmpl $0x7FFFFFFF, %[first]\n\tcmovb %[afterTwo], %[second]\n\tadc $1, %[p]"
                    : [p] "+r"(p), [second] "+r"(second)
                    : [first] "r"(first), [afterTwo] "r"(secondAfterTwo)
                    : "cc");
                states[k] = orbit[p];
                asm("cmpl $0x7FFFFFFF, %[second]\n\tadc $1, %[p]" : [p] "+r"(p) : [second] "r"(second) : "cc");
                states[k + 1] = orbit[p];
            }
            if constexpr (Frames % 2 != 0) {
                const std::uint32_t only = keys[k] - orbit[p + 1];
                asm("cmpl $0x7FFFFFFF, %[only]\n\tadc $1, %[p]" : [p] "+r"(p) : [only] "r"(only) : "cc");
                states[k] = orbit[p];
            }
            filled += Frames;
        }
    };

    std::uint32_t left;  // the left state after the chunk aimed at last
    Walk walk;
    alignas(64) std::uint32_t keys[kChunkFrames + 1];
    alignas(64) std::uint32_t orbit[kOrbitSize];

    StereoGenerators(std::uint32_t l, std::uint32_t r) : left(l), walk{orbit, r, 0, 0, keys, nullptr, 0} {}

    std::uint32_t right() const { return orbit[walk.p]; }

    // Sets up a chunk of one or more frames.
    LANE_INLINE void aim(ChannelChunk& l, ChannelChunk& r, int frames) {
        // The walk of the chunk before is complete: its last state starts the orbit.
        if (walk.p > 0) {
            const long kept = walk.count - walk.p;
            std::memmove(orbit, orbit + walk.p, kept * sizeof orbit[0]);  // the two may overlap
            walk.count = kept;
            walk.p = 0;
        }
        walk.states = r.states;
        walk.filled = 0;
        left = fillOrbit<N>(left, l.states, frames);
        for (int k = 1; k <= frames; ++k) keys[k] = l.states[k] + 0x3FFFFFFFu;
        walk.ensure(1);
        r.states[0] = orbit[0];
    }
};

// The Audio Unit's one generator: its states are its orbit.
template <int N>
struct ChannelGenerator {
    std::uint32_t state;

    LANE_INLINE void aim(ChannelChunk& c, int frames) { state = fillOrbit<N>(state, c.states, frames); }
};

// Side work for a pass that has none.
struct NoSideWork {
    LANE_INLINE void operator()() const {}
};

LANE_INLINE double guardedInput(double x, std::uint32_t state) {
    return std::fabs(x) < kGuardThreshold ? static_cast<double>(state) * kGuardScale : x;
}

template <int N, typename Sample>
LANE_INLINE typename Lanes<N>::F64 loadSamples(const Sample* source, std::size_t stride) {
    using F64 = typename Lanes<N>::F64;
    if constexpr (std::is_same_v<Sample, double>) {
        if (stride == 1) return loadLanes<F64>(source);
    } else {
        if (stride == 1) return widened<N>(loadLanes<typename Lanes<N>::F32>(source));
    }
    F64 v;
    for (int k = 0; k < N; ++k) v[k] = static_cast<double>(source[k * stride]);
    return v;
}

// The tap layout of a block: which taps always weigh 1/T, which may weigh
// 1/T, the remainder or 0, and which always weigh 0. Fixed at compile time for
// the layouts that Dust 0 to 1 give, so that the tap loops hold no tests;
// taken from the block values for any other.
struct BlockTaps {
    static int mixed(const BlockValues& b) { return b.firstMixedTap; }
    static int zero(const BlockValues& b) { return b.firstZeroTap; }
    static bool zeroRate(const BlockValues& b) { return b.zeroRate; }
};

template <int Mixed, int Zero, bool ZeroRate = false>
struct FixedTaps {
    static constexpr int mixed(const BlockValues&) { return Mixed; }
    static constexpr int zero(const BlockValues&) { return Zero; }
    static constexpr bool zeroRate(const BlockValues&) { return ZeroRate; }
};

// The instruction sets of the lanes. The chunk work of each tap layout is a
// function of its own, compiled for its set: the compiler takes far longer
// over one function that holds every layout than over the layouts apart. The
// work takes its own copy of the block values, which then stay in registers.
struct Sse2 {
    template <typename Work>
    __attribute__((noinline)) static void run(BlockValues b, Work&& work) { work(b); }
};
struct Avx2 {
    template <typename Work>
    __attribute__((noinline, target("avx2"))) static void run(BlockValues b, Work&& work) { work(b); }
};

// Calls `body(taps, values)` with the tap layout of the block as a type, in
// the instruction set's function for that layout; `values` is its own copy of
// the block values.
template <typename Isa, typename Body>
LANE_INLINE void withTaps(const BlockValues& b, Body&& body) {
    auto run = [&](auto taps) LANE_INLINE_LAMBDA {
        Isa::run(b, [&](const BlockValues& values) LANE_INLINE_LAMBDA { body(taps, values); });
    };
    if (b.zeroRate && b.firstMixedTap == 0 && b.firstZeroTap == 1) return run(FixedTaps<0, 1, true>{});
    switch (b.firstMixedTap * 16 + b.firstZeroTap) {
        case 0 * 16 + 1: return run(FixedTaps<0, 1>{});
        case 1 * 16 + 2: return run(FixedTaps<1, 2>{});
        case 1 * 16 + 3: return run(FixedTaps<1, 3>{});
        case 1 * 16 + 4: return run(FixedTaps<1, 4>{});
        case 1 * 16 + 5: return run(FixedTaps<1, 5>{});
        case 2 * 16 + 5: return run(FixedTaps<2, 5>{});
        case 2 * 16 + 6: return run(FixedTaps<2, 6>{});
        case 2 * 16 + 7: return run(FixedTaps<2, 7>{});
        case 2 * 16 + 8: return run(FixedTaps<2, 8>{});
        default: return run(BlockTaps{});
    }
}

template <int N>
struct FrameTerms {
    typename Lanes<N>::F64 total;      // T
    typename Lanes<N>::F64 full;       // 1/T, the weight of a whole tap
    typename Lanes<N>::F64 remainder;  // (T - whole taps)/T, the weight of the partial tap
};

// The portion of the partial tap, T minus the whole taps before it. Every
// subtraction of 1.0 from the total is exact, so it is exactly T - k, with k
// the number of taps j for which T - j > 1, that is T > j + 1.
template <int N, typename Taps>
LANE_INLINE typename Lanes<N>::F64 partialPortion(typename Lanes<N>::F64 total, const BlockValues& b) {
    using F64 = typename Lanes<N>::F64;
    // The mixed taps that may or may not be whole: the last one before the
    // zero taps never is (T does not exceed the first zero tap's index), and
    // when the window runs past the ninth tap no tap is partial, so the
    // portion is not used.
    const int uncertain = Taps::zero(b) - Taps::mixed(b) - 1;
    if (uncertain <= 2) {
        F64 portion = total - static_cast<double>(Taps::mixed(b));
        for (int j = Taps::mixed(b); j < Taps::mixed(b) + uncertain; ++j)
            portion -= total > static_cast<double>(j + 1) ? broadcast<F64>(1.0) : broadcast<F64>(0.0);
        return portion;
    }
    // Past two, it is cheaper from T rounded to an integer (T lies far below
    // 2^51, where adding and taking off 2^52 rounds it): T - rounded is exact,
    // and so is adding 1.0 to it where T lies at or below its rounded value.
    const F64 rounded = (total + 0x1p52) - 0x1p52;
    const F64 above = total - rounded;
    return above > 0.0 ? above : above + 1.0;
}

template <int N, typename Taps>
LANE_INLINE FrameTerms<N> frameTerms(typename Lanes<N>::F64 draw, const BlockValues& b) {
    using F64 = typename Lanes<N>::F64;
    const F64 total = ((draw * b.dustRate) + b.dustShare) + 1.0;
    if (Taps::zeroRate(b)) return {total, broadcast<F64>(1.0), broadcast<F64>(1.0)};  // total is 1
    return {total, 1.0 / total, partialPortion<N, Taps>(total, b) / total};
}

// Calls `use(j, weight)` for the taps j below the first zero one, in order,
// with their weight portion / T: 1/T while T > j + 1, the remainder's weight
// for the partial tap, then 0. Tap j weighs anything when T > j, which is
// where tap j - 1 is whole, so one comparison per tap settles both.
template <int N, typename Taps, typename Use>
LANE_INLINE void forEachTapWeight(const FrameTerms<N>& t, const BlockValues& b, Use&& use) {
    using F64 = typename Lanes<N>::F64;
    using Mask64 = typename Lanes<N>::Mask64;
    Mask64 reached{};  // T > j; read from the second mixed tap on
#pragma GCC unroll 9
    for (int j = 0; j < kTapCount; ++j) {
        if (j == Taps::zero(b)) break;
        if (j < Taps::mixed(b)) {
            use(j, t.full);
            continue;
        }
        // The first mixed tap is always reached: T exceeds the taps before it.
        const F64 partial = j == Taps::mixed(b) ? t.remainder : (reached ? t.remainder : broadcast<F64>(0.0));
        if (j + 1 == Taps::zero(b) && Taps::zero(b) < kTapCount) {
            use(j, partial);  // never whole: T does not exceed the first zero tap's index
            continue;
        }
        const Mask64 whole = t.total > static_cast<double>(j + 1);
        use(j, whole ? t.full : partial);
        reached = whole;
    }
}

template <int N, typename Taps>
LANE_INLINE typename Lanes<N>::F64 draws(const ChannelChunk& chunk, int i, const BlockValues& b) {
    using F64 = typename Lanes<N>::F64;
    // With a zero rate the draw only multiplies a signed zero, whose sign a
    // positive factor keeps.
    if (Taps::zeroRate(b)) return broadcast<F64>(1.0);
    return drawWithoutDivision(stateValues<N>(chunk.states + i));
}

// A chunk's draws and window terms, formed in a pass before the sums: their
// divisions are long, and in separate passes the processor overlaps them
// from group to group instead of waiting on them in every group's sum.
struct ChunkTerms {
    alignas(64) double draw[kChunkFrames + kMaxLanes];
    alignas(64) double total[kChunkFrames + kMaxLanes];
    alignas(64) double full[kChunkFrames + kMaxLanes];
    alignas(64) double remainder[kChunkFrames + kMaxLanes];
};

template <int N, typename Taps>
LANE_INLINE void formTerms(typename Lanes<N>::F64 draw, ChunkTerms& terms, const BlockValues& b, int i) {
    const FrameTerms<N> t = frameTerms<N, Taps>(draw, b);
    storeLanes(terms.draw + i, draw);
    storeLanes(terms.total + i, t.total);
    storeLanes(terms.full + i, t.full);
    storeLanes(terms.remainder + i, t.remainder);
}

// History and chunk hold the inputs in opposite orders. Both copies move
// them in reversed vectors of four and two, at the same places each way,
// so that the next block's loads each find one store to take their values from.
static_assert(kHistoryLength == 11 && kLead == 10);
using Four = Lanes<4>::F64;
using Two = Lanes<2>::F64;

LANE_INLINE Four reversed(Four v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }
LANE_INLINE Two reversed(Two v) { return __builtin_shufflevector(v, v, 1, 0); }

// Lays the channel's history 9..0 before the chunk's inputs.
LANE_INLINE void layHistory(ChannelChunk& chunk, const DustChannelState& channel) {
    const double* h = channel.history;
    storeLanes(chunk.guarded, reversed(loadLanes<Two>(h + 8)));
    storeLanes(chunk.guarded + 2, reversed(loadLanes<Four>(h + 4)));
    storeLanes(chunk.guarded + 6, reversed(loadLanes<Four>(h)));
}

// Takes the history on from the chunk's last frames.
LANE_INLINE void keepHistory(const ChannelChunk& chunk, DustChannelState& channel, int frames) {
    const double* last = chunk.guarded + kLead + frames - kHistoryLength;  // oldest first
    double* h = channel.history;
    storeLanes(h, reversed(loadLanes<Four>(last + 7)));
    storeLanes(h + 4, reversed(loadLanes<Four>(last + 3)));
    storeLanes(h + 8, reversed(loadLanes<Two>(last + 1)));
    h[10] = last[0];
}

// Lays out the channel's history and the chunk's guarded inputs (the states
// must be in place), and forms the chunk's draws and window terms in the same
// pass, doing `sideWork()` after each whole group. Returns whether every value a
// tap reads is finite (and, with a zero rate, below 2^1023 in magnitude).
template <int N, typename Taps, typename Sample, typename SideWork>
LANE_INLINE bool layOut(ChannelChunk& chunk, const DustChannelState& channel, const Sample* source,
                        std::size_t stride, int frames, ChunkTerms& terms, const BlockValues& b,
                        SideWork&& sideWork) {
    using L = Lanes<N>;
    // With a zero rate the sums skip the slope, which is infinite (and the
    // noise term NaN) when two inputs in a row reach 2^1023 in magnitude;
    // chunks holding such inputs take the plain route too.
    const double largest = Taps::zeroRate(b) ? 0x1.fffffffffffffp1022 : DBL_MAX;
    layHistory(chunk, channel);
    // History entries 8 and 9 are only moved on, never read by a tap.
    auto inRange = broadcast<typename L::Mask64>(-1ll);
    for (int k = 0; k < 8; k += N) inRange &= absolute<N>(loadLanes<typename L::F64>(channel.history + k)) <= largest;
    double* guarded = chunk.guarded + kLead;
    int i = 0;
    for (; i + N <= frames; i += N) {
        const auto x = loadSamples<N>(source + i * stride, stride);
        const auto state = stateValues<N>(chunk.states + i);
        const auto magnitude = absolute<N>(x);
        storeLanes(guarded + i, magnitude < kGuardThreshold ? state * kGuardScale : x);
        inRange &= magnitude <= largest;  // false for infinities and NaN
        // The sums do without the terms with a zero rate.
        if (!Taps::zeroRate(b)) formTerms<N, Taps>(drawWithoutDivision(state), terms, b, i);
        sideWork();
    }
    bool finite = allLanes(inRange);
    if (i == frames) return finite;
    // The last frames, and zeros and states of 1 for the lanes past them.
    const int grouped = i;
    for (; i < frames; ++i) {
        guarded[i] = guardedInput(static_cast<double>(source[i * stride]), chunk.states[i]);
        finite = finite && std::fabs(guarded[i]) <= largest;
    }
    for (int k = 0; k < N; ++k) {
        guarded[frames + k] = 0.0;
        chunk.states[frames + 1 + k] = 1;
    }
    if (!Taps::zeroRate(b)) formTerms<N, Taps>(draws<N, Taps>(chunk, grouped, b), terms, b, grouped);
    return finite;
}

// Filters one group of N frames from frame i on; all taps finite. Unless
// `allTaps`, the trailing taps whose weight is 0 in every frame of the block
// are left out: they add signed zeros, which change nothing unless the sum is
// itself a zero. Returns the lanes whose sum is a zero, for which the caller
// must filter the group again with all taps.
template <int N, typename Taps, bool allTaps>
LANE_INLINE typename Lanes<N>::Mask64 filterGroup(ChannelChunk& chunk, const ChunkTerms& t,
                                                  const BlockValues& b,
                                                  typename Lanes<N>::Mask64 signs, int i) {
    using F64 = typename Lanes<N>::F64;
    using Mask64 = typename Lanes<N>::Mask64;
    const double* at = chunk.guarded + kLead + i;
    const F64 x = loadLanes<F64>(at);
    // With a zero rate the noise term is a signed zero (the slope is finite:
    // the layout sends inputs from 2^1023 on the plain way) and only tap 0
    // weighs anything, 1: the sum is the input itself, which the guard keeps
    // from being zero.
    F64 acc = x;
    Mask64 zeroSums = broadcast<Mask64>(0);
    if (!Taps::zeroRate(b)) {
        const F64 draw = loadLanes<F64>(t.draw + i);
        const F64 slope = absolute<N>(x - loadLanes<F64>(at - 1));
        F64 noise = draw * (((1.0 - slope) * b.dustRate) * 0.002);
        noise = reinterpret_cast<F64>(reinterpret_cast<Mask64>(noise) ^ signs);
        const FrameTerms<N> terms{loadLanes<F64>(t.total + i), loadLanes<F64>(t.full + i),
                                  loadLanes<F64>(t.remainder + i)};
        acc = noise;
        forEachTapWeight<N, Taps>(terms, b, [&](int j, F64 weight) LANE_INLINE_LAMBDA {
            acc = acc + weight * loadLanes<F64>(at - j);
        });
        if constexpr (allTaps) {
            for (int j = Taps::zero(b); j < kTapCount; ++j)
                acc = acc + broadcast<F64>(0.0) * loadLanes<F64>(at - j);
        } else if (Taps::zero(b) < kTapCount) {
            zeroSums = acc == 0.0;
        }
    }
    if (b.blend) acc = ((1.0 - b.dryWet) * x) + (acc * b.dryWet);
    storeLanes(chunk.results + i, acc);
    return zeroSums;
}

// The plain route for chunks that hold infinities or NaN (or, with a zero
// rate, inputs from 2^1023 on).
LANE_INLINE void filterPlain(ChannelChunk& chunk, DustChannelState& channel, const BlockValues& b,
                             bool firstNegated, int frames) {
    for (int i = 0; i < frames; ++i) {
        channel.noiseState = chunk.states[i];
        chunk.results[i] = processDustSample(channel, chunk.guarded[kLead + i], b.dustRate,
                                             b.dryWet, firstNegated != ((i & 1) != 0));
    }
    channel.noiseState = chunk.states[frames];
}

// Filters the chunk of one channel in lanes, group by group, doing
// `sideWork()` after each whole group; all taps finite.
template <int N, typename Taps, typename SideWork>
LANE_INLINE void filterLanes(ChannelChunk& chunk, DustChannelState& channel, const ChunkTerms& terms,
                             const BlockValues& b, bool firstNegated, int frames, bool lastChunk,
                             SideWork&& sideWork) {
    using Mask64 = typename Lanes<N>::Mask64;
    Mask64 signs;
    for (int k = 0; k < N; ++k) signs[k] = (firstNegated != ((k & 1) != 0)) ? INT64_MIN : 0;
    Mask64 zeroSums = broadcast<Mask64>(0);
    for (int i = 0; i < frames; i += N) {
        zeroSums |= filterGroup<N, Taps, false>(chunk, terms, b, signs, i);
        if (i + N <= frames) sideWork();
    }
    if (anyLane(zeroSums)) {  // rare
        for (int i = 0; i < frames; i += N) filterGroup<N, Taps, true>(chunk, terms, b, signs, i);
    }
    // The weights of the block's last frame stay in the channel state: tap j
    // weighs 1/T where T > j + 1, the remainder's weight where T > j alone,
    // and 0 from there on (as in forEachTapWeight). With a zero rate T is 1,
    // and the terms were not formed.
    if (!lastChunk) return;
    const int last = frames - 1;
    double total = 1.0, full = 1.0, remainder = 1.0;
    if (!Taps::zeroRate(b)) total = terms.total[last], full = terms.full[last], remainder = terms.remainder[last];
    const Four tapIndex = {0.0, 1.0, 2.0, 3.0};
    for (int j = 0; j < 8; j += 4) {
        const Four index = tapIndex + static_cast<double>(j);
        const Four partial = total > index ? broadcast<Four>(remainder) : broadcast<Four>(0.0);
        storeLanes(channel.weights + j, total > index + 1.0 ? broadcast<Four>(full) : partial);
    }
    channel.weights[8] = total > 9.0 ? full : total > 8.0 ? remainder : 0.0;
}

// Filters one channel's chunk, in lanes or the plain way.
template <int N, typename Taps, typename SideWork>
LANE_INLINE void filterChunk(bool finite, ChannelChunk& chunk, DustChannelState& channel,
                             const ChunkTerms& terms, const BlockValues& b, bool firstNegated,
                             int frames, bool lastChunk, SideWork&& sideWork) {
    if (finite)
        filterLanes<N, Taps>(chunk, channel, terms, b, firstNegated, frames, lastChunk, sideWork);
    else
        filterPlain(chunk, channel, b, firstNegated, frames);
}

LANE_INLINE void storeResults(const ChannelChunk& chunk, double* destination, std::size_t stride,
                              int frames) {
    for (int i = 0; i < frames; ++i) destination[i * stride] = chunk.results[i];
}

// Narrows the results with the dither. The dither moves a value by fewer than
// eight units in its last place (it stays below 2^-50 of the narrowed value),
// so it can change the narrowed result only when the 29 low bits that
// narrowing drops lie that close to their midpoint, 2^28. A value settles
// without the dither when they lie more than kDitherReach units from it and
// the result is a normal float32: a zero or subnormal one carries a dither
// that is large against the value, and infinities and NaN go the exact way.
// The test looks at each double as two 32-bit halves: the low one holds the
// dropped bits, the high one the exponent; both are one range test, the high
// one's range wrapping round from above FLT_MAX to below FLT_MIN.
template <int N>
LANE_INLINE typename Lanes<N>::Mask32x2 unsettledHalves(typename Lanes<N>::F64 y) {
    using L = Lanes<N>;
    using U32x2 = typename L::U32x2;
    constexpr std::uint32_t kNormalLow = 0x38100000u;   // high half of FLT_MIN
    constexpr std::uint32_t kNormalHigh = 0x47EFFFFFu;  // high half of FLT_MAX
    // Per half: (bits & mask) - start, wrapping, is below `width` (unsigned) ...
    U32x2 mask, start, width;
    for (int k = 0; k < 2 * N; k += 2) {
        mask[k] = 0x1FFFFFFFu, start[k] = (1u << 28) - kDitherReach, width[k] = 2 * kDitherReach;
        mask[k + 1] = 0x7FFFFFFFu, start[k + 1] = kNormalHigh + 1, width[k + 1] = 0u - (kNormalHigh - kNormalLow + 1);
    }
    // ... compared as signed values once both sides are offset by 2^31.
    const U32x2 offset = (reinterpret_cast<U32x2>(y) & mask) - start + 0x80000000u;
    return reinterpret_cast<typename L::Mask32x2>(offset) <
           reinterpret_cast<typename L::Mask32x2>(width + 0x80000000u);
}

template <int N>
LANE_INLINE void storeResults(const ChannelChunk& chunk, float* destination, std::size_t stride,
                              int frames, ExactDither exactDither) {
    using L = Lanes<N>;
    using F32 = typename L::F32;
    const int groupedFrames = frames - frames % N;
    auto unsettled = broadcast<typename L::Mask32x2>(0);
    for (int i = 0; i < groupedFrames; i += N) {
        const auto y = loadLanes<typename L::F64>(chunk.results + i);
        const F32 narrowed = __builtin_convertvector(y, F32);
        unsettled |= unsettledHalves<N>(y);
        if (stride == 1) {
            storeLanes(destination + i, narrowed);
        } else {
            for (int k = 0; k < N; ++k) destination[(i + k) * stride] = narrowed[k];
        }
    }
    // Rarely, a value lies next to a rounding midpoint: dither those exactly.
    if (anyLane(unsettled)) {
        for (int i = 0; i < groupedFrames; i += N) {
            const auto y = loadLanes<typename L::F64>(chunk.results + i);
            const auto halves = unsettledHalves<N>(y);
            for (int k = 0; k < N; ++k)
                if (halves[2 * k] | halves[2 * k + 1])
                    destination[(i + k) * stride] = exactDither(y[k], chunk.states[i + k + 1]);
        }
    }
    for (int i = groupedFrames; i < frames; ++i)
        destination[i * stride] = exactDither(chunk.results[i], chunk.states[i + 1]);
}

template <int N, typename Isa, typename Sample>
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
    ChannelChunk chunks[2];
    ChunkTerms terms[2];
    StereoGenerators<N> generators(stereo.leftChannel.noiseState, stereo.rightChannel.noiseState);
    for (std::int32_t start = 0, frames = 0; start < sampleFrames; start += frames) {
        frames = std::min<std::int32_t>(kChunkFrames, sampleFrames - start);
        const bool lastChunk = start + frames == sampleFrames;
        generators.aim(chunks[0], chunks[1], frames);
        withTaps<Isa>(b, [&](auto taps, const BlockValues& values) LANE_INLINE_LAMBDA {
            using Taps = decltype(taps);
            // The left channel first, with the right generator's walk of the
            // chunk alongside; the right channel needs its states.
            using Walk = typename StereoGenerators<N>::Walk;
            Walk rightWalk = generators.walk;
            auto walk = [&]() LANE_INLINE_LAMBDA { rightWalk.ahead(); };
            auto walkInFilterPass = [&]() LANE_INLINE_LAMBDA {
                if constexpr (Walk::kInFilterPass) rightWalk.ahead();
            };
            const bool finiteLeft = layOut<N, Taps>(chunks[0], stereo.leftChannel, inputs[0] + start, 1,
                                                    frames, terms[0], values, walk);
            filterChunk<N, Taps>(finiteLeft, chunks[0], stereo.leftChannel, terms[0], values, stereo.signFlip,
                                 frames, lastChunk, walkInFilterPass);
            rightWalk.finish(frames);
            generators.walk = rightWalk;
            const bool finiteRight = layOut<N, Taps>(chunks[1], stereo.rightChannel, inputs[1] + start, 1,
                                                     frames, terms[1], values, NoSideWork{});
            filterChunk<N, Taps>(finiteRight, chunks[1], stereo.rightChannel, terms[1], values, stereo.signFlip,
                                 frames, lastChunk, NoSideWork{});
        });
        // Both channels are read before either is written, so one channel's
        // output may be the other's input.
        for (int c = 0; c < 2; ++c) {
            DustChannelState& channel = c == 0 ? stereo.leftChannel : stereo.rightChannel;
            keepHistory(chunks[c], channel, frames);
            if constexpr (std::is_same_v<Sample, float>)
                storeResults<N>(chunks[c], outputs[c] + start, 1, frames, ditherToFloat);
            else
                storeResults(chunks[c], outputs[c] + start, 1, frames);
        }
        if (frames % 2 != 0) stereo.signFlip = !stereo.signFlip;
    }
    stereo.leftChannel.noiseState = generators.left;
    stereo.rightChannel.noiseState = generators.right();
}

template <int N, typename Isa>
LANE_INLINE bool channelBlock(DustChannelState& channel, bool& signFlip, const float* source,
                              float* destination, std::uint32_t frames, std::uint32_t stride,
                              double dustRate, double dryWet, ExactDither exactDither) {
    if (!lanesTake(dustRate, dryWet)) return false;
    if (frames == 0) return true;
    const BlockValues b = blockValues(dustRate, dryWet);
    ChannelChunk chunk;
    ChunkTerms terms;
    ChannelGenerator<N> generator{channel.noiseState};
    for (std::uint32_t start = 0, count = 0; start < frames; start += count) {
        count = std::min<std::uint32_t>(kChunkFrames, frames - start);
        generator.aim(chunk, static_cast<int>(count));
        const std::size_t offset = static_cast<std::size_t>(start) * stride;
        const bool lastChunk = start + count == frames;
        withTaps<Isa>(b, [&](auto taps, const BlockValues& values) LANE_INLINE_LAMBDA {
            using Taps = decltype(taps);
            const bool finite = layOut<N, Taps>(chunk, channel, source + offset, stride, static_cast<int>(count),
                                                terms, values, NoSideWork{});
            filterChunk<N, Taps>(finite, chunk, channel, terms, values, signFlip, static_cast<int>(count),
                                 lastChunk, NoSideWork{});
        });
        keepHistory(chunk, channel, static_cast<int>(count));
        storeResults<N>(chunk, destination + offset, stride, static_cast<int>(count), exactDither);
        if (count % 2 != 0) signFlip = !signFlip;
    }
    channel.noiseState = generator.state;
    return true;
}

}  // namespace
}  // namespace pellucine::lanes
