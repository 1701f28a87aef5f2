// The signal side of the host render tests: makes the input, names the
// settings, and judges what the host gave back.
//
//   host_render_check noise FILE RATE FRAMES    stereo float32 white noise
//   host_render_check settings DUST DRYWET      NAME=VALUE lines for the host
//   host_render_check identical INPUT OUTPUT    same sample bits throughout
//   host_render_check smoother INPUT OUTPUT     changed, and high frequencies fall
//
// Exit status 0 when the check holds, 1 when it does not, 2 for a bad command.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/parameters.h"
#include "tests/support/bits.h"

namespace {

using pellucine::testing::bitsOf;

constexpr int kChannels = 2;
// Inputs below this magnitude are replaced by the effect, so the noise stays
// above it, also in its quietest samples.
constexpr float kSmallestMagnitude = 1.2e-23f;
// At Dust 1 the window averages up to eight samples: white noise loses most
// of its sample-to-sample movement. Half of it is a wide margin.
constexpr double kMaxDifferenceEnergyRatio = 0.5;

struct Audio {
    int rate = 0;
    sf_count_t frames = 0;
    std::vector<float> samples;  // interleaved stereo
};

std::optional<Audio> readStereoFloat(const char* path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", path, sf_strerror(nullptr));
        return std::nullopt;
    }
    Audio audio;
    audio.rate = info.samplerate;
    audio.frames = info.frames;
    // Only float32 data is read without a conversion that could hide a change.
    const bool stereoFloat = info.channels == kChannels && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    if (stereoFloat) {
        audio.samples.resize(static_cast<std::size_t>(info.frames) * kChannels);
        if (sf_readf_float(file, audio.samples.data(), info.frames) != info.frames) {
            std::fprintf(stderr, "cannot read all of %s\n", path);
            sf_close(file);
            return std::nullopt;
        }
    }
    sf_close(file);
    if (!stereoFloat) {
        std::fprintf(stderr, "%s is not stereo 32-bit float\n", path);
        return std::nullopt;
    }
    return audio;
}

bool sameShape(const Audio& input, const Audio& output) {
    if (input.rate == output.rate && input.frames == output.frames) return true;
    std::fprintf(stderr, "output is %lld frames at %d Hz, input %lld frames at %d Hz\n",
                 static_cast<long long>(output.frames), output.rate, static_cast<long long>(input.frames),
                 input.rate);
    return false;
}

// Independent uniform samples on each channel, most of them loud; in one
// frame of eight both are log-uniform between kSmallestMagnitude and 1e-3, so
// that the tiny inputs the effect must keep are covered too.
std::vector<float> makeNoise(sf_count_t frames) {
    std::uint32_t state = 0x9e3779b9u;
    auto next = [&state] {  // xorshift32: the same sequence on every build
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 4294967296.0;
    };
    const double smallestDecade = std::log10(static_cast<double>(kSmallestMagnitude));
    std::vector<float> samples(static_cast<std::size_t>(frames) * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double magnitude =
            i % 16 < 2 ? std::pow(10.0, smallestDecade + next() * (-3.0 - smallestDecade)) : 0.01 + 0.49 * next();
        const float value = static_cast<float>(next() < 0.5 ? -magnitude : magnitude);
        samples[i] = std::fabs(value) < kSmallestMagnitude ? std::copysign(kSmallestMagnitude, value) : value;
    }
    return samples;
}

int writeNoise(const char* path, const char* rateText, const char* framesText) {
    const int rate = std::atoi(rateText);
    const long long frames = std::atoll(framesText);
    if (rate <= 0 || frames <= 0) return 2;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    const std::vector<float> samples = makeNoise(frames);
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written ? 0 : 1;
}

// The settings as the host shows them: the parameter names every shell uses.
int printSettings(const char* dustText, const char* dryWetText) {
    using pellucine::shell::findParameter;
    std::printf("%s=%s\n", findParameter(pellucine::shell::kParamDust)->name, dustText);
    std::printf("%s=%s\n", findParameter(pellucine::shell::kParamDryWet)->name, dryWetText);
    return 0;
}

int checkIdentical(const Audio& input, const Audio& output) {
    sf_count_t differing = 0;
    for (std::size_t i = 0; i < input.samples.size(); ++i) {
        if (bitsOf(input.samples[i]) == bitsOf(output.samples[i])) continue;
        if (differing++ == 0) {
            std::fprintf(stderr, "frame %zu, channel %zu: input %a (0x%08x), output %a (0x%08x)\n", i / kChannels,
                         i % kChannels, input.samples[i], bitsOf(input.samples[i]), output.samples[i],
                         bitsOf(output.samples[i]));
        }
    }
    if (differing == 0) {
        std::printf("identical: all %zu samples keep their bits\n", input.samples.size());
        return 0;
    }
    std::fprintf(stderr, "%lld of %zu samples differ from the input\n", static_cast<long long>(differing),
                 input.samples.size());
    return 1;
}

// The energy of the first difference, which weighs high frequencies most.
double differenceEnergy(const std::vector<float>& samples, int channel) {
    double sum = 0.0;
    for (std::size_t i = kChannels + channel; i < samples.size(); i += kChannels) {
        const double step = static_cast<double>(samples[i]) - samples[i - kChannels];
        sum += step * step;
    }
    return sum;
}

int checkSmoother(const Audio& input, const Audio& output) {
    int status = 0;
    if (input.samples == output.samples) {
        std::fprintf(stderr, "the output equals the input\n");
        status = 1;
    }
    for (int channel = 0; channel < kChannels; ++channel) {
        const double ratio = differenceEnergy(output.samples, channel) / differenceEnergy(input.samples, channel);
        const bool smoother = ratio <= kMaxDifferenceEnergyRatio;  // false for NaN
        std::fprintf(smoother ? stdout : stderr, "channel %d: first-difference energy %.4f of the input's%s\n",
                     channel, ratio, smoother ? "" : ", expected a marked drop");
        if (!smoother) status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (argc != 4 && !(command == "noise" && argc == 5)) {
        std::fprintf(stderr,
                     "usage: host_render_check noise FILE RATE FRAMES | settings DUST DRYWET\n"
                     "       | identical INPUT OUTPUT | smoother INPUT OUTPUT\n");
        return 2;
    }
    if (command == "noise") return writeNoise(argv[2], argv[3], argv[4]);
    if (command == "settings") return printSettings(argv[2], argv[3]);
    if (command != "identical" && command != "smoother") return 2;

    const std::optional<Audio> input = readStereoFloat(argv[2]);
    const std::optional<Audio> output = readStereoFloat(argv[3]);
    if (!input || !output || !sameShape(*input, *output)) return 1;
    return command == "identical" ? checkIdentical(*input, *output) : checkSmoother(*input, *output);
}
