// Reproducible random blocks for the differential tests: block sizes,
// parameter values (odd ones included) and samples of every kind that takes
// a different route somewhere: audio, silence, values around the guard
// threshold, subnormals, huge values, infinities, NaN and values on float32
// rounding midpoints.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/dust_channel.h"

namespace pellucine::testing {

// Passing mixed lets samples() choose per block and per sample. Huge and non-finite values enter
// mixed streams as scattered samples, not as whole blocks.
enum class SampleKind { mixed, audio, silence, nearGuard, subnormal, huge, nonFinite, midpoint };

// The draws all come from one 64-bit state, so a seed reproduces a test only while the order and
// number of calls stay the same; an added draw shifts everything after it.
class StreamRandom {
public:
    explicit StreamRandom(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be zero; the result lies in 0 to n - 1.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    // Keeps the top 53 bits, which a double holds exactly, so the result lies in [0, 1) and is at
    // most 1 - 2^-53.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

    // About one call in four gives 0 to 69; the rest pick from the table, so callers must cope
    // with zero and negative counts.
    std::int32_t blockSize() {
        static constexpr std::int32_t sizes[] = {-3, 0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33,
                                                 255, 256, 257, 511, 512, 513, 1000};
        if (below(4) == 0) return static_cast<std::int32_t>(below(70));
        return sizes[below(std::size(sizes))];
    }

    // About half the draws are uniform; narrowing can round a value just below 1 up to 1.0f.
    float parameter() {
        static constexpr float odd[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-20f, -0.4f, 1.3f, 2.5f, 40.0f,
                                        1e6f, 1.0000001f, 0.99999994f, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity()};
        if (below(2) == 0) return static_cast<float>(unit());
        return odd[below(std::size(odd))];
    }

    template <typename Sample>
    std::vector<Sample> samples(std::size_t count, SampleKind kind = SampleKind::mixed) {
        if (kind == SampleKind::mixed) {
            // Mostly audio, with now and then a block of one kind throughout.
            static constexpr SampleKind kinds[] = {SampleKind::silence, SampleKind::nearGuard,
                                                   SampleKind::subnormal, SampleKind::midpoint};
            // Picks 0 to 3 turn the whole block into one kind, for example 1 into nearGuard; 4 to
            // 11 leave it mixed, about two blocks in three.
            const auto pick = below(12);
            if (pick < std::size(kinds)) kind = kinds[pick];
        }
        // below(6) is drawn only while the kind is still mixed, so the chosen kind also affects
        // how far the state moves.
        const bool sprinkled = kind == SampleKind::mixed && below(6) == 0;
        std::vector<Sample> out(count);
        double phase = unit() * 6.28, step = 0.001 + unit() * 0.3, level = unit();
        for (std::size_t i = 0; i < count; ++i) {
            SampleKind k = kind == SampleKind::mixed ? SampleKind::audio : kind;
            if (sprinkled && below(40) == 0) {
                static constexpr SampleKind rare[] = {SampleKind::silence, SampleKind::nearGuard,
                                                      SampleKind::subnormal, SampleKind::huge,
                                                      SampleKind::nonFinite, SampleKind::midpoint};
                k = rare[below(std::size(rare))];
            }
            out[i] = sample<Sample>(k, phase + static_cast<double>(i) * step, level);
        }
        return out;
    }

private:
    template <typename Sample>
    Sample sample(SampleKind kind, double phase, double level) {
        using Bits = std::conditional_t<std::is_same_v<Sample, float>, std::uint32_t, std::uint64_t>;
        const bool negative = below(2) == 0;
        Sample v{};
        switch (kind) {
            case SampleKind::audio:
            case SampleKind::mixed:
                v = static_cast<Sample>(level * std::sin(phase) + 0.01 * (unit() - 0.5));
                break;
            case SampleKind::silence:
                return negative ? Sample(-0.0) : Sample(0.0);
            case SampleKind::nearGuard: {
                const Sample threshold = static_cast<Sample>(kGuardThreshold);
                // Steps through neighbouring bit patterns: draw 0 lands three patterns below the
                // threshold's own, 3 on the threshold and 6 three above.
                v = std::bit_cast<Sample>(static_cast<Bits>(std::bit_cast<Bits>(threshold) + below(7) - 3));
                break;
            }
            case SampleKind::subnormal:
                // Patterns 1 to 2^20 leave the exponent bits clear in both float and double, so
                // the value is subnormal and not zero.
                v = std::bit_cast<Sample>(static_cast<Bits>(1 + below(1u << 20)));
                break;
            case SampleKind::huge:
                v = below(2) == 0 ? std::numeric_limits<Sample>::max() : static_cast<Sample>(1e30);
                break;
            case SampleKind::nonFinite: {
                static constexpr Sample values[] = {std::numeric_limits<Sample>::infinity(),
                                                    std::numeric_limits<Sample>::quiet_NaN(),
                                                    std::numeric_limits<Sample>::signaling_NaN()};
                v = values[below(std::size(values))];
                break;
            }
            case SampleKind::midpoint: {
                // Halfway between two float32 values, or one double step off it.
                const float f = static_cast<float>(level * std::sin(phase));
                // f lies between -1 and 1, so stepping towards 2 goes upwards and the gap is
                // positive. For f = 0.5 the gap is 2^-24 and m becomes 0.5 + 2^-25, which a double
                // holds exactly.
                const double half = (static_cast<double>(std::nextafter(f, 2.0f)) - f) / 2;
                const double m = static_cast<double>(f) + half;
                const double off[] = {m, std::nextafter(m, 0.0), std::nextafter(m, 4.0)};
                // With Sample float this cast rounds back to a float32 value; double keeps the
                // half step.
                v = static_cast<Sample>(off[below(3)]);
                break;
            }
        }
        return negative ? -v : v;
    }

    std::uint64_t state_;
};

}  // namespace pellucine::testing
