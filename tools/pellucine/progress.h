// A progress bar on stderr, drawn only where someone watches it.
#pragma once

#include <cstdint>

namespace pellucine::tool {

class Progress {
public:
    // Shown when stderr is a terminal, not quiet, and the file lasts longer
    // than a few seconds.
    Progress(std::int64_t totalFrames, int sampleRate, bool quiet);
    ~Progress();  // erases the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(std::int64_t frames);

private:
    void draw();

    std::int64_t total_;
    std::int64_t done_ = 0;
    int sampleRate_;
    bool shown_;
    int drawnPermille_ = -1;
};

}  // namespace pellucine::tool
