// The state chunk: any bytes of any size restored through setChunk, from a
// buffer that ends where the bytes end, then saved and processed.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vst_fuzz_support.h"

namespace {

float valueAt(const unsigned char* bytes) {
    std::uint32_t pattern = 0;
    for (int i = 0; i < 4; ++i) pattern |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A restored value lies in 0..1 or is NaN, kept bit for bit when it was in range.
void checkRestored(float restored, float given) {
    if (std::isnan(given)) {
        if (!std::isnan(restored)) std::abort();
    } else if (given < 0.0f) {
        if (!sameBits(restored, 0.0f)) std::abort();
    } else if (given > 1.0f) {
        if (!sameBits(restored, 1.0f)) std::abort();
    } else if (!sameBits(restored, given)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellucine::fuzz;
    AEffect* record = openEffect();
    ExactBuffer chunk(size, data);
    const bool program = size % 2 == 1;
    if (record->dispatcher(record, effSetChunk, program, static_cast<VstIntPtr>(size), chunk.data(),
                           0.0f) != 0)
        std::abort();

    for (int save = 0; save < 2; ++save) {
        void* block = nullptr;
        const VstIntPtr saved = record->dispatcher(record, effGetChunk, save, 0, &block, 0.0f);
        if (saved != 8 || block == nullptr) std::abort();
        const auto* bytes = static_cast<const unsigned char*>(block);
        const float dust = valueAt(bytes);
        const float dryWet = valueAt(bytes + 4);
        // The chunk holds the stored values, which are the parameters' values.
        if (!sameBits(dust, record->getParameter(record, 0)) ||
            !sameBits(dryWet, record->getParameter(record, 1)))
            std::abort();
        if (size >= 4) checkRestored(dust, valueAt(data));
        if (size >= 8) checkRestored(dryWet, valueAt(data + 4));
        if (size < 4 && (!sameBits(dust, 0.0f) || !sameBits(dryWet, 1.0f))) std::abort();
    }

    processBlock<float>(record, 256, false);
    processBlock<double>(record, 100, true);
    closeEffect(record);
    return 0;
}
