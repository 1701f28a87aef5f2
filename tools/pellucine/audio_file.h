// Audio files through libsndfile: the input read in blocks of interleaved
// frames, the output in the format and sample format asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <sndfile.h>
#include <string>
#include <vector>

#include "narrowing.h"
#include "safe_output.h"

namespace pellucine::tool {

// How samples are stored in a file.
enum class SampleFormat { Int8, Int16, Int24, Int32, Float, Double };

// As --sample-format names it: "8", "16", "24", "32", "float", "double".
std::string sampleFormatName(SampleFormat format);
// Throws a usage Failure for a name that is none of them.
SampleFormat parseSampleFormat(const std::string& name);

class AudioInput {
public:
    // "-" reads standard input, held in a temporary file first when it is a
    // pipe, so that every format libsndfile reads works there too. Throws
    // Failure naming the file when it is missing, unreadable or not audio,
    // and with `strict` when its header promises more frames than it holds.
    AudioInput(const std::string& path, bool strict);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // The path, or "standard input", for messages.
    const std::string& name() const { return name_; }
    int channels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    // The frames there are to read, as far as the file tells.
    std::int64_t frames() const { return info_.frames; }
    // The output's sample format when none is asked for: an integer input's
    // own width; for float and other inputs, the processing's precision.
    SampleFormat naturalSampleFormat(bool doublePrecision) const;

    // Reads up to `frames` interleaved frames; returns how many were read, 0
    // at the end. A file that ends before its header says ends the stream
    // there (or, with `strict`, throws Failure); damage() then tells.
    std::int64_t read(float* interleaved, std::int64_t frames);
    std::int64_t read(double* interleaved, std::int64_t frames);

    std::int64_t framesRead() const { return framesRead_; }
    // The frames the header promises; frames() when it names no count.
    std::int64_t framesPromised() const { return promised_; }
    // After the last read: empty, or the line that says how many frames were
    // expected and how many could be read.
    const std::string& damage() const { return damage_; }

private:
    std::int64_t checked(sf_count_t framesRead, std::int64_t framesWanted);
    std::string shortfall() const;

    std::string name_;
    bool strict_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    std::int64_t promised_ = 0;
    std::int64_t framesRead_ = 0;
    bool ended_ = false;
    std::string damage_;
};

// A libsndfile major format for OUTPUT: from `formatName` (--output-format)
// when given, else from OUTPUT's extension. Throws a usage Failure when
// neither names one.
int outputMajorFormat(const std::string& path, const std::string& formatName);
// The usual extension of a major format, such as "flac".
std::string extensionOf(int majorFormat);

// What an output is written as.
struct OutputFormat {
    int majorFormat = 0;  // as asked; a WAV is written as RF64 once it passes 4 GiB
    int encoding = 0;     // libsndfile's subtype
    std::optional<SampleFormat> samples;  // empty for an encoding of its own, such as Vorbis
    std::string note;     // when the format could not take the sample format wanted
};

// The encoding for `majorFormat` and the channels and rate. `requested` is
// --sample-format: one the format cannot store is a usage Failure; the
// `natural` one falls back to the nearest the format takes, with a note.
// Throws Failure when the format cannot hold the channels at the rate.
OutputFormat chooseOutputFormat(const std::string& path, int majorFormat, std::optional<SampleFormat> requested,
                                SampleFormat natural, int channels, int sampleRate);
// Throws a usage Failure when `majorFormat` can never store `requested`.
void requireStorable(const std::string& path, int majorFormat, std::optional<SampleFormat> requested);

// The name of a major format, such as "FLAC".
std::string formatName(int majorFormat);

class AudioOutput {
public:
    // Writes into the open file `descriptor` (it stays open), which must be
    // seekable. `expectedFrames` is what the input holds: a format that
    // cannot hold that many is refused here, before anything is processed.
    // Integer samples are dithered from `ditherSeed` when there is one.
    // Writes take at most `maxFrames`.
    AudioOutput(int descriptor, const std::string& path, const OutputFormat& format, int channels,
                int sampleRate, std::int64_t expectedFrames, std::int32_t maxFrames,
                std::optional<std::uint64_t> ditherSeed);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // [any-thread]
    void write(const float* interleaved, std::int64_t frames);
    void write(const double* interleaved, std::int64_t frames);
    // Completes the file's header; throws Failure when that fails.
    void finish();

    // Notes about how the file is written (another sample format than
    // wanted, RF64), one a line; empty when there is nothing to say.
    const std::vector<std::string>& notes() const { return notes_; }
    std::int64_t framesWritten() const { return framesWritten_; }
    // Samples that clipped in the narrowing to integers.
    std::int64_t clippedSamples() const { return narrowing_ ? narrowing_->clipped() : 0; }
    // The format as written, such as "WAV" or "RF64", once finished.
    std::string writtenFormat() const;

private:
    template <typename Sample>
    void narrowAndWrite(const Sample* interleaved, std::int64_t frames);
    void account(std::int64_t frames);
    void clearTimeOfWriting();
    void checked(sf_count_t written, std::int64_t frames);

    std::string path_;
    std::vector<std::string> notes_;
    SNDFILE* file_ = nullptr;
    int majorFormat_ = 0;          // as asked
    int writtenMajorFormat_ = 0;   // as libsndfile writes it
    int channels_ = 0;
    std::int64_t frameBytes_ = 0;     // 0 for compressed encodings
    std::int64_t mostFrames_ = 0;     // that the format holds; 0 for no limit
    std::int64_t framesWritten_ = 0;
    int descriptor_ = -1;
    std::optional<Narrowing> narrowing_;
    std::vector<std::int32_t> integers_;
};

}  // namespace pellucine::tool
