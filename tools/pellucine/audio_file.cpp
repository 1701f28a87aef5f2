/*
 * Reads and writes audio through libsndfile, adding what that library leaves to its caller:
 * noticing cut-short input, picking an encoding, and keeping to size limits. On input, the
 * header's own frame count is read from the raw bytes before libsndfile opens the descriptor, and
 * the later reads are measured against it. On output, a path or name is resolved to a major
 * format, then to an encoding that format accepts, and that pair configures the writer. Writing
 * goes block by block, through integer narrowing where the encoding is integer PCM. finish() has
 * to come after the last write, because it closes the libsndfile handle and only then patches the
 * header through the caller's still open descriptor.
 */
#include "audio_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/failure.h"
#include "safe_output.h"

namespace pellucine::tool {
using namespace engine;

namespace {

// Sizes of 32 bits, whatever the file's header takes on top.
constexpr std::int64_t kFourGiB = 0xFFFFFFFFll;
// Taken off the 4 GiB limit, so that audio just below it still leaves room for the header and its
// chunks.
constexpr std::int64_t kHeaderAllowance = 64 * 1024;
constexpr const char* kAtMostFourGiB =
    " holds at most 4 GiB (use .rf64, .w64 or .caf, or .wav, which becomes RF64)";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string lowerCaseExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "takes.v2/mix" has its dot at 5 and its
    // slash at 8, so it has no extension. A name that ends in a dot gives an empty string too.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lowerCase(path.substr(dot + 1));
}

SF_FORMAT_INFO formatInfo(int format, int command) {
    SF_FORMAT_INFO info{};
    info.format = format;
    // The null handle asks about the library rather than an open file. The same struct carries the
    // question in its format field and brings the answer back.
    sf_command(nullptr, command, &info, sizeof info);
    return info;
}

// The major format whose usual extension this is, or 0.
int majorFormatForExtension(const std::string& extension) {
    // Spellings in common use that libsndfile lists under another name.
    const std::string name = extension == "aif" || extension == "aifc" ? "aiff"
                             : extension == "ogg" || extension == "opus" ? "oga"
                                                                        : extension;
    // libsndfile lists its major formats by index: the index goes in through info.format, and the
    // call replaces it with the format's code. Where formats share an extension, the first listed
    // wins.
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

// Formats whose sizes take 64 bits, or that keep none: they hold any length.
// (A WAV becomes RF64 when it needs to.)
bool holdsAnyLength(int majorFormat) {
    // The writer passes the format as written, not as asked. A WAV therefore arrives as WAVEX,
    // which falls to the default and is held to the 32-bit limit, or as RF64, which is not.
    switch (majorFormat) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_RAW:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return true;
    default:
        return false;
    }
}

// Candidates in order of preference. Eight bits has two because containers differ on signedness:
// where a format refuses signed samples, the search goes on to unsigned ones.
std::vector<int> encodingsOf(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int8: return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
    case SampleFormat::Int16: return {SF_FORMAT_PCM_16};
    case SampleFormat::Int24: return {SF_FORMAT_PCM_24};
    case SampleFormat::Int32: return {SF_FORMAT_PCM_32};
    case SampleFormat::Float: return {SF_FORMAT_FLOAT};
    case SampleFormat::Double: return {SF_FORMAT_DOUBLE};
    }
    return {};
}

// The reverse of encodingsOf. An empty result marks a codec without a fixed sample width, and the
// writer then keeps no byte count, sets up no narrowing and turns on libsndfile's clipping
// instead.
std::optional<SampleFormat> sampleFormatOfEncoding(int encoding) {
    switch (encoding) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return SampleFormat::Int8;
    case SF_FORMAT_PCM_16: return SampleFormat::Int16;
    case SF_FORMAT_PCM_24: return SampleFormat::Int24;
    case SF_FORMAT_PCM_32: return SampleFormat::Int32;
    case SF_FORMAT_FLOAT: return SampleFormat::Float;
    case SF_FORMAT_DOUBLE: return SampleFormat::Double;
    default: return std::nullopt;
    }
}

