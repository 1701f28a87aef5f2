// Debian's lv2apply (lilv-utils), a third-party host, renders a file through
// the built bundle. Skipped where lv2apply is not installed.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/identity.h"
#include "tests/support/bits.h"

// Handed to posix_spawnp below, so the child inherits the LV2_PATH that SetUp sets in this
// process.
extern char** environ;

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 20000;
constexpr int kRate = 48000;

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // Walks the colon-separated folders, skipping empty entries. For "/usr/bin:/bin" start is 0,
    // then 9, then 14, which is past the size of 13 and ends the loop; without a further colon,
    // end is clamped to the size.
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
        // The sign flips every frame while the magnitude stays between 0.1 and 0.5: frame 0 is
        // 0.3, frame 1 about -0.302. DustOneFilters relies on these large steps.
        frames[2 * i] = float((i % 2 ? -1.0 : 1.0) * (0.3 + 0.2 * std::sin(0.01 * i)));
        frames[2 * i + 1] = float(0.45 + 0.4 * std::sin(0.003 * i));
    }
    const float smallestPassed = std::nextafter(1.18e-23f, 1.0f);  // 1.18e-23f itself lies below
    const float extremes[] = {smallestPassed, -smallestPassed, 1e30f, -3.4e38f, 7.0e-20f};
    // Overwrites the right sample of frames 500, 1500, 2500, 3500 and 4500, so kFrames must stay
    // above 4500.
    for (std::size_t k = 0; k < std::size(extremes); ++k) frames[2 * (500 + 1000 * k) + 1] = extremes[k];
    return frames;
}

void writeWav(const fs::path& path, const std::vector<float>& frames) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE needs a void function and returns only from this one. Called from SetUp, its
    // failure still keeps the test body from running.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, frames.data(), kFrames), kFrames);
    sf_close(file);
}

std::vector<float> readWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file gives an empty vector, which the size assertions in the tests then
    // report.
    if (file == nullptr) return {};
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << "not stored exactly";
    std::vector<float> frames(2 * static_cast<std::size_t>(info.frames));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    return frames;
}

// Runs lv2apply with the bundle's folder first on LV2_PATH; the exit status.
int lv2apply(const fs::path& input, const fs::path& output, float dust, float dryWet) {
    const std::string dustText = std::to_string(dust), dryWetText = std::to_string(dryWet);
    const std::string in = input.string(), out = output.string();
    // argv borrows its pointers from the named strings above, which must outlive the spawn.
    const char* argv[] = {"lv2apply", "-i", in.c_str(), "-o", out.c_str(), "-c", "dust",
                          dustText.c_str(), "-c", "dry_wet", dryWetText.c_str(),
                          identity::kLv2Uri, nullptr};
    pid_t child = 0;
    // posix_spawnp reports failure through its return value, not errno. No child exists then, so
    // there is nothing to wait for.
    if (posix_spawnp(&child, "lv2apply", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status; -1 keeps it from passing as success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Lv2Apply : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, leaving folder empty; TearDown still runs and checks
        // for that.
        if (!onPath("lv2apply")) GTEST_SKIP() << "lv2apply (lilv-utils) is not installed";
        const std::string bundles = fs::path(PELLUCINE_LV2_BUNDLE).parent_path().string();
        // LV2_PATH lists folders that contain bundles, hence the bundle's parent. It must be set
        // before render spawns the host.
        setenv("LV2_PATH", (bundles + ":/usr/lib/lv2").c_str(), 1);
        // The process id keeps test processes running at the same time out of each other's files.
        folder = fs::temp_directory_path() / ("pellucine-lv2apply-" + std::to_string(getpid()));
        fs::create_directories(folder);
        writeWav(folder / "in.wav", input);
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }
    std::vector<float> render(float dust, float dryWet) {
        const fs::path output = folder / "out.wav";
        // Removes any earlier output, so a run that writes nothing can't be mistaken for a good
        // one. A missing file is no error here.
        fs::remove(output);
        EXPECT_EQ(lv2apply(folder / "in.wav", output, dust, dryWet), 0);
        return readWav(output);
    }
    const std::vector<float> input = testSignal();
    fs::path folder;
};

// Compares bit patterns because float equality would let -0.0 pass for 0.0. The extreme
// right-channel samples must come through unchanged too.
TEST_F(Lv2Apply, DustZeroAtFullWetIsBitTransparent) {
    const std::vector<float> output = render(0.0f, 1.0f);
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(bitsOf(output[i]), bitsOf(input[i])) << "sample " << i / 2 << ", channel " << i % 2;
}

// Averaging over a window of three to eight samples all but removes the
// left channel's alternating part.
TEST_F(Lv2Apply, DustOneFilters) {
    const std::vector<float> output = render(1.0f, 1.0f);
    ASSERT_EQ(output.size(), input.size());
    double inputMotion = 0.0, outputMotion = 0.0;
    // Even indexes are left samples, so i - 2 is the left sample one frame earlier. The right
    // channel is checked only for being finite.
    for (std::size_t i = 2; i < input.size(); i += 2) {
        ASSERT_TRUE(std::isfinite(output[i]) && std::isfinite(output[i + 1]));
        inputMotion += std::abs(input[i] - input[i - 2]);
        outputMotion += std::abs(output[i] - output[i - 2]);
    }
    // The input moves by about 0.6 per frame, roughly 12000 over the file, so the output must stay
    // below about 3000.
    EXPECT_LT(outputMotion, 0.25 * inputMotion);
}

}  // namespace
}  // namespace pellucine::testing
