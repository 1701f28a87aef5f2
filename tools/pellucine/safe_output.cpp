#include "safe_output.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/failure.h"

namespace pellucine::tool {
using namespace engine;

namespace {

// Temporary files that a signal handler must remove. Fixed storage, because
// the handler may use nothing but async-signal-safe calls. Only the main
// thread registers and releases them.
constexpr int kCleanupSlots = kMaxOutputsAtOnce;
struct CleanupSlot {
    char path[PATH_MAX];
    volatile std::sig_atomic_t inUse;
};
CleanupSlot cleanupSlots[kCleanupSlots];

constexpr std::array kTerminatingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A crashing plug-in must not leave a partial file either.
constexpr std::array kFaultSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void removeTemporaryFilesAndDie(int signalNumber) {
    for (auto& slot : cleanupSlots)
        if (slot.inUse) unlink(slot.path);
    // The handler was installed with SA_RESETHAND: the default action follows.
    raise(signalNumber);
}

void installSignalHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeTemporaryFilesAndDie;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kTerminatingSignals) sigaction(signalNumber, &action, nullptr);
    for (int signalNumber : kFaultSignals) sigaction(signalNumber, &action, nullptr);
}

int registerForCleanup(const std::string& path) {
    installSignalHandlers();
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
    if (slot >= 0) cleanupSlots[slot].inUse = 0;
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

mode_t modeForNewFile() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A new temporary file in `folder`, recorded for removal; -1 with errno set
// when it cannot be made.
int createTemporary(std::string& pattern, int& cleanupSlot) {
    HeldSignals hold;  // no interrupt between creating the file and recording it
    const int descriptor = mkstemp(pattern.data());
    const int error = errno;
    if (descriptor >= 0) cleanupSlot = registerForCleanup(pattern);
    errno = error;
    return descriptor;
}

}  // namespace

void requireWritableFolder(const std::string& folder) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) throw failure(about(folder, "no such folder"));
    if (!S_ISDIR(status.st_mode)) throw failure(about(folder, "not a folder"));
    std::string pattern = folder + "/.pellucine-XXXXXX";
    int cleanupSlot = -1;
    const int descriptor = createTemporary(pattern, cleanupSlot);
    if (descriptor < 0) throw failure(about(folder, std::string("cannot write in it: ") + std::strerror(errno)));
    close(descriptor);
    unlink(pattern.c_str());
    releaseCleanup(cleanupSlot);
}

SafeOutput::SafeOutput(const std::string& path) : path_(path), target_(resolveTarget(path)) {
    if (path.empty() || path.back() == '/') throw failure(about(path, "names a folder, not a file"));

    struct stat existing {};
    const bool targetExists = stat(target_.c_str(), &existing) == 0;
    if (targetExists && S_ISDIR(existing.st_mode)) throw failure(about(path, "is a folder"));

    const std::string folder = folderOf(target_);
    struct stat folderStatus {};
    if (stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        throw failure(about(path, "folder " + folder + " does not exist"));

    std::string pattern = folder + "/." + nameOf(target_) + ".pellucine-XXXXXX";
    descriptor_ = createTemporary(pattern, cleanupSlot_);
    if (descriptor_ < 0)
        throw failure(about(path, "cannot write in folder " + folder + ": " + std::strerror(errno)));
    temporary_ = pattern;
    fchmod(descriptor_, targetExists ? (existing.st_mode & 07777) : modeForNewFile());
}

SafeOutput::~SafeOutput() {
    if (descriptor_ >= 0) close(descriptor_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    releaseCleanup(cleanupSlot_);
}

void SafeOutput::commit() {
    const bool flushed = fsync(descriptor_) == 0;
    const int error = errno;
    const bool closed = close(descriptor_) == 0;
    descriptor_ = -1;
    if (!flushed || !closed)
        throw failure(about(path_, std::string("cannot write: ") + std::strerror(flushed ? errno : error)));
    if (rename(temporary_.c_str(), target_.c_str()) != 0)
        throw failure(about(path_, std::string("cannot replace: ") + std::strerror(errno)));
    temporary_.clear();
    releaseCleanup(cleanupSlot_);
    cleanupSlot_ = -1;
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