int bitsOf(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int8: return 8;
    case SampleFormat::Int16: return 16;
    case SampleFormat::Int24: return 24;
    case SampleFormat::Int32: return 32;
    case SampleFormat::Float: return 32;
    case SampleFormat::Double: return 64;
    }
    return 0;
}

// Counts everything but the two float formats as integer, so a new floating-point enumerator has
// to be added here, or its samples would go through the narrowing.
bool isInteger(SampleFormat format) { return format != SampleFormat::Float && format != SampleFormat::Double; }

// Int32 says "integer" outright because Float is 32 bits wide as well; the smaller widths need no
// such distinction.
std::string describe(SampleFormat format) {
    switch (format) {
    case SampleFormat::Float: return "32-bit float";
    case SampleFormat::Double: return "64-bit float";
    case SampleFormat::Int32: return "32-bit integer";
    default: return std::to_string(bitsOf(format)) + "-bit";
    }
}

// The answer depends on channels and rate as well as on the encoding, so a format may take an
// encoding for stereo and refuse it for more channels.
bool formatTakes(int majorFormat, int encoding, int channels, int sampleRate) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = majorFormat | encoding;
    return sf_format_check(&info) != 0;
}

// Takes the error as an argument, so the caller reads errno before any other call can change it.
std::string openError(const std::string& path, int error) {
    if (error == ENOENT) return about(path, "no such file");
    return about(path, std::string("cannot open: ") + std::strerror(error));
}

// Standard input as a descriptor libsndfile can seek in: itself when it is
// a file, otherwise its bytes copied into a temporary file.
int seekableStandardInput(const std::string& name) {
    if (isatty(STDIN_FILENO)) throw failure(about(name, "is a terminal; pipe audio into it or give INPUT"));
    struct stat status {};
    // A duplicate, because libsndfile is given ownership of the descriptor and closes it;
    // descriptor 0 itself stays open. A failed dup returns -1, which the constructor reports from
    // errno.
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) return dup(STDIN_FILENO);
    const int copy = unnamedTemporaryFile(temporaryFolder());
    if (copy < 0) throw failure(about(name, std::string("cannot hold it in a temporary file: ") + std::strerror(errno)));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        // A signal that interrupts the read is no error: nothing was consumed, so the read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, since close can overwrite errno before the message is made.
            const int error = errno;
            close(copy);
            throw failure(about(name, std::string("cannot read: ") + std::strerror(error)));
        }
        if (got == 0) break;
        if (!writeAll(copy, buffer.data(), static_cast<std::size_t>(got))) {
            const int error = errno;
            close(copy);
            throw failure(about(name, std::string("cannot hold it in a temporary file: ") + std::strerror(error)));
        }
    }
    // Copying leaves the offset at the end of the file; without the rewind, libsndfile would start
    // reading there.
    lseek(copy, 0, SEEK_SET);
    return copy;
}

// The frame count that a file's header promises, for the containers that
// state the size of their audio: RIFF/WAVE, RF64, Wave64, AIFF and AU.
// Empty when the header names no count (a stream's "unknown" size) or the
// samples are not plain PCM or float. libsndfile itself reports no more
// frames than the file holds, so the two tell a cut-short file.
class HeaderPromise {
public:
    // When fstat fails, size_ stays 0, the chunk walks below never start, and those containers
    // promise nothing.
    explicit HeaderPromise(int descriptor) : descriptor_(descriptor) {
        struct stat status {};
        if (fstat(descriptor, &status) == 0) size_ = status.st_size;
    }

