/*
 * Starts a program as a child process and gives back its exit code or signal with its captured
 * output, and computes from the effect's core the samples a render should give. A test typically
 * writes a signal to a temporary folder, runs the tool on it, reads the result back and compares
 * it bit for bit with a reference. The references call srand first and reset their channel states
 * straight after, so the order of those steps decides the result. Helpers that cannot make a
 * temporary file or folder, or cannot open an audio file, throw.
 */
#include "harness.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/channel_block.h"
#include "core/stereo_dust.h"

namespace pellucine::testing {
namespace {

// Root ignores file permissions through three capabilities. Dropping them,
// also from the bounding set so that exec does not give them back, makes the
// permissions apply while the program stays able to reach the build folder
// (which may lie where an ordinary user cannot go, such as under /root).
bool dropPermissionOverrides() {
    const int overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    for (int capability : overrides)
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
    // Pid 0 means the calling thread. Version 3 of the interface spreads the capability bits over
    // two 32-bit words, hence the two data entries below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The current sets are read first so that clearing three bits leaves the other capabilities as
    // they were.
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int capability : overrides) {
        // Word and bit of the capability: CAP_FOWNER is 3, so bit 3 of word 0. It leaves effective
        // and permitted together, as the kernel refuses an effective capability that is not
        // permitted.
        const unsigned bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// Reads a whole file from its start and closes the descriptor, which the caller must not use
// again.
std::string slurp(int descriptor) {
    std::string text;
    // The child wrote through a duplicate of this descriptor, which shares its offset, so without
    // the rewind reading would begin at the end of the output.
    lseek(descriptor, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(descriptor);
    return text;
}

int anonymousFile() {
    char name[] = "/tmp/pellucine-run-XXXXXX";
    const int descriptor = mkstemp(name);
    if (descriptor < 0) throw std::runtime_error("mkstemp failed");
    // The name goes at once and the data stays until the last descriptor closes, so nothing is
    // left in /tmp even when a test dies midway.
    unlink(name);
    return descriptor;
}

// The stereo driver of the VST shell on deinterleaved copies of the file,
// over sub-blocks with their own values.
template <typename Sample>
std::vector<Sample> runStereoOver(const std::vector<float>& interleaved, int channels, unsigned seed,
                                  const std::vector<SubBlock>& subBlocks) {
    // Must come before the reset, which draws the seeds from rand().
    std::srand(seed);
    StereoDust stereo;
    resetStereoDust(stereo);
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    std::vector<Sample> left(frames), right(frames), outLeft(frames), outRight(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = interleaved[i * channels];
        right[i] = interleaved[i * channels + (channels - 1)];  // mono feeds both inputs
    }
    std::size_t start = 0;
    for (const SubBlock& sub : subBlocks) {
        // A sub-block that reaches past the end is cut to the frames left. If the sub-blocks end
        // early, the remaining output stays zero.
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(sub.frames), frames - start));
        const Sample* inputs[2] = {left.data() + start, right.data() + start};
        Sample* outputs[2] = {outLeft.data() + start, outRight.data() + start};
        // The same state goes through every sub-block, so the filter carries on across the cuts as
        // in one stream.
        reference::processStereoBlock(stereo, inputs, outputs, n, sub.dust, sub.mix);
        start += static_cast<std::size_t>(n);
    }
    std::vector<Sample> out(interleaved.size());
    for (std::size_t i = 0; i < frames; ++i) {
        out[i * channels] = outLeft[i];
        // A mono file keeps the left output, and the right one is dropped.
        if (channels == 2) out[i * channels + 1] = outRight[i];
    }
    return out;
}

// Cuts the file into equal blocks with a shorter last one: 1000 frames at block 512 give 512 and
// 488. The block must be above 0, or the loop would not advance.
template <typename Sample>
std::vector<Sample> runStereo(const std::vector<float>& interleaved, int channels, unsigned seed, int block,
                              float dust, float mix) {
    const auto frames = static_cast<int>(interleaved.size() / static_cast<std::size_t>(channels));
    std::vector<SubBlock> blocks;
    for (int start = 0; start < frames; start += block) blocks.push_back({std::min(block, frames - start), dust, mix});
    return runStereoOver<Sample>(interleaved, channels, seed, blocks);
}

}  // namespace

std::vector<float> vstReferenceOverSubBlocks(const std::vector<float>& interleaved, int channels, unsigned seed,
                                             const std::vector<SubBlock>& subBlocks) {
    return runStereoOver<float>(interleaved, channels, seed, subBlocks);
}

// Output goes to files, not pipes, so a child that writes a lot never blocks while the parent sits
// in waitpid. Exit code 126 means the capabilities could not be dropped, 127 that the program
// could not be started.
RunResult run(const std::string& program, const std::vector<std::string>& arguments, RunAs as) {
    const int out = anonymousFile();
    const int err = anonymousFile();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        if (as.unprivileged && geteuid() == 0 && !dropPermissionOverrides()) _exit(126);
        // This runs in the child, so the test's own environment is untouched. putenv keeps the
        // pointer it is given, and the strings in `as` last until exec.
        for (const auto& variable : as.environment) putenv(const_cast<char*>(variable.c_str()));
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

// Setting the variable replaces its old value, so options already there are carried over, joined
// by a colon: with a=1 set, adding b=0 gives ASAN_OPTIONS=a=1:b=0.
std::string withSanitizerOption(const std::string& option) {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
           option;
}

std::vector<std::string> withoutUnnamedFiles() {
    // A sanitizer's runtime must come first among the libraries, unless told
    // that a preloaded one may come before it.
    return {"LD_PRELOAD=" + Binaries::noUnnamedFiles(), withSanitizerOption("verify_asan_link_order=0")};
}

std::vector<OutputRoute> outputRoutes() {
    return {{"named temporary file", withoutUnnamedFiles()}, {"file of no name", {}}};
}

// Tries it by opening such a file, which vanishes on close. Any failure to open counts as no, a
// missing folder included.
bool hasUnnamedFiles(const std::filesystem::path& folder) {
    const int descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

RunResult pellucine(const std::vector<std::string>& arguments, RunAs as) {
    return run(Binaries::tool(), arguments, as);
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellucine-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::entries() const { return entriesOf(path_); }

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<float> testSignal(int channels, std::int64_t frames, unsigned variant) {
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    std::uint32_t noise = 0x9e3779b9u * variant;
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // One noise sequence runs on through channels and frames, so the result depends on
            // nothing but the arguments.
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / 48000.0;
            double value = 0.6 * std::sin(2.0 * M_PI * (220.0 * (c + 1) * variant) * t) * std::exp(-3.0 * t) +
                           0.2 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
            if (i % 500 >= 420) value = 0.0;            // silence
            // Must follow the line above, as it overrides the end of the silence: in each 500
            // frames, 420 to 479 are zero and 480 to 499 tiny, such as 2e-30 in the second
            // channel.
            if (i % 500 >= 480) value = 1e-30 * (c + 1);  // below the guard threshold
            samples[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(value);
        }
    }
    return samples;
}

void writeAudio(const std::string& path, int channels, int sampleRate, const std::vector<float>& samples,
                int format) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    // Counts frames, not samples: 2000 stereo samples are 1000 frames.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(file);
}

template <typename Sample>
Audio<Sample> readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    Audio<Sample> audio{info.channels, info.samplerate, info.format, {}};
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    if constexpr (std::is_same_v<Sample, float>)
        sf_readf_float(file, audio.samples.data(), info.frames);
    else if constexpr (std::is_same_v<Sample, double>)
        sf_readf_double(file, audio.samples.data(), info.frames);
    else
        sf_readf_int(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}
// The template's body is in this source file, so a test can link just the sample types
// instantiated here.
template Audio<float> readAudio(const std::string&);
template Audio<double> readAudio(const std::string&);
template Audio<std::int32_t> readAudio(const std::string&);

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> vstReference(const std::vector<float>& interleaved, int channels, unsigned seed,
                                int block, float dust, float mix) {
    return runStereo<float>(interleaved, channels, seed, block, dust, mix);
}

std::vector<double> vstReferenceDouble(const std::vector<float>& interleaved, int channels,
                                       unsigned seed, int block, float dust, float mix) {
    return runStereo<double>(interleaved, channels, seed, block, dust, mix);
}

std::vector<float> audioUnitReference(const std::vector<float>& interleaved, int channels,
                                      unsigned seed, float dust, float mix) {
    std::srand(seed);
    // Initialization resets the kernels in channel order, each drawing its seed.
    std::vector<DustChannelState> kernels(static_cast<std::size_t>(channels));
    // The resets come before any processing, so the draws follow srand directly.
    for (auto& kernel : kernels) resetDustChannel(kernel);
    std::vector<float> out(interleaved.size());
    const auto frames = static_cast<std::uint32_t>(interleaved.size() / channels);
    for (int c = 0; c < channels; ++c) {
        bool sign = false;
        // Input and output stay interleaved: the pointer starts at the channel and the stride is
        // the channel count, so channel 2 of 6 uses samples 2, 8, 14 and so on. The whole file
        // goes through as one block.
        reference::processChannelBlock(kernels[c], sign, interleaved.data() + c, out.data() + c, frames,
                                       static_cast<std::uint32_t>(channels), dust, mix);
    }
    return out;
}

std::string withoutNotes(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        // A last line without a newline ends at the end of the text; substr then stops there too.
        const std::size_t end = std::min(err.find('\n', start), err.size());
        // 17 is the length of the prefix it is compared with.
        if (err.compare(start, 17, "pellucine: note: ") != 0) kept += err.substr(start, end + 1 - start);
        start = end + 1;
    }
    return kept;
}

// Compares bits, not values: 0.0 and -0.0 differ, while a NaN equals one with the same bits. If
// one vector is the start of the other, the result is the shorter length, so 3 samples against 5
// give 3.
template <typename Sample>
std::int64_t firstDifference(const std::vector<Sample>& a, const std::vector<Sample>& b) {
    using Bits = std::conditional_t<sizeof(Sample) == 4, std::uint32_t, std::uint64_t>;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::bit_cast<Bits>(a[i]) != std::bit_cast<Bits>(b[i])) return static_cast<std::int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<std::int64_t>(n);
}
template std::int64_t firstDifference(const std::vector<float>&, const std::vector<float>&);
template std::int64_t firstDifference(const std::vector<double>&, const std::vector<double>&);

}  // namespace pellucine::testing
