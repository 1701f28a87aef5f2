#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace pellucine::tool {
namespace {
constexpr double kShortestShownSeconds = 5.0;
constexpr int kBarWidth = 40;
}  // namespace

Progress::Progress(std::int64_t totalFrames, int sampleRate, bool quiet)
    : total_(totalFrames), sampleRate_(sampleRate) {
    shown_ = !quiet && isatty(STDERR_FILENO) &&
             totalFrames > kShortestShownSeconds * static_cast<double>(sampleRate);
}

Progress::~Progress() {
    if (shown_ && drawnPermille_ >= 0) std::fputs("\r\033[K", stderr);
}

void Progress::advance(std::int64_t frames) {
    done_ += frames;
    if (shown_) draw();
}

void Progress::draw() {
    const std::int64_t done = done_ < total_ ? done_ : total_;
    const int permille = static_cast<int>(done * 1000 / total_);
    if (permille == drawnPermille_) return;
    drawnPermille_ = permille;
    char bar[kBarWidth + 1];
    const int filled = permille * kBarWidth / 1000;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %5.1f%%  %.1f of %.1f s", bar, permille / 10.0,
                 static_cast<double>(done) / sampleRate_, static_cast<double>(total_) / sampleRate_);
    std::fflush(stderr);
}

}  // namespace pellucine::tool