    // Wave64 marks its parts with 16-byte identifiers, whose first four bytes are compared here in
    // lower case. Its "wave" mark comes at 24, after the 16 bytes of "riff" and an 8-byte size.
    std::optional<std::int64_t> frames() {
        const std::string magic = text(0, 4);
        if (magic == "RIFF" && text(8, 4) == "WAVE") return riff(false);
        if ((magic == "RF64" || magic == "BW64") && text(8, 4) == "WAVE") return riff(true);
        if (magic == "riff" && text(24, 4) == "wave") return wave64();
        if (magic == "FORM" && (text(8, 4) == "AIFF" || text(8, 4) == "AIFC")) return aiff();
        if (magic == ".snd") return au();
        return std::nullopt;
    }

private:
    // All or nothing: a short read gives an empty vector, which text() turns into an empty string
    // and little() and big() into 0. The parsers rely on this, as an empty name matches no chunk
    // and a zero divisor is rejected. pread leaves the descriptor's offset alone, so libsndfile
    // still opens the file where it stood.
    std::vector<unsigned char> bytes(std::int64_t offset, std::size_t count) const {
        std::vector<unsigned char> buffer(count);
        if (offset < 0 || pread(descriptor_, buffer.data(), count, offset) != static_cast<ssize_t>(count)) return {};
        return buffer;
    }
    std::string text(std::int64_t offset, std::size_t count) const {
        const auto b = bytes(offset, count);
        return {b.begin(), b.end()};
    }
    // Least significant byte first, so it folds from the last byte down: 44 AC (hex) gives 0xAC44,
    // which is 44100. big() reads the same number from AC 44.
    std::uint64_t little(std::int64_t offset, int count) const {
        const auto b = bytes(offset, static_cast<std::size_t>(count));
        std::uint64_t value = 0;
        for (int i = static_cast<int>(b.size()) - 1; i >= 0; --i) value = value << 8 | b[i];
        return value;
    }
    std::uint64_t big(std::int64_t offset, int count) const {
        std::uint64_t value = 0;
        for (unsigned char c : bytes(offset, static_cast<std::size_t>(count))) value = value << 8 | c;
        return value;
    }

    // Plain PCM or float: 1, 3, or WAVE_FORMAT_EXTENSIBLE of one of them.
    bool plainWaveSamples(std::int64_t format) const {
        const auto tag = little(format, 2);
        // The extensible header keeps the real tag in the first two bytes of its sub-format
        // identifier, 24 bytes into the chunk's body.
        if (tag == 0xFFFE) return little(format + 24, 2) == 1 || little(format + 24, 2) == 3;
        return tag == 1 || tag == 3;
    }

    // Walks the chunks that follow the 12-byte file header until "data". The "fmt " chunk must
    // have come before it, since the block size that turns bytes into frames is found there.
    std::optional<std::int64_t> riff(bool rf64) {
        std::uint64_t ds64Data = 0;
        std::int64_t format = -1;
        for (std::int64_t at = 12; at + 8 <= size_ && chunks_-- > 0;) {
            const std::string id = text(at, 4);
            const std::uint64_t length = little(at + 4, 4);
            // The chunk's body starts with the 64-bit size of the whole file; the 64-bit size of
            // the audio follows it, 16 bytes from the chunk's start.
            if (id == "ds64" && rf64) ds64Data = little(at + 16, 8);
            if (id == "fmt ") format = at + 8;
            if (id == "data") {
                // An RF64 data chunk with all 32 size bits set defers to the size from ds64. In
                // plain RIFF the same value, or 0, is what a streaming writer leaves behind, so it
                // promises nothing.
                const std::uint64_t data = rf64 && length == 0xFFFFFFFF ? ds64Data : length;
                if (format < 0 || !plainWaveSamples(format) || (!rf64 && (data == 0 || data == 0xFFFFFFFF)))
                    return std::nullopt;
                // Bytes per frame over all channels. For 16-bit stereo it is 4, so 176400 bytes of
                // data are 44100 frames.
                const auto blockAlign = little(format + 12, 2);
                if (blockAlign == 0) return std::nullopt;
                return static_cast<std::int64_t>(data / blockAlign);
            }
            // Chunks are padded to an even length that the size field leaves out: a length of 7
            // moves on by 8 + 7 + 1 = 16 bytes.
            at += 8 + static_cast<std::int64_t>(length + (length & 1));
        }
        return std::nullopt;
    }

