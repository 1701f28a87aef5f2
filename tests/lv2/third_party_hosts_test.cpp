// Third-party hosts render a file through the built bundle: Debian's lv2apply
// (lilv-utils), GStreamer's lv2 element (gstreamer1.0-plugins-bad, run by
// gst-launch-1.0) and FFmpeg's lv2 filter. Each host's cases are skipped
// where that host is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "shell/identity.h"
#include "tests/support/bits.h"

extern char** environ;

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 20000;
constexpr int kRate = 48000;

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start && access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Interleaved stereo: a tone on the left with a strong alternating part, a
// slow wave on the right with a few extreme magnitudes, from the smallest the
// guard lets pass to the largest float.
std::vector<float> testSignal() {
    std::vector<float> frames(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        frames[2 * i] = float((i % 2 ? -1.0 : 1.0) * (0.3 + 0.2 * std::sin(0.01 * i)));
        frames[2 * i + 1] = float(0.45 + 0.4 * std::sin(0.003 * i));
    }
    const float smallestPassed = std::nextafter(1.18e-23f, 1.0f);  // 1.18e-23f itself lies below
    const float extremes[] = {smallestPassed, -smallestPassed, 1e30f, -3.4e38f, 7.0e-20f};
    for (std::size_t k = 0; k < std::size(extremes); ++k) frames[2 * (500 + 1000 * k) + 1] = extremes[k];
    return frames;
}

void writeWav(const fs::path& path, const std::vector<float>& frames) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, frames.data(), kFrames), kFrames);
    sf_close(file);
}

std::vector<float> readWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << "not stored exactly";
    std::vector<float> frames(2 * static_cast<std::size_t>(info.frames));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    return frames;
}

// Runs a program found on the PATH; its exit status, or -1 when it could not
// run or was killed. A quiet run's output goes nowhere.
int run(const std::vector<std::string>& arguments, bool quiet = false) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One host: why it cannot run here (empty when it can), and the command
// that renders a WAV file through the plug-in with both controls set.
struct Host {
    const char* name;
    std::string (*missing)();
    std::vector<std::string> (*command)(const std::string& input, const std::string& output,
                                        const std::string& dust, const std::string& dryWet);
};

// As gtest names the cases.
void PrintTo(const Host& host, std::ostream* out) { *out << host.name; }

// GStreamer names the element after the URI, with '-' for every ':'.
std::string gstreamerElement() {
    std::string name = identity::kLv2Uri;
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

// FFmpeg reads the filter's options, then the plug-in URI among them, each
// with ':' as separator: both levels need the URI's colons escaped.
std::string ffmpegUri() {
    std::string escaped;
    for (const char c : std::string(identity::kLv2Uri)) {
        if (c == ':') escaped += "\\\\";
        escaped += c;
    }
    return escaped;
}

const Host kHosts[] = {
    {"lv2apply",
     [] { return onPath("lv2apply") ? std::string() : "lv2apply (lilv-utils) is not installed"; },
     [](const std::string& input, const std::string& output, const std::string& dust,
        const std::string& dryWet) -> std::vector<std::string> {
         return {"lv2apply", "-i", input, "-o", output, "-c", "dust", dust, "-c", "dry_wet", dryWet,
                 identity::kLv2Uri};
     }},
    {"gstreamer",
     [] {
         if (!onPath("gst-launch-1.0"))
             return std::string("gst-launch-1.0 (gstreamer1.0-tools) is not installed");
         if (run({"gst-inspect-1.0", "lv2"}, true) != 0)
             return std::string("GStreamer's lv2 plug-in (gstreamer1.0-plugins-bad) is not installed");
         if (run({"gst-inspect-1.0", "--exists", "wavparse"}) != 0 ||
             run({"gst-inspect-1.0", "--exists", "wavenc"}) != 0)
             return std::string("GStreamer's wavparse or wavenc (gstreamer1.0-plugins-good) is "
                                "not installed");
         return std::string();
     },
     [](const std::string& input, const std::string& output, const std::string& dust,
        const std::string& dryWet) -> std::vector<std::string> {
         return {"gst-launch-1.0", "-q", "filesrc", "location=" + input, "!", "wavparse", "!",
                 gstreamerElement(), "dust=" + dust, "dry-wet=" + dryWet, "!", "wavenc", "!",
                 "filesink", "location=" + output};
     }},
    {"ffmpeg",
     [] {
         if (!onPath("ffmpeg")) return std::string("ffmpeg is not installed");
         if (run({"sh", "-c", "ffmpeg -hide_banner -filters 2>/dev/null | grep -qw lv2"}) != 0)
             return std::string("this ffmpeg has no lv2 filter");
         return std::string();
     },
     [](const std::string& input, const std::string& output, const std::string& dust,
        const std::string& dryWet) -> std::vector<std::string> {
         return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", input,
                 "-af", "lv2=p=" + ffmpegUri() + ":c=dust=" + dust + "|dry_wet=" + dryWet,
                 "-c:a", "pcm_f32le", output};
     }},
};

class ThirdPartyHost : public ::testing::TestWithParam<Host> {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("pellucine-lv2-host-" + std::to_string(getpid()));
        fs::create_directories(folder);
        // Only our bundle on the LV2 path, so no installed copy can stand in
        // for it, and a GStreamer registry of its own, which reads the path
        // afresh and leaves the user's alone.
        setenv("LV2_PATH", fs::path(PELLUCINE_LV2_BUNDLE).parent_path().c_str(), 1);
        setenv("GST_REGISTRY", (folder / "gstreamer-registry.bin").c_str(), 1);
        if (const std::string missing = GetParam().missing(); !missing.empty()) GTEST_SKIP() << missing;
        writeWav(folder / "in.wav", input);
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }
    std::vector<float> render(float dust, float dryWet) {
        const fs::path output = folder / "out.wav";
        fs::remove(output);
        EXPECT_EQ(run(GetParam().command((folder / "in.wav").string(), output.string(),
                                         std::to_string(dust), std::to_string(dryWet))),
                  0);
        return readWav(output);
    }
    const std::vector<float> input = testSignal();
    fs::path folder;
};

TEST_P(ThirdPartyHost, DustZeroAtFullWetIsBitTransparent) {
    const std::vector<float> output = render(0.0f, 1.0f);
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(bitsOf(output[i]), bitsOf(input[i])) << "sample " << i / 2 << ", channel " << i % 2;
}

// Averaging over a window of three to eight samples all but removes the
// left channel's alternating part.
TEST_P(ThirdPartyHost, DustOneFilters) {
    const std::vector<float> output = render(1.0f, 1.0f);
    ASSERT_EQ(output.size(), input.size());
    double inputMotion = 0.0, outputMotion = 0.0;
    for (std::size_t i = 2; i < input.size(); i += 2) {
        ASSERT_TRUE(std::isfinite(output[i]) && std::isfinite(output[i + 1]));
        inputMotion += std::abs(input[i] - input[i - 2]);
        outputMotion += std::abs(output[i] - output[i - 2]);
    }
    EXPECT_LT(outputMotion, 0.25 * inputMotion);
}

INSTANTIATE_TEST_SUITE_P(Lv2, ThirdPartyHost, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<Host>& info) { return info.param.name; });

}  // namespace
}  // namespace pellucine::testing
