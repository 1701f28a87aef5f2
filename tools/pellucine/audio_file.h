// Audio files through libsndfile: the input read in blocks of interleaved
// frames, the output in the format its extension names.
#pragma once

#include <cstdint>
#include <sndfile.h>
#include <string>
#include <vector>

namespace pellucine::tool {

class AudioInput {
public:
    // Throws Failure naming the file when it is missing, unreadable or not audio.
    explicit AudioInput(const std::string& path);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    int channels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    std::int64_t frames() const { return info_.frames; }

    // Reads up to `frames` interleaved frames; returns how many were read, 0 at the end.
    std::int64_t read(float* interleaved, std::int64_t frames);
    std::int64_t read(double* interleaved, std::int64_t frames);

private:
    std::int64_t checked(sf_count_t framesRead);

    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

// What OUTPUT's extension asks for: a libsndfile major format and the sample
// encodings to try, best first.
struct OutputFormat {
    int majorFormat = 0;
    std::vector<int> encodings;
    bool doublePrecision = false;  // the samples to store are 64-bit
};

// Throws a usage Failure for an extension that names no format.
OutputFormat outputFormatFor(const std::string& path, bool doublePrecision);

class AudioOutput {
public:
    // Writes into the open file `descriptor` (it stays open). The first
    // encoding of `format` that suits the channels and rate is used.
    AudioOutput(int descriptor, const std::string& path, const OutputFormat& format, int channels,
                int sampleRate);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    void write(const float* interleaved, std::int64_t frames);
    void write(const double* interleaved, std::int64_t frames);
    // Completes the file's header; throws Failure when that fails.
    void finish();

    // When the encoding cannot store the samples exactly, a note that says
    // so; otherwise empty.
    const std::string& note() const { return note_; }

private:
    void checked(sf_count_t written, std::int64_t frames);

    std::string path_;
    std::string note_;
    SNDFILE* file_ = nullptr;
};

}  // namespace pellucine::tool