    // Chunks start at 40, each with a 16-byte identifier and an 8-byte size. Unlike RIFF, that
    // size includes the 24 bytes of chunk header.
    std::optional<std::int64_t> wave64() {
        std::int64_t format = -1;
        for (std::int64_t at = 40; at + 24 <= size_ && chunks_-- > 0;) {
            const std::string id = text(at, 4);
            const std::uint64_t length = little(at + 16, 8);
            // A smaller size cannot cover its own header. Let through, it would make the
            // subtraction below wrap around, and a size of 0 would keep the walk in place.
            if (length < 24) return std::nullopt;
            if (id == "fmt ") format = at + 24;
            if (id == "data") {
                if (format < 0 || !plainWaveSamples(format)) return std::nullopt;
                const auto blockAlign = little(format + 12, 2);
                if (blockAlign == 0) return std::nullopt;
                return static_cast<std::int64_t>((length - 24) / blockAlign);
            }
            // Chunks are aligned to 8 bytes: a length of 30 gives (30 + 7) with the low three bits
            // cleared, which is 32.
            at += static_cast<std::int64_t>((length + 7) & ~std::uint64_t{7});
        }
        return std::nullopt;
    }

    // AIFF states its length in frames in the COMM chunk, so no block size is needed and the walk
    // ends there without looking at the audio chunk.
    std::optional<std::int64_t> aiff() {
        const bool compressible = text(8, 4) == "AIFC";
        for (std::int64_t at = 12; at + 8 <= size_ && chunks_-- > 0;) {
            const std::string id = text(at, 4);
            const std::uint64_t length = big(at + 4, 4);
            if (id == "COMM") {
                if (compressible) {
                    static const std::array<std::string, 8> kPlain{"NONE", "sowt", "twos", "fl32",
                                                                   "FL32", "fl64", "FL64", "in24"};
                    // The compression type follows the 18 bytes of the plain COMM fields: channels
                    // 2, frames 4, sample size 2 and rate 10. Only AIFC has it.
                    const std::string compression = text(at + 8 + 18, 4);
                    if (std::find(kPlain.begin(), kPlain.end(), compression) == kPlain.end()) return std::nullopt;
                }
                return static_cast<std::int64_t>(big(at + 10, 4));
            }
            at += 8 + static_cast<std::int64_t>(length + (length & 1));
        }
        return std::nullopt;
    }

    // The fields sit at fixed offsets, so there are no chunks to walk. A header too short to read
    // gives 0 channels and so no promise.
    std::optional<std::int64_t> au() {
        const std::uint64_t data = big(8, 4);
        const std::uint64_t encoding = big(12, 4);
        const std::uint64_t channels = big(20, 4);
        // Pairs of encoding number and bytes per sample; an encoding outside the table gives no
        // count. Encoding 3 in stereo takes 2 * 2 = 4 bytes a frame, so 400000 bytes are 100000
        // frames.
        static const std::array<std::pair<std::uint64_t, std::uint64_t>, 8> kBytes{
            {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 4}, {7, 8}, {27, 1}}};
        const auto bytes = std::find_if(kBytes.begin(), kBytes.end(), [&](auto e) { return e.first == encoding; });
        if (data == 0xFFFFFFFF || bytes == kBytes.end() || channels == 0) return std::nullopt;
        return static_cast<std::int64_t>(data / (bytes->second * channels));
    }

    int descriptor_;
    std::int64_t size_ = 0;
    int chunks_ = 10000;  // a bound for a malformed file's chain of chunks
};

}  // namespace

std::string sampleFormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::Float: return "float";
    case SampleFormat::Double: return "double";
    default: return std::to_string(bitsOf(format));
    }
}

// Compares with the names sampleFormatName produces, so the two cannot drift apart. Case is
// ignored: "FLOAT" works.
SampleFormat parseSampleFormat(const std::string& name) {
    for (SampleFormat format : {SampleFormat::Int8, SampleFormat::Int16, SampleFormat::Int24, SampleFormat::Int32,
                                SampleFormat::Float, SampleFormat::Double})
        if (lowerCase(name) == sampleFormatName(format)) return format;
    throw usageError("--sample-format: unknown sample format '" + name + "' (8, 16, 24, 32, float or double)");
}

