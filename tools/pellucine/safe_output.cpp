#include "safe_output.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/failure.h"

namespace pellucine::tool {
using namespace engine;

namespace {

// Temporary files that a signal handler must remove. Fixed storage, because
// the handler may use nothing but async-signal-safe calls. Renders in several
// threads of one process may register and release them at once.
constexpr int kCleanupSlots = kMaxOutputsAtOnce;
struct CleanupSlot {
    char path[PATH_MAX];
    volatile std::sig_atomic_t inUse;
};
CleanupSlot cleanupSlots[kCleanupSlots];
std::mutex cleanupSlotsTaken;

constexpr std::array kTerminatingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A crashing plug-in must not leave a partial file either.
constexpr std::array kFaultSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void removeTemporaryFilesAndDie(int signalNumber) {
    for (auto& slot : cleanupSlots)
        if (slot.inUse) unlink(slot.path);
    // The handler was installed with SA_RESETHAND: the default action follows.
    raise(signalNumber);
}

int registerForCleanup(const std::string& path) {
    const std::lock_guard taking(cleanupSlotsTaken);
    for (int i = 0; i < kCleanupSlots; ++i) {
        if (cleanupSlots[i].inUse) continue;
        std::strncpy(cleanupSlots[i].path, path.c_str(), PATH_MAX - 1);
        cleanupSlots[i].path[PATH_MAX - 1] = '\0';
        std::atomic_signal_fence(std::memory_order_seq_cst);
        cleanupSlots[i].inUse = 1;
        return i;
    }
    return -1;  // never reached: the tool keeps at most kMaxOutputsAtOnce
}

void releaseCleanup(int slot) {
    if (slot < 0) return;
    const std::lock_guard taking(cleanupSlotsTaken);
    cleanupSlots[slot].inUse = 0;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that writing to `path` should replace: an existing file through
// all its links, otherwise `path` itself.
std::string resolveTarget(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

// The umask as the system reports it: setting it to read it back would
// change it for a moment for every thread of the process.
mode_t currentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(0);  // a kernel before 4.7 has no Umask line
    umask(mask);
    return mask;
}

mode_t modeForNewFile() { return 0666 & ~currentUmask(); }

// A file of no name in `folder`; -1 with errno set, EOPNOTSUPP where the
// file system (or a system without /proc to link it from) has none.
int openUnnamed(const std::string& folder) {
    if (access("/proc/self/fd", F_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Kernels without O_TMPFILE take it for O_DIRECTORY and answer EISDIR.
    if (descriptor < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
    return descriptor;
}

// A new named temporary file in `folder`, recorded for removal; -1 with
// errno set when it cannot be made.
int createNamedTemporary(std::string& pattern, int& cleanupSlot) {
    HeldSignals hold;  // no interrupt between creating the file and recording it
    const int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    const int error = errno;
    if (descriptor >= 0) cleanupSlot = registerForCleanup(pattern);
    errno = error;
    return descriptor;
}

// A name beside `target` that nothing has yet.
std::string temporaryNameBeside(const std::string& target) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    return folderOf(target) + "/." + nameOf(target) + ".pellucine-" + suffix;
}

}  // namespace

void removeTemporaryFilesOnSignals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = removeTemporaryFilesAndDie;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int signalNumber : kTerminatingSignals) sigaction(signalNumber, &action, nullptr);
        for (int signalNumber : kFaultSignals) sigaction(signalNumber, &action, nullptr);
    });
}

bool writeAll(int descriptor, const void* bytes, std::size_t size) {
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int unnamedTemporaryFile(const std::string& folder) {
    const int descriptor = openUnnamed(folder);
    if (descriptor >= 0 || errno != EOPNOTSUPP) return descriptor;
    std::string pattern = folder + "/.pellucine-XXXXXX";
    HeldSignals hold;  // nothing between making the name and removing it
    const int named = mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) unlink(pattern.c_str());
    return named;
}

bool fileExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

void requireWritableFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        throw failure(about(folder, "cannot create the folder: " + error.message()));
    if (!S_ISDIR(status.st_mode)) throw failure(about(folder, "not a folder"));
    const int descriptor = unnamedTemporaryFile(folder);
    if (descriptor < 0) throw failure(about(folder, std::string("cannot write in it: ") + std::strerror(errno)));
    close(descriptor);
}

