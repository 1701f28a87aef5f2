// Runs the built `pellucine` as a user would: a subprocess on real files in
// a fresh folder. Paths of the built binaries come from the build.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pellucine::testing {

struct Binaries {
    static std::string tool() { return PELLUCINE_TOOL; }
    static std::string vst() { return PELLUCINE_VST; }
    static std::string audioUnit() { return PELLUCINE_AU; }
    static std::string vst3() { return PELLUCINE_VST3; }
    static std::string clap() { return PELLUCINE_CLAP; }
    static std::string lv2() { return PELLUCINE_LV2; }
    static std::string nullEntryPlugin() { return PELLUCINE_NULL_ENTRY_PLUGIN; }
    static std::string noUnnamedFiles() { return PELLUCINE_NO_UNNAMED_FILES; }
};

struct RunResult {
    int exitCode = -1;    // -1 when it ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// How the program is started.
struct RunAs {
    bool unprivileged = false;  // without root's power to ignore file permissions
    std::vector<std::string> environment;  // NAME=VALUE set on top of ours
};

// ASAN_OPTIONS=, as this process has it, with `option` added.
std::string withSanitizerOption(const std::string& option);

// As on a file system without files of no name (O_TMPFILE): the named
// temporary files then take their place.
std::vector<std::string> withoutUnnamedFiles();

// The two ways the program keeps an output until it is complete, as the
// environment that makes it take each.
struct OutputRoute {
    const char* name;
    std::vector<std::string> environment;
};
// The named route first: where files of no name are missing, a test that
// skips then skips only the rest.
std::vector<OutputRoute> outputRoutes();
// Whether the file system of `folder` has files of no name.
bool hasUnnamedFiles(const std::filesystem::path& folder);

// Runs `program` with `arguments` and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& arguments, RunAs as = {});
// Runs the tool.
RunResult pellucine(const std::vector<std::string>& arguments, RunAs as = {});

// A fresh folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names of the entries, sorted, hidden ones included.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// The names of a folder's entries, sorted, hidden ones included.
std::vector<std::string> entriesOf(const std::filesystem::path& folder);

template <typename Sample>
struct Audio {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;
    std::vector<Sample> samples;  // interleaved
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
};

// A test signal: a decaying tone and noise in every channel, different per
// channel, with some silence and tiny values, so every path of the filter runs.
std::vector<float> testSignal(int channels, std::int64_t frames, unsigned variant = 1);

void writeAudio(const std::string& path, int channels, int sampleRate, const std::vector<float>& samples,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT);
// As float, double, or std::int32_t (an integer file's samples in the top bits).
template <typename Sample>
Audio<Sample> readAudio(const std::string& path);

std::vector<std::uint8_t> fileBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// What the effects compute, from the core, with the seeds drawn after srand(seed)
// in the order the shells draw them.
std::vector<float> vstReference(const std::vector<float>& interleaved, int channels, unsigned seed,
                                int block, float dust, float mix);
std::vector<double> vstReferenceDouble(const std::vector<float>& interleaved, int channels,
                                       unsigned seed, int block, float dust, float mix);
// The same over sub-blocks of the given lengths, each with its own values.
struct SubBlock {
    int frames;
    float dust;
    float mix;
};
std::vector<float> vstReferenceOverSubBlocks(const std::vector<float>& interleaved, int channels, unsigned seed,
                                             const std::vector<SubBlock>& subBlocks);
std::vector<float> audioUnitReference(const std::vector<float>& interleaved, int channels,
                                      unsigned seed, float dust, float mix);

// stderr without its notes ("pellucine: note: ..." lines).
std::string withoutNotes(const std::string& err);

// Index of the first sample whose bits differ, or -1.
template <typename Sample>
std::int64_t firstDifference(const std::vector<Sample>& a, const std::vector<Sample>& b);

}  // namespace pellucine::testing
