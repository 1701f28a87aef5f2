#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace pellucine::tool {
namespace {
constexpr std::int64_t kShortestShownMicroseconds = 5'000'000;
constexpr int kBarWidth = 40;
}  // namespace

std::int64_t audioMicroseconds(std::int64_t frames, int sampleRate) {
    return static_cast<std::int64_t>(static_cast<long double>(frames) * 1'000'000 / sampleRate);
}

Progress::Progress(std::int64_t totalMicroseconds, int files, bool quiet)
    : total_(totalMicroseconds),
      files_(files),
      shown_(!quiet && isatty(STDERR_FILENO) && totalMicroseconds > kShortestShownMicroseconds) {}

Progress::~Progress() {
    if (shown_ && drawnPermille_ >= 0) std::fputs("\r\033[K", stderr);
}

void Progress::advance(std::int64_t microseconds) {
    done_ += microseconds;
    if (shown_) draw(false);
}

void Progress::fileDone() {
    ++filesDone_;
    if (shown_) draw(true);
}

void Progress::print(const std::string& line) {
    const std::lock_guard lock(drawing_);
    if (shown_ && drawnPermille_ >= 0) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", line.c_str());
    drawnPermille_ = -1;
    std::fflush(stderr);
}

void Progress::draw(bool always) {
    // A worker that finds another drawing leaves the bar to it.
    std::unique_lock lock(drawing_, std::defer_lock);
    if (always)
        lock.lock();
    else if (!lock.try_lock())
        return;
    const std::int64_t done = std::min(done_.load(), total_);
    const int permille = static_cast<int>(done * 1000 / total_);
    if (permille == drawnPermille_ && !always) return;
    drawnPermille_ = permille;
    char bar[kBarWidth + 1];
    const int filled = permille * kBarWidth / 1000;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %5.1f%%  %.1f of %.1f s", bar, permille / 10.0, done / 1e6, total_ / 1e6);
    if (files_ > 1) std::fprintf(stderr, "  %d of %d files", filesDone_.load(), files_);
    std::fflush(stderr);
}

}  // namespace pellucine::tool