SafeOutput::SafeOutput(const std::string& path, bool overwrite)
    : overwrite_(overwrite), path_(path), target_(resolveTarget(path)) {
    if (path == kStandardStream) {
        kind_ = Kind::StandardOutput;
        path_ = outputName(path);
        if (isatty(STDOUT_FILENO)) throw failure(about(path_, "is a terminal; redirect it to a file or a pipe"));
        descriptor_ = unnamedTemporaryFile(temporaryFolder());
        if (descriptor_ < 0)
            throw failure(about(path_, "cannot write in folder " + temporaryFolder() + ": " + std::strerror(errno)));
        return;
    }
    if (path.empty() || path.back() == '/') throw failure(about(path, "names a folder, not a file"));

    struct stat existing {};
    const bool targetExists = stat(target_.c_str(), &existing) == 0;
    if (targetExists && S_ISDIR(existing.st_mode)) throw failure(about(path, "is a folder"));
    if (targetExists && !overwrite) throw failure(about(path, "exists; give --overwrite (-y) to replace it"));

    const std::string folder = folderOf(target_);
    struct stat folderStatus {};
    if (stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        throw failure(about(path, "folder " + folder + " does not exist"));

    descriptor_ = openUnnamed(folder);
    if (descriptor_ < 0 && errno == EOPNOTSUPP) {
        kind_ = Kind::Named;
        std::string pattern = folder + "/." + nameOf(target_) + ".pellucine-XXXXXX";
        descriptor_ = createNamedTemporary(pattern, cleanupSlot_);
        if (descriptor_ >= 0) temporary_ = pattern;
    }
    if (descriptor_ < 0)
        throw failure(about(path, "cannot write in folder " + folder + ": " + std::strerror(errno)));
    fchmod(descriptor_, targetExists ? (existing.st_mode & 07777) : modeForNewFile());
}

SafeOutput::~SafeOutput() {
    if (descriptor_ >= 0) close(descriptor_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    releaseCleanup(cleanupSlot_);
}

void SafeOutput::commit() {
    switch (kind_) {
    case Kind::Unnamed: commitUnnamed(); break;
    case Kind::Named: commitNamed(); break;
    case Kind::StandardOutput: commitToStandardOutput(); break;
    }
    close(descriptor_);
    descriptor_ = -1;
}

void SafeOutput::commitUnnamed() {
    if (fsync(descriptor_) != 0) throw failure(about(path_, std::string("cannot write: ") + std::strerror(errno)));
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    const auto linkTo = [&](const std::string& name) {
        return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (!(overwrite_ && fileExists(target_))) {
        if (linkTo(target_)) return;
        if (errno != EEXIST) throw failure(about(path_, std::string("cannot write: ") + std::strerror(errno)));
        if (!overwrite_) throw failure(about(path_, "was made by another program while rendering; left as it was"));
    }
    // The target is replaced in one step: the new file gets a name of its
    // own beside it, which then takes the target's place.
    std::string temporary = temporaryNameBeside(target_);
    while (!linkTo(temporary)) {
        if (errno != EEXIST) throw failure(about(path_, std::string("cannot write: ") + std::strerror(errno)));
        temporary = temporaryNameBeside(target_);
    }
    if (rename(temporary.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw failure(about(path_, std::string("cannot replace: ") + std::strerror(error)));
    }
}

void SafeOutput::commitNamed() {
    if (fsync(descriptor_) != 0) throw failure(about(path_, std::string("cannot write: ") + std::strerror(errno)));
    bool renamed = false;
    if (!overwrite_) {
        renamed = renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
        // A file system that cannot rename so makes it a test, then a rename.
        if (!renamed && errno != EINVAL && errno != ENOSYS && errno != EEXIST)
            throw failure(about(path_, std::string("cannot write: ") + std::strerror(errno)));
        if (!renamed && (errno == EEXIST || fileExists(target_)))
            throw failure(about(path_, "was made by another program while rendering; left as it was"));
    }
    if (!renamed && rename(temporary_.c_str(), target_.c_str()) != 0)
        throw failure(about(path_, std::string("cannot replace: ") + std::strerror(errno)));
    temporary_.clear();
    releaseCleanup(cleanupSlot_);
    cleanupSlot_ = -1;
}

void SafeOutput::commitToStandardOutput() {
    std::vector<char> buffer(1 << 20);
    std::int64_t offset = 0;
    for (;;) {
        const ssize_t got = pread(descriptor_, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw failure(about(path_, std::string("cannot read the rendered file: ") + std::strerror(errno)));
        if (got == 0) return;
        if (!writeAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(got)))
            throw failure(about(path_, std::string("cannot write: ") + std::strerror(errno)));
        offset += got;
    }
}

HeldSignals::HeldSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signalNumber : kTerminatingSignals) sigaddset(&blocked, signalNumber);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

FileIdentity identityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return {};
    return {status.st_dev, status.st_ino, true};
}

}  // namespace pellucine::tool
