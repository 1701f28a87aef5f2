// The one way the tool reports a problem: a single line for stderr and the
// exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace pellucine::engine {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class Failure : public std::runtime_error {
public:
    Failure(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// A command line that cannot work, whatever the files hold.
inline Failure usageError(const std::string& message) { return Failure(kExitUsage, message); }

// Anything found out from the files, the plug-in or the system.
inline Failure failure(const std::string& message) { return Failure(kExitFailure, message); }

// "path: what went wrong", the form of every message about a file.
inline std::string about(const std::string& path, const std::string& cause) {
    return path + ": " + cause;
}

}  // namespace pellucine::engine
