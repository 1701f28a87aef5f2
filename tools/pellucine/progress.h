// One progress bar on stderr for all the files of a render, drawn only where
// someone watches it. Counts seconds of audio, so that files of different
// sample rates add up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace pellucine::tool {

class Progress {
public:
    // Shown when stderr is a terminal, not quiet, and the audio lasts longer
    // than a few seconds. [main-thread]
    Progress(std::int64_t totalMicroseconds, int files, bool quiet);
    ~Progress();  // erases the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // [any-thread]
    void advance(std::int64_t microseconds);
    // A file done or given up. [any-thread]
    void fileDone();
    // A line on stderr above the bar. [any-thread]
    void print(const std::string& line);

private:
    void draw(bool always);

    const std::int64_t total_;
    const int files_;
    const bool shown_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> done_{0};
    std::atomic<int> filesDone_{0};
    std::mutex drawing_;
    int drawnPermille_ = -1;
    std::chrono::steady_clock::time_point drawnAt_{};
};

// The bar's line for a terminal `columns` wide, never wider: the bar takes
// what the figures leave, and figures that do not fit are left out, the
// least needed first.
std::string progressLine(std::int64_t doneMicroseconds, std::int64_t totalMicroseconds, int filesDone, int files,
                         double elapsedSeconds, int columns);

// The microseconds of audio in the first `frames` frames at `sampleRate`.
// Differences of it add up exactly to the whole file's.
std::int64_t audioMicroseconds(std::int64_t frames, int sampleRate);

}  // namespace pellucine::tool
