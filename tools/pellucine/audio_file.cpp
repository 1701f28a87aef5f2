#include "audio_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/failure.h"

namespace pellucine::tool {
using namespace engine;

namespace {

std::string lowerCaseExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

SF_FORMAT_INFO formatInfo(int format, int command) {
    SF_FORMAT_INFO info{};
    info.format = format;
    sf_command(nullptr, command, &info, sizeof info);
    return info;
}

// The major format whose usual extension this is, or 0.
int majorFormatForExtension(const std::string& extension) {
    // Spellings in common use that libsndfile lists under another name.
    const std::string name = extension == "aif" || extension == "aifc" ? "aiff"
                             : extension == "ogg"                     ? "oga"
                                                                      : extension;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (info.extension != nullptr && name == info.extension) return info.format;
    }
    return 0;
}

bool storesExactly(int encoding, bool doublePrecision) {
    return encoding == SF_FORMAT_DOUBLE || (encoding == SF_FORMAT_FLOAT && !doublePrecision);
}

std::string openError(const std::string& path, int error) {
    if (error == ENOENT) return about(path, "no such file");
    return about(path, std::string("cannot open: ") + std::strerror(error));
}

}  // namespace

AudioInput::AudioInput(const std::string& path) : path_(path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw failure(openError(path, errno));
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        throw failure(about(path, "is a folder, not an audio file"));
    }
    file_ = sf_open_fd(descriptor, SFM_READ, &info_, SF_TRUE);
    if (file_ == nullptr)
        throw failure(about(path, std::string("not an audio file (") + sf_strerror(nullptr) + ")"));
    if (info_.channels < 1 || info_.samplerate < 1) {
        sf_close(file_);
        throw failure(about(path, "holds no audio channels"));
    }
}

AudioInput::~AudioInput() { sf_close(file_); }

std::int64_t AudioInput::read(float* interleaved, std::int64_t frames) {
    return checked(sf_readf_float(file_, interleaved, frames));
}

std::int64_t AudioInput::read(double* interleaved, std::int64_t frames) {
    return checked(sf_readf_double(file_, interleaved, frames));
}

std::int64_t AudioInput::checked(sf_count_t framesRead) {
    if (sf_error(file_) != SF_ERR_NO_ERROR)
        throw failure(about(path_, std::string("cannot read: ") + sf_strerror(file_)));
    return framesRead;
}

OutputFormat outputFormatFor(const std::string& path, bool doublePrecision) {
    const std::string extension = lowerCaseExtension(path);
    if (extension == "opus") return {SF_FORMAT_OGG, {SF_FORMAT_OPUS}, doublePrecision};
    const int major = majorFormatForExtension(extension);
    if (major == 0) {
        const std::string shown = extension.empty() ? "no extension" : "extension ." + extension;
        throw usageError(
            about(path, shown + " names no audio format (use .wav, .aiff, .flac, .caf, .w64, ...)"));
    }
    OutputFormat format{major, {}, doublePrecision};
    if (doublePrecision) format.encodings.push_back(SF_FORMAT_DOUBLE);
    for (int encoding : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS,
                         SF_FORMAT_MPEG_LAYER_III})
        format.encodings.push_back(encoding);
    return format;
}

AudioOutput::AudioOutput(int descriptor, const std::string& path, const OutputFormat& format,
                         int channels, int sampleRate)
    : path_(path) {
    const bool doublePrecision = format.doublePrecision;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    const auto encoding = std::find_if(format.encodings.begin(), format.encodings.end(), [&](int e) {
        info.format = format.majorFormat | e;
        return sf_format_check(&info) != 0;
    });
    const std::string formatName = formatInfo(format.majorFormat, SFC_GET_FORMAT_INFO).name;
    if (encoding == format.encodings.end())
        throw failure(about(path, formatName + " cannot hold " + std::to_string(channels) +
                                      " channels at " + std::to_string(sampleRate) + " Hz"));
    info.format = format.majorFormat | *encoding;

    file_ = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr)
        throw failure(about(path, std::string("cannot write: ") + sf_strerror(nullptr)));
    // The peak chunk carries the time of writing; without it the same
    // render gives the same file, byte for byte.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (!storesExactly(*encoding, doublePrecision)) {
        // Integer encodings would wrap around beyond full scale.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        note_ = about(path, formatName + " does not store " + (doublePrecision ? "64" : "32") +
                               "-bit float samples; written as " +
                               formatInfo(*encoding, SFC_GET_FORMAT_INFO).name);
    }
}

AudioOutput::~AudioOutput() { sf_close(file_); }

void AudioOutput::write(const float* interleaved, std::int64_t frames) {
    checked(sf_writef_float(file_, interleaved, frames), frames);
}

void AudioOutput::write(const double* interleaved, std::int64_t frames) {
    checked(sf_writef_double(file_, interleaved, frames), frames);
}

void AudioOutput::checked(sf_count_t written, std::int64_t frames) {
    if (written != frames)
        throw failure(about(path_, std::string("cannot write: ") + sf_strerror(file_)));
}

void AudioOutput::finish() {
    SNDFILE* file = file_;
    file_ = nullptr;
    if (sf_close(file) != 0)
        throw failure(about(path_, std::string("cannot write: ") + sf_strerror(nullptr)));
}

}  // namespace pellucine::tool