AudioInput::AudioInput(const std::string& path, bool strict)
    : name_(inputName(path)), strict_(strict) {
    int descriptor = -1;
    if (path == kStandardStream) {
        descriptor = seekableStandardInput(name_);
        if (descriptor < 0) throw failure(openError(name_, errno));
    } else {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) throw failure(openError(path, errno));
        struct stat status {};
        if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
            close(descriptor);
            throw failure(about(path, "is a folder, not an audio file"));
        }
    }
    // Has to come before the open, which hands the descriptor over to libsndfile.
    const std::optional<std::int64_t> promise = HeaderPromise(descriptor).frames();
    // SF_TRUE makes sf_close close the descriptor too, so nothing here closes it separately from
    // now on.
    file_ = sf_open_fd(descriptor, SFM_READ, &info_, SF_TRUE);
    if (file_ == nullptr)
        throw failure(about(name_, std::string("not an audio file (") + sf_strerror(nullptr) + ")"));
    if (info_.channels < 1 || info_.samplerate < 1) {
        // A constructor that throws never reaches its destructor, so the handle is closed by hand
        // here and in the strict case below.
        sf_close(file_);
        throw failure(about(name_, "holds no audio channels"));
    }
    // Never below what libsndfile reports, so a header that names no count, or a smaller one,
    // cannot make a whole file look cut short.
    promised_ = std::max<std::int64_t>(promise.value_or(0), info_.frames);
    if (strict_ && promised_ > info_.frames) {
        // shortfall() reports framesRead_, and nothing has been read yet. Setting it to the frames
        // present makes the message say, for example, 48000 expected and 30000 read.
        framesRead_ = info_.frames;
        const std::string message = shortfall();
        sf_close(file_);
        throw failure(message);
    }
}

AudioInput::~AudioInput() { sf_close(file_); }

SampleFormat AudioInput::naturalSampleFormat(bool doublePrecision) const {
    const SampleFormat processed = doublePrecision ? SampleFormat::Double : SampleFormat::Float;
    // The mask drops the container and byte order and leaves the encoding. Where no sample format
    // matches exactly, the next wider one is taken, so 20-bit ALAC becomes 24-bit.
    switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        return SampleFormat::Int8;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return SampleFormat::Int24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return SampleFormat::Int32;
    // Integer and companded encodings of 16 bits or fewer.
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    // The numbers in the NMS, G721 and G723 names are bit rates in kilobits per second, not sample
    // widths, so they don't call for 24- or 32-bit output.
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
        return SampleFormat::Int16;
    default:  // float, double and the lossy codecs
        return processed;
    }
}

std::int64_t AudioInput::read(float* interleaved, std::int64_t frames) {
    // Once the end or damage has been met, the decoder is not called again, and every later read
    // returns 0.
    if (ended_) return 0;
    return checked(sf_readf_float(file_, interleaved, frames), frames);
}

std::int64_t AudioInput::read(double* interleaved, std::int64_t frames) {
    if (ended_) return 0;
    return checked(sf_readf_double(file_, interleaved, frames), frames);
}

// Shared by both reads: keeps the running count and decides when the stream is over. Good frames
// that arrive together with a decoding error are still counted and returned; only the next read
// gives 0.
std::int64_t AudioInput::checked(sf_count_t framesRead, std::int64_t framesWanted) {
    const int error = sf_error(file_);
    // The system failing to read is a failure; a decoder losing its way is a
    // damaged file, which ends where the good audio does.
    if (error == SF_ERR_SYSTEM) throw failure(about(name_, std::string("cannot read: ") + sf_strerror(file_)));
    const std::int64_t got = std::max<sf_count_t>(framesRead, 0);
    framesRead_ += got;
    // Fewer frames than wanted means the end. With 1000 promised and 256 wanted each time, three
    // full reads and one of 132 stop at 900, which is recorded as damage or, when strict, thrown.
    // A file ending exactly on a block boundary is noticed one read later, when 0 come back.
    if (got < framesWanted || error != SF_ERR_NO_ERROR) {
        ended_ = true;
        if (framesRead_ < promised_) {
            if (strict_) throw failure(shortfall());
            damage_ = shortfall();
        }
    }
    return got;
}

