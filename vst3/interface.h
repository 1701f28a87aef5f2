// What the shell's host-facing objects share: the travesty interface tables,
// the slot that leads from a host's `self` back to the object, text in the
// interface's two string forms, the host's streams and the value rule.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace pellucine::vst3 {

// One interface of an object as the host holds it: the host's `self` is the
// address of `table`, and `owner` leads back to the object.
template <typename Owner>
struct InterfaceSlot {
    const void* table;
    Owner* owner;
};

template <typename Owner>
Owner* ownerOf(void* self) {
    return static_cast<InterfaceSlot<Owner>*>(self)->owner;
}

// Answers a query for `iid` with `self` when `matches`, else with null.
v3_result answerQuery(bool matches, void* self, void** obj);

// The shared reference count of an object; the object deletes itself at zero.
class ReferenceCount {
public:
    std::uint32_t add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The count left; 0 means the caller must delete the object.
    std::uint32_t release();

private:
    std::atomic<std::uint32_t> count_{1};
};

// ASCII text into a fixed buffer of `capacity` elements, cut to fit and
// terminated.
void copyText(const char* text, char* out, std::size_t capacity);
void copyText(const char* text, std::int16_t* out, std::size_t capacity);

// Exactly `size` bytes from the host's stream; false when it has fewer or
// fails. Reads no byte beyond them.
bool readExactly(v3_bstream** stream, unsigned char* bytes, std::int32_t size);
// All `size` bytes into the host's stream; false when it takes fewer or fails.
bool writeAll(v3_bstream** stream, const unsigned char* bytes, std::int32_t size);

}  // namespace pellucine::vst3
