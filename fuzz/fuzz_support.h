// What the fuzz targets share: heap buffers of exactly the size a host would
// give, so that AddressSanitizer catches any access past their end, and the
// finiteness rule.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pellucine::fuzz {

// `size` bytes at the very end of their own allocation.
class ExactBuffer {
public:
    explicit ExactBuffer(std::size_t size, const void* bytes = nullptr)
        : bytes_(new unsigned char[size]()), size_(size) {
        if (bytes != nullptr && size > 0) std::memcpy(bytes_.get(), bytes, size);
    }
    unsigned char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

// Finite parameters of sane size on finite input give finite output.
inline bool outputMustBeFinite(float dust, float dryWet) {
    return std::isfinite(dust) && std::isfinite(dryWet) && std::abs(dust) <= 1e3f &&
           std::abs(dryWet) <= 1e3f;
}

}  // namespace pellucine::fuzz
