/*
 * Counts rendered audio from several threads and draws it as one line on stderr. advance and
 * fileDone add to atomic counters, then call draw, which takes the mutex, reads the counters and
 * has progressLine compose the text. The mutex also guards what was last drawn and when, and keeps
 * printed lines and the bar from mixing.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace pellucine::tool {
namespace {

constexpr std::int64_t kShortestShownMicroseconds = 5'000'000;
constexpr int kUsualColumns = 80;
constexpr int kShortestBar = 10;
// The time left and the speed are redrawn at least this often, whatever the permille.
constexpr auto kRedrawInterval = std::chrono::milliseconds(500);

int terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kUsualColumns;
    return size.ws_col;
}

std::string formatted(const char* format, double a, double b = 0.0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string clockText(double seconds) {
    // Rounded to the nearest second before the split, so 3599.6 gives 1:00:00 and not 59:60.
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::int64_t audioMicroseconds(std::int64_t frames, int sampleRate) {
    // Floating point keeps the product from overflowing. The fraction is dropped: at 44100 Hz, 1,
    // 2 and 3 frames give 22, 45 and 68, so callers should subtract running totals, not add up
    // single blocks.
    return static_cast<std::int64_t>(static_cast<long double>(frames) * 1'000'000 / sampleRate);
}

std::string progressLine(std::int64_t doneMicroseconds, std::int64_t totalMicroseconds, int filesDone, int files,
                         double elapsedSeconds, int columns) {
    const std::int64_t done = std::min(doneMicroseconds, totalMicroseconds);
    // An empty total counts as finished, which also avoids a division by zero.
    const int permille = totalMicroseconds > 0 ? static_cast<int>(done * 1000 / totalMicroseconds) : 1000;
    const double speed = elapsedSeconds > 0.0 ? done / 1e6 / elapsedSeconds : 0.0;
    // The figures after the bar, most needed first.
    std::vector<std::string> figures{formatted("%5.1f%%", permille / 10.0),
                                     formatted("%.1f of %.1f s", done / 1e6, totalMicroseconds / 1e6)};
    if (files > 1) figures.push_back(std::to_string(filesDone) + " of " + std::to_string(files) + " files");
    if (speed > 0.0) {
        // Audio left divided by speed: 60 s of audio at 4x shows 0:15.
        figures.push_back(clockText((totalMicroseconds - done) / 1e6 / speed) + " left");
        figures.push_back(formatted(speed < 10.0 ? "%.1fx real time" : "%.0fx real time", speed));
    }
    // The last column stays empty, so that a terminal never wraps the line.
    const int width = std::max(columns - 1, 0);
    std::size_t kept = figures.size();
    const auto textWidth = [&] {
        std::size_t length = 0;
        // The 2 is the gap before each figure. Figures go from the end of the list until the
        // shortest bar and its brackets fit; the percentage stays.
        for (std::size_t i = 0; i < kept; ++i) length += 2 + figures[i].size();
        return static_cast<int>(length);
    };
    while (kept > 1 && textWidth() + kShortestBar + 2 > width) --kept;
    std::string line;
    const int bar = width - textWidth() - 2;
    if (bar >= kShortestBar) {
        // With 80 columns and only " 50.0%" and "30.0 of 60.0 s", the bar gets 79 - 24 - 2 = 53
        // cells, 26 of them filled.
        const int filled = permille * bar / 1000;
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(bar - filled), '.') + "]";
    }
    for (std::size_t i = 0; i < kept; ++i) line += (line.empty() ? "" : "  ") + figures[i];
    // Cuts the percentage itself on a terminal too narrow even for that.
    if (static_cast<int>(line.size()) > width) line.resize(static_cast<std::size_t>(width));
    return line;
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
    // -1 means no bar is on screen: the next draw cannot be skipped as unchanged, and nothing is
    // erased before then.
    drawnPermille_ = -1;
    std::fflush(stderr);
}

void Progress::draw(bool always) {
    // A worker that finds another drawing leaves the bar to it.
    std::unique_lock lock(drawing_, std::defer_lock);
    // A finished file waits for its turn to draw; a mere advance may skip, since its amount is
    // already in done_ and shows at a later draw.
    if (always)
        lock.lock();
    else if (!lock.try_lock())
        return;
    const std::int64_t done = std::min(done_.load(), total_);
    // total_ is above zero here, as draw runs only when shown_ is set.
    const int permille = static_cast<int>(done * 1000 / total_);
    const auto now = std::chrono::steady_clock::now();
    if (!always && permille == drawnPermille_ && now - drawnAt_ < kRedrawInterval) return;
    drawnPermille_ = permille;
    drawnAt_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const std::string line = progressLine(done, total_, filesDone_.load(), files_, elapsed, terminalColumns());
    // Overwrites first and erases the rest afterwards, so nothing of a longer earlier line
    // remains.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

}  // namespace pellucine::tool
