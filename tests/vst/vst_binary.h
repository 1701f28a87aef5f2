// Shared helpers of the tests that load the built effect through its entry.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "host/vst_host.h"

namespace pellucine::testing {

// The built binary, passed in by the build.
inline const std::string kPellucineBinary = PELLUCINE_VST_BINARY;

inline std::unique_ptr<host::VstPlugin> openPellucine() {
    return host::VstPlugin::open(kPellucineBinary);
}

// A host buffer pre-filled with a guard pattern, to see exactly which bytes
// an effect writes.
class GuardedText {
public:
    static constexpr char kGuard = 0x5A;
    GuardedText() { bytes_.fill(kGuard); }
    char* data() { return bytes_.data(); }
    const char* data() const { return bytes_.data(); }

    // `text` followed by zeros up to and including position `limit`, and the
    // guard untouched beyond.
    ::testing::AssertionResult holdsCopy(const char* text, std::size_t limit) const {
        const std::size_t length = std::strlen(text);
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            const char expected = i < length ? text[i] : i <= limit ? '\0' : kGuard;
            if (bytes_[i] != expected)
                return ::testing::AssertionFailure()
                       << "byte " << i << " is " << int(bytes_[i]) << ", expected "
                       << int(expected) << " (copy of \"" << text << "\" with limit " << limit
                       << ")";
        }
        return ::testing::AssertionSuccess();
    }
    bool untouched() const {
        for (char c : bytes_)
            if (c != kGuard) return false;
        return true;
    }

private:
    std::array<char, 160> bytes_;
};

}  // namespace pellucine::testing
