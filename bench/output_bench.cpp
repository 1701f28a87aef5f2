// What an integer output adds to a render: frames per second of the
// narrowing into 16 and 24-bit samples, with the TPDF dither and without,
// beside the stereo processing of the same frames (Dust 0.5, block 512) in
// one process. After the usual Google Benchmark output a table gives each
// narrowing's cost as a share of the processing's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "core/float_mode.h"
#include "core/stereo_dust.h"
#include "tools/pellucine/narrowing.h"

namespace {

using namespace pellucine;

constexpr int kBlock = 512;

// Gives 1024 values, enough for 512 interleaved stereo frames. The peak stays below 0.501, well
// inside full scale, so the narrowing is timed on ordinary samples and not on clipped ones.
std::vector<float> interleavedAudio() {
    std::vector<float> v(2 * kBlock);
    for (int i = 0; i < 2 * kBlock; ++i) v[i] = static_cast<float>(0.5 * std::sin(0.031 * i) + 0.001 * std::sin(7.7 * i));
    return v;
}

void processing(benchmark::State& state) {
    const DefaultFloatMode mode;
    StereoDust stereo{};
    // Fixed seeds, one per channel, give every run the same noise to work through.
    stereo.leftChannel.noiseState = 2463534242u;
    stereo.rightChannel.noiseState = 88675123u;
    const std::vector<float> audio = interleavedAudio();
    // The buffer is cut in half, not de-interleaved: values 0 to 511 serve as left and 512 to 1023
    // as right. For timing it is enough that the channels differ.
    std::vector<float> in[2] = {{audio.begin(), audio.begin() + kBlock}, {audio.begin() + kBlock, audio.end()}};
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    const float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    for (auto _ : state) {
        processStereoBlock(stereo, inputs, outputs, kBlock, 0.5f, 1.0f);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void narrowing(benchmark::State& state, int bits, bool dithered) {
    // The dither is chosen by the optional seed: 7 turns it on with a repeatable sequence, nullopt
    // leaves it out.
    tool::Narrowing narrow(bits, dithered ? std::optional<std::uint64_t>(7) : std::nullopt);
    const std::vector<float> audio = interleavedAudio();
    std::vector<std::int32_t> out(audio.size());
    for (auto _ : state) {
        narrow.narrow(audio.data(), out.data(), audio.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Each pass narrows 1024 samples but counts 512 items, because an item is a stereo frame. This
    // keeps the rate comparable with the one from processing().
    state.SetItemsProcessed(state.iterations() * kBlock);
}

class ShareReporter : public bench::RateReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The name must match the one registered in main to the letter, or the shares have no base
        // to stand on. Cost is the inverse of rate, so the share is processed / narrowing: at 100
        // M frames/s processed and 400 M narrowed it prints 25.0%.
        const double processed = rate("processing/dust:0.5");
        std::printf("\nStereo frames per second (M = 10^6; medians where repeated), and the cost of each\n"
                    "narrowing per frame as a share of the processing's (cost = 1 / rate)\n");
        std::printf("%-26s %10.2f M\n", "processing/dust:0.5", processed / 1e6);
        for (const std::string& name : names())
            if (name.starts_with("narrowing/"))
                std::printf("%-26s %10.2f M  %6.1f%% of processing\n", name.c_str(), rate(name) / 1e6,
                            100.0 * processed / rate(name));
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("processing/dust:0.5", processing);
    // The lambdas capture by value, because they run inside RunSpecifiedBenchmarks, long after
    // these loop variables are gone.
    for (int bits : {16, 24})
        for (bool dithered : {true, false})
            benchmark::RegisterBenchmark(
                ("narrowing/" + std::to_string(bits) + (dithered ? "/tpdf" : "/none")).c_str(),
                [=](benchmark::State& s) { narrowing(s, bits, dithered); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
