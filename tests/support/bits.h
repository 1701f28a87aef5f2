// Bit-pattern helpers: floating-point results are compared exactly.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pellucine::testing {

inline std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }
inline std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// FNV-1a over raw bytes, for golden digests. Samples go in through
// addSamples, which counts every NaN as one: IEEE 754 fixes that a result is
// NaN but not its sign or payload, which follow the compiler's choice of
// operand order for commutative operations and so differ between builds.
class Digest {
public:
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 1099511628211ull;
        }
    }
    template <typename T>
    void addValue(const T& value) {
        add(&value, sizeof value);
    }
    template <typename Sample>
    void addSamples(const Sample* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const Sample sample = samples[i] != samples[i] ? Sample(NAN) : samples[i];
            addValue(sample);
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace pellucine::testing