std::string AudioInput::shortfall() const {
    return about(name_, std::to_string(promised_) + " frames expected, " + std::to_string(framesRead_) +
                            " read: the file is cut short or damaged");
}

// An explicit format name wins over the path, and is looked up as if it were an extension, so
// "aif" and "ogg" work there as well.
int outputMajorFormat(const std::string& path, const std::string& formatName) {
    if (!formatName.empty()) {
        const int major = majorFormatForExtension(lowerCase(formatName));
        if (major == 0)
            throw usageError("--output-format: unknown format '" + formatName +
                             "' (wav, flac, aiff, au, caf, raw, w64, rf64, ...)");
        return major;
    }
    const std::string shown = outputName(path);
    // Standard output has no name to go by, so it always needs the explicit option.
    const std::string extension = path == kStandardStream ? "" : lowerCaseExtension(path);
    if (extension.empty())
        throw usageError(about(shown, "no extension to tell the audio format; give --output-format (wav, flac, "
                                      "aiff, au, caf, raw, ...)"));
    const int major = majorFormatForExtension(extension);
    if (major == 0)
        throw usageError(
            about(shown, "extension ." + extension + " names no audio format (use .wav, .aiff, .flac, .caf, .w64, ...)"));
    return major;
}

std::string extensionOf(int majorFormat) {
    // libsndfile's own answer would be "oga"; this undoes the alias used in the lookup by
    // extension.
    if (majorFormat == SF_FORMAT_OGG) return "ogg";
    return formatInfo(majorFormat, SFC_GET_FORMAT_INFO).extension;
}

std::string formatName(int majorFormat) {
    const std::string name = formatInfo(majorFormat, SFC_GET_FORMAT_INFO).name;
    // Keeps the first word. Without a space, find returns npos and substr keeps the whole name.
    return name.substr(0, name.find(' '));  // "FLAC (Free Lossless Audio Codec)"
}

// Needs no input, so it can turn down a hopeless request early. It tries mono and stereo at 48000
// Hz and accepts if either works; chooseOutputFormat still has to check the real channels and
// rate.
void requireStorable(const std::string& path, int majorFormat, std::optional<SampleFormat> requested) {
    if (!requested) return;
    for (int encoding : encodingsOf(*requested))
        for (int channels : {1, 2})
            if (formatTakes(majorFormat, encoding, channels, 48000)) return;
    throw usageError(about(outputName(path), formatName(majorFormat) + " does not store " + describe(*requested) +
                               " samples (--sample-format " + sampleFormatName(*requested) + ")"));
}

