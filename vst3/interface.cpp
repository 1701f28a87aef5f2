/*
 * Carries out the steps the host-facing objects share: answering a query, dropping a reference,
 * copying text and moving whole blocks of bytes through a host's stream. The stream helpers repeat
 * partial transfers until the full size is done.
 */
#include "vst3/interface.h"

#include <algorithm>
#include <cstring>

namespace pellucine::vst3 {

v3_result answerQuery(bool matches, void* self, void** obj) {
    if (obj == nullptr) return V3_INVALID_ARG;
    *obj = matches ? self : nullptr;
    return matches ? V3_OK : V3_NO_INTERFACE;
}

std::uint32_t ReferenceCount::release() {
    // A host that gives back more references than it took must not wrap the count.
    std::uint32_t current = count_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the next try starts from the fresh count.
    while (current != 0 &&
           !count_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel))
        ;
    return current == 0 ? 0 : current - 1;
}

void copyText(const char* text, char* out, std::size_t capacity) {
    // The capacity must be at least 1: with 8, at most 7 characters are copied and the terminator
    // goes to out[7] at the latest.
    const std::size_t length = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

void copyText(const char* text, std::int16_t* out, std::size_t capacity) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i + 1 < capacity; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

bool readExactly(v3_bstream** stream, unsigned char* bytes, std::int32_t size) {
    std::int32_t done = 0;
    while (done < size) {
        std::int32_t read = 0;
        if (v3_cpp_obj(stream)->read(stream, bytes + done, size - done, &read) != V3_OK)
            return false;
        // Success without progress would loop forever, and a count above the request would carry
        // done past size.
        if (read <= 0 || read > size - done) return false;
        done += read;
    }
    return true;
}

bool writeAll(v3_bstream** stream, const unsigned char* bytes, std::int32_t size) {
    std::int32_t done = 0;
    while (done < size) {
        std::int32_t written = 0;
        // The interface takes a non-const buffer but only reads it.
        void* buffer = const_cast<unsigned char*>(bytes + done);
        if (v3_cpp_obj(stream)->write(stream, buffer, size - done, &written) != V3_OK)
            return false;
        if (written <= 0 || written > size - done) return false;
        done += written;
    }
    return true;
}

}  // namespace pellucine::vst3
