// Output files that appear complete or not at all: each is written to a
// temporary file in the target's own folder and renamed into place only when
// everything has succeeded. A failure, an exception or a terminating signal
// (Ctrl-C among them) removes the temporary file and leaves an existing
// target as it was.
#pragma once

#include <string>
#include <csignal>
#include <sys/types.h>

namespace pellucine::tool {

// How many SafeOutputs may exist at one time.
inline constexpr int kMaxOutputsAtOnce = 520;

// Output files are created, committed and destroyed on the main thread only.
class SafeOutput {
public:
    // Creates the temporary file for `path`. A link is followed, so the file
    // it points to receives the new content and the link stays. Throws Failure
    // when the folder is missing or not writable, or `path` is a folder.
    explicit SafeOutput(const std::string& path);
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // The temporary file, open for reading and writing.
    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }

    // Flushes the temporary file to disk and renames it onto the target.
    // Call while HeldSignals is in scope.
    void commit();

private:
    std::string path_;      // as the user gave it, for messages
    std::string target_;    // the file that is replaced
    std::string temporary_;
    int descriptor_ = -1;
    int cleanupSlot_ = -1;
};

// Throws Failure when `folder` is missing, no folder, or no file can be
// created in it.
void requireWritableFolder(const std::string& folder);

// Holds back the terminating signals for a scope, e.g. while a group of
// outputs is renamed into place, so that an interrupt cannot leave half of it.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};

// The identity of an existing file, for telling whether two paths name the
// same file whatever their spelling or the links on the way.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const std::string& path);

}  // namespace pellucine::tool