// Builds a list of encodings in order of preference and takes the first that the format accepts. A
// float input going to FLAC tries float, is refused, and gets 24-bit PCM with a note. An explicit
// request has only its own encodings in the list, so it fails rather than being replaced.
OutputFormat chooseOutputFormat(const std::string& path, int majorFormat, std::optional<SampleFormat> requested,
                                SampleFormat natural, int channels, int sampleRate) {
    const SampleFormat wanted = requested.value_or(natural);
    std::vector<int> candidates = encodingsOf(wanted);
    if (!requested) {
        // The nearest the format takes, then the encodings of formats that
        // have one of their own.
        if (wanted == SampleFormat::Double) candidates.push_back(SF_FORMAT_FLOAT);
        for (int encoding : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III})
            candidates.push_back(encoding);
        // Ogg Opus, asked for by its extension.
        if (majorFormat == SF_FORMAT_OGG && lowerCaseExtension(path) == "opus")
            candidates.insert(candidates.begin(), SF_FORMAT_OPUS);
    }
    const auto encoding = std::find_if(candidates.begin(), candidates.end(),
                                       [&](int e) { return formatTakes(majorFormat, e, channels, sampleRate); });
    const std::string shown = outputName(path);
    if (encoding == candidates.end())
        throw failure(about(shown, formatName(majorFormat) + " cannot hold " +
                                       (requested ? describe(*requested) + " samples in " : std::string()) +
                                       std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz"));
    OutputFormat format{majorFormat, *encoding, sampleFormatOfEncoding(*encoding), {}};
    // An empty optional differs from any sample format, so codecs such as Vorbis get the note as
    // well.
    if (format.samples != wanted)
        format.note = about(shown, formatName(majorFormat) + " does not store " + describe(wanted) +
                                       " samples; written as " + formatInfo(*encoding, SFC_GET_FORMAT_INFO).name);
    return format;
}

AudioOutput::AudioOutput(int descriptor, const std::string& path, const OutputFormat& format, int channels,
                         int sampleRate, std::int64_t expectedFrames, std::int32_t maxFrames,
                         std::optional<std::uint64_t> ditherSeed)
    : path_(outputName(path)),
      majorFormat_(format.majorFormat),
      channels_(channels) {
    if (!format.note.empty()) notes_.push_back(format.note);
    // 24-bit stereo gives 24 / 8 * 2 = 6 bytes. Codecs keep 0, which makes the expected size 0 and
    // switches off the length limit below.
    if (format.samples) frameBytes_ = static_cast<std::int64_t>(bitsOf(*format.samples) / 8) * channels;
    const std::int64_t expectedBytes = frameBytes_ * expectedFrames;
    // A WAV gets the extensible header; past 4 GiB, which the sizes of a
    // RIFF file cannot describe, it is RF64.
    const bool wave = format.majorFormat == SF_FORMAT_WAV;
    // For 16-bit stereo, at 4 bytes a frame, the last length that stays a plain WAV is (4294967295
    // - 65536) / 4 = 1073725439 frames, a little over six hours at 48000 Hz.
    const bool large = expectedBytes + kHeaderAllowance > kFourGiB;
    writtenMajorFormat_ = !wave ? format.majorFormat : large ? SF_FORMAT_RF64 : SF_FORMAT_WAVEX;
    if (!holdsAnyLength(writtenMajorFormat_) && frameBytes_ > 0) {
        // The same arithmetic as the RF64 decision, so a WAV is never refused here for its
        // expected length. The limit is kept for account(), since more frames may be written than
        // were expected.
        mostFrames_ = (kFourGiB - kHeaderAllowance) / frameBytes_;
        if (expectedFrames > mostFrames_) {
            char size[32];
            std::snprintf(size, sizeof size, "%.2f GB", static_cast<double>(expectedBytes) / 1e9);
            throw failure(about(path_, std::string(size) + " of audio; " + formatName(format.majorFormat) +
                                           kAtMostFourGiB));
        }
    }

    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = writtenMajorFormat_ | format.encoding;
    // A raw file has no header to record its byte order, so the order is fixed here.
    if (format.majorFormat == SF_FORMAT_RAW) info.format |= SF_ENDIAN_LITTLE;
    // SF_FALSE leaves the descriptor with the caller. It has to outlive sf_close, because finish()
    // and writtenFormat() use it afterwards.
    file_ = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) throw failure(about(path_, std::string("cannot write: ") + sf_strerror(nullptr)));
    if (writtenMajorFormat_ == SF_FORMAT_RF64 && wave) {
        // Should the input end short of its promise, a plain WAV after all.
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        notes_.push_back(about(path_, "over 4 GiB: written as RF64, the WAV for large files"));
    }
    // The peak chunk carries the time of writing; without it the same
    // render gives the same file, byte for byte.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (format.samples && isInteger(*format.samples)) {
        narrowing_.emplace(bitsOf(*format.samples), ditherSeed);
        // Sized once for the largest block, so write() does not allocate. A write of more than
        // maxFrames would run past its end.
        integers_.resize(static_cast<std::size_t>(maxFrames) * static_cast<std::size_t>(channels));
    } else if (!format.samples) {
        // Codecs of their own would wrap around beyond full scale.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    descriptor_ = descriptor;
}

