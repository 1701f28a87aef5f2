/*
 * Compiles the lane kernels for SSE2 with two doubles per vector and for AVX2 with four, and picks
 * between them at run time. Callers pass the set on each call, and a switch leads to the matching
 * entry, into which the kernel is inlined. The dispatch does not check availability, so avx2 on a
 * processor without it ends in an illegal instruction. Channel state stays in the caller's
 * structures.
 */
#include "dust_lanes.h"

#include "dust_lanes_kernels.h"

namespace pellucine::lanes {
namespace {

// One entry per instruction set and block kind.

void stereoFloatSse2(StereoDust& s, const float* const* in, float* const* out, std::int32_t n,
                     float dust, float dryWet) {
    stereoBlock<2, Sse2>(s, in, out, n, dust, dryWet);
}
void stereoDoubleSse2(StereoDust& s, const double* const* in, double* const* out, std::int32_t n,
                      float dust, float dryWet) {
    stereoBlock<2, Sse2>(s, in, out, n, dust, dryWet);
}
// Unlike the stereo kernel, which falls back to the reference form itself, this one returns false
// for a rate that is negative, NaN or above 2^40, or a non-finite wet.
bool channelSse2(DustChannelState& c, bool& sign, const float* src, float* dst, std::uint32_t n,
                 std::uint32_t stride, double rate, double wet, ExactDither exact) {
    return channelBlock<2, Sse2>(c, sign, src, dst, n, stride, rate, wet, exact);
}

// The target attribute lets the inlined kernel use AVX2 while the rest of the file keeps the
// build's baseline; the Avx2 tag does the same for the per-layout functions, which are not
// inlined.
__attribute__((target("avx2"))) void stereoFloatAvx2(StereoDust& s, const float* const* in,
                                                     float* const* out, std::int32_t n, float dust,
                                                     float dryWet) {
    stereoBlock<4, Avx2>(s, in, out, n, dust, dryWet);
}
__attribute__((target("avx2"))) void stereoDoubleAvx2(StereoDust& s, const double* const* in,
                                                      double* const* out, std::int32_t n,
                                                      float dust, float dryWet) {
    stereoBlock<4, Avx2>(s, in, out, n, dust, dryWet);
}
__attribute__((target("avx2"))) bool channelAvx2(DustChannelState& c, bool& sign, const float* src,
                                                 float* dst, std::uint32_t n, std::uint32_t stride,
                                                 double rate, double wet, ExactDither exact) {
    return channelBlock<4, Avx2>(c, sign, src, dst, n, stride, rate, wet, exact);
}

InstructionSet detectBest() {
    return isAvailable(InstructionSet::avx2) ? InstructionSet::avx2 : InstructionSet::sse2;
}

// Detected while the library loads, so the audio thread never waits on it.
const InstructionSet bestSet = detectBest();

}  // namespace

bool isAvailable(InstructionSet set) {
    // Fills in the processor data that __builtin_cpu_supports reads; detectBest() gets here during
    // static initialization, when it may not be there yet.
    __builtin_cpu_init();
    switch (set) {
        case InstructionSet::sse2: return true;
        case InstructionSet::avx2: return __builtin_cpu_supports("avx2");
    }
    return false;
}

// A static initializer elsewhere may call this before bestSet is set and then reads zero, the
// value of sse2, so that enumerator has to stay first.
InstructionSet bestAvailable() { return bestSet; }

const char* nameOf(InstructionSet set) {
    switch (set) {
        case InstructionSet::sse2: return "sse2";
        case InstructionSet::avx2: return "avx2";
    }
    return "?";
}

void processStereoBlock(InstructionSet set, StereoDust& stereo, const float* const* inputs,
                        float* const* outputs, std::int32_t sampleFrames, float dust, float dryWet) {
    switch (set) {
        case InstructionSet::avx2: return stereoFloatAvx2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
        case InstructionSet::sse2: return stereoFloatSse2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
    }
}

// Doubles are stored as computed, whereas the float overload narrows through the dither.
void processStereoBlock(InstructionSet set, StereoDust& stereo, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames, float dust,
                        float dryWet) {
    switch (set) {
        case InstructionSet::avx2: return stereoDoubleAvx2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
        case InstructionSet::sse2: return stereoDoubleSse2(stereo, inputs, outputs, sampleFrames, dust, dryWet);
    }
}

bool processChannelBlock(InstructionSet set, DustChannelState& channel, bool& signFlip,
                         const float* source, float* destination, std::uint32_t frames,
                         std::uint32_t stride, double dustRate, double dryWet,
                         ExactDither exactDither) {
    switch (set) {
        case InstructionSet::avx2:
            return channelAvx2(channel, signFlip, source, destination, frames, stride, dustRate,
                               dryWet, exactDither);
        // Leaves the switch for the call below, so every value of `set` ends in a returned bool.
        case InstructionSet::sse2: break;
    }
    return channelSse2(channel, signFlip, source, destination, frames, stride, dustRate, dryWet,
                       exactDither);
}

}  // namespace pellucine::lanes
