// Output files that appear complete or not at all. Each is written to a
// file of no name in the target's own folder (O_TMPFILE), which the system
// removes however the program ends, and linked into place only when
// everything has succeeded. Where the file system has no such files, a
// hidden temporary file takes its place, removed on a failure, an exception
// or, in a program that asks for it (removeTemporaryFilesOnSignals), a
// terminating signal (Ctrl-C among them). Either way an existing target
// stays as it was until the end, and is replaced only when asked.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace pellucine::tool {

// The path that stands for standard input (as INPUT) or output (as OUTPUT).
inline constexpr const char* kStandardStream = "-";

// How messages name an input or an output: its path, or the stream.
inline std::string inputName(const std::string& path) { return path == kStandardStream ? "standard input" : path; }
inline std::string outputName(const std::string& path) { return path == kStandardStream ? "standard output" : path; }

// How many SafeOutputs may exist at one time.
inline constexpr int kMaxOutputsAtOnce = 520;

// Has the terminating signals (Ctrl-C among them) and the faults of a
// crashing plug-in remove the hidden temporary files before the program
// dies of them. For a program of its own: a library's host, such as Python,
// keeps its own handlers, and its temporary files go only on a failure.
void removeTemporaryFilesOnSignals();

// Output files are created, committed and destroyed by the thread that runs
// the render (several renders may run in threads of their own at once).
class SafeOutput {
public:
    // Creates the temporary file for `path`; "-" is standard output, which
    // receives the file's bytes at commit. A link is followed, so the file it
    // points to receives the new content and the link stays. Without
    // `overwrite` an existing target is refused, here and at commit. Throws
    // Failure when the folder is missing or not writable, or `path` is a folder.
    SafeOutput(const std::string& path, bool overwrite);
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // The temporary file, open for reading and writing.
    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }

    // Flushes the temporary file to disk and puts it in place. Call while
    // HeldSignals is in scope.
    void commit();

private:
    enum class Kind { Unnamed, Named, StandardOutput };
    void commitUnnamed();
    void commitNamed();
    void commitToStandardOutput();

    Kind kind_ = Kind::Unnamed;
    bool overwrite_ = false;
    std::string path_;      // as the user gave it, for messages
    std::string target_;    // the file that is replaced
    std::string temporary_;  // the named temporary file, when there is one
    int descriptor_ = -1;
    int cleanupSlot_ = -1;
};

// Whether a file (not a folder) is at `path`, through links.
bool fileExists(const std::string& path);

// Creates `folder` and its parents when missing. Throws Failure when that
// fails, and when it is no folder or no file can be created in it.
void requireWritableFolder(const std::string& folder);

// The folder for temporary files: $TMPDIR, else /tmp.
std::string temporaryFolder();

// A new file in `folder` that has no name, so that nothing is left of it
// when it is closed or the program ends; -1 with errno set when it cannot be
// made.
int unnamedTemporaryFile(const std::string& folder);

// Writes all `size` bytes; false with errno set when the system refuses.
bool writeAll(int descriptor, const void* bytes, std::size_t size);

// Holds back the terminating signals for a scope, e.g. while a group of
// outputs is put into place, so that an interrupt cannot leave half of it.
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