// After finish() the handle is null and there is nothing left to close. Without finish(), the file
// is closed here but any error is lost, as a destructor cannot report it.
AudioOutput::~AudioOutput() { sf_close(file_); }

// Runs before the samples are written, so the block that would cross the limit is refused whole.
// The count therefore includes a block whose write then fails.
void AudioOutput::account(std::int64_t frames) {
    framesWritten_ += frames;
    if (mostFrames_ > 0 && framesWritten_ > mostFrames_)
        throw failure(about(path_, formatName(writtenMajorFormat_) + kAtMostFourGiB));
}

template <typename Sample>
void AudioOutput::narrowAndWrite(const Sample* interleaved, std::int64_t frames) {
    // sf_writef_int takes 32-bit integers at full scale and keeps the upper bits for narrower
    // encodings, so the narrowed values must be on that scale, not on that of the 16- or 24-bit
    // target.
    narrowing_->narrow(interleaved, integers_.data(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
    checked(sf_writef_int(file_, integers_.data(), frames), frames);
}

void AudioOutput::write(const float* interleaved, std::int64_t frames) {
    account(frames);
    if (narrowing_)
        narrowAndWrite(interleaved, frames);
    else
        checked(sf_writef_float(file_, interleaved, frames), frames);
}

void AudioOutput::write(const double* interleaved, std::int64_t frames) {
    account(frames);
    if (narrowing_)
        narrowAndWrite(interleaved, frames);
    else
        checked(sf_writef_double(file_, interleaved, frames), frames);
}

void AudioOutput::checked(sf_count_t written, std::int64_t frames) {
    if (written != frames) throw failure(about(path_, std::string("cannot write: ") + sf_strerror(file_)));
}

void AudioOutput::finish() {
    SNDFILE* file = file_;
    // Cleared before the close, so that the destructor does not close the same handle again when
    // this throws.
    file_ = nullptr;
    if (sf_close(file) != 0) throw failure(about(path_, std::string("cannot write: ") + sf_strerror(nullptr)));
    // Only after the close, since sf_close writes the header for the last time and would undo an
    // earlier patch.
    if (writtenMajorFormat_ == SF_FORMAT_RF64) clearTimeOfWriting();
}

// libsndfile gives RF64 float files a peak chunk whatever it is told, and
// the chunk holds the time of writing. It is set to 0, so that the same
// render gives the same bytes.
void AudioOutput::clearTimeOfWriting() {
    constexpr std::int64_t kHeaderEnd = 4096;
    // Starts after the 12-byte file header, whose layout is the same for RF64 and for a file
    // downgraded to WAV. The search is confined to the first 4096 bytes and stops at the audio.
    for (std::int64_t at = 12; at + 16 <= kHeaderEnd;) {
        unsigned char chunk[8];
        if (pread(descriptor_, chunk, sizeof chunk, at) != sizeof chunk || std::memcmp(chunk, "data", 4) == 0) return;
        if (std::memcmp(chunk, "PEAK", 4) == 0) {
            const unsigned char zero[4] = {};
            // The time follows the 8-byte chunk header and a 4-byte version, hence 12 bytes from
            // the chunk's start.
            if (pwrite(descriptor_, zero, sizeof zero, at + 12) != sizeof zero)
                throw failure(about(path_, std::string("cannot write: ") + std::strerror(errno)));
            return;
        }
        // The top byte is widened to unsigned before the shift; as an int, a value of 128 or more
        // would reach the sign bit.
        const std::uint32_t length = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | std::uint32_t{chunk[7]} << 24;
        at += 8 + static_cast<std::int64_t>(length + (length & 1));
    }
}

std::string AudioOutput::writtenFormat() const {
    if (majorFormat_ != SF_FORMAT_WAV) return formatName(majorFormat_);
    char magic[4] = {};
    // Reads the file itself, because libsndfile may have turned an RF64 back into a WAV on
    // closing. A failed read also answers "WAV".
    return pread(descriptor_, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "RF64", 4) == 0 ? "RF64" : "WAV";
}

}  // namespace pellucine::tool
