// What the engine's stream costs around a plug-in: frames per second of our
// VST 2.4 build driven straight through its adapter (the reference), through
// the stream, and through the stream with a parameter automated in pieces
// of 32 frames, in one process. After Google Benchmark's output a table of
// ratios against the reference is printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "engine/automation.h"
#include "engine/plugin_formats.h"
#include "engine/stream.h"

namespace {

using namespace pellucine;
using namespace pellucine::engine;

// Handed to activation, to each process call and to the item count alike, so that all three agree.
constexpr int kBlock = 512;
constexpr int kChannels = 2;

// Interleaved samples: the sine runs over the sample index, so frame f holds steps 2f and 2f + 1,
// and 512 frames make 1024 values.
std::vector<float> signal(int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames * kChannels));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.5 * std::sin(0.031 * i));
    return samples;
}

void adapter(benchmark::State& state) {
    const PluginFormat& format = pluginFormat("vst2");
    auto plugin = openPlugin(format, PELLUCINE_VST, 1u);
    plugin->setParameter(0, 0.5);
    plugin->activate({kChannels, 48000.0, kBlock, false});
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(kBlock)), out = in;
    const auto samples = signal(kBlock);
    // The adapter takes one buffer per channel, so the interleaved signal is split before timing
    // starts: frame 3 of channel 1 comes from sample 3 * 2 + 1 = 7.
    for (int c = 0; c < kChannels; ++c)
        for (int f = 0; f < kBlock; ++f) in[c][f] = samples[static_cast<std::size_t>(f * kChannels + c)];
    const float* inputs[]{in[0].data(), in[1].data()};
    float* outputs[]{out[0].data(), out[1].data()};
    for (auto _ : state) {
        plugin->process(inputs, outputs, kBlock);
        benchmark::DoNotOptimize(out[0].data());
    }
    plugin->deactivate();
    // Items are frames, not samples; both benchmarks must count alike for their ratio to hold.
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void stream(benchmark::State& state, bool automated) {
    const PluginFormat& format = pluginFormat("vst2");
    const PluginDescription description = openPlugin(format, PELLUCINE_VST, std::nullopt)->describe();
    // Parsed in both variants, though only the automated one passes its address on; declared
    // before the stream, it also outlives it.
    const Automation automation =
        parseAutomation(std::string(R"({"Dust": {"points": [[0, 0], [1000000000, 1]]}})"), description.parameters, "bench");
    // Parameter 0 is given 0.5 as in the adapter run, so that both start from the same setting.
    InstanceSettings settings{1u, {}, {{0, 0.5}}, automated ? &automation : nullptr, "bench"};
    Stream stream(format, PELLUCINE_VST, description,
                  {"bench", kChannels, 48000.0, kBlock, false, std::nullopt, std::nullopt, {}, true}, settings);
    const auto in = signal(kBlock);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        stream.process(in.data(), kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("adapter", adapter);
    benchmark::RegisterBenchmark("stream", [](benchmark::State& state) { stream(state, false); });
    benchmark::RegisterBenchmark("stream, automated", [](benchmark::State& state) { stream(state, true); });
    benchmark::Initialize(&argc, argv);
    bench::RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A command-line filter can leave the adapter out; its rate is then 0, and the check below
    // skips the rows instead of dividing by zero. With 100 million frames for the adapter and 80
    // million for the stream, the row shows 0.800.
    const double reference = reporter.rate("adapter");
    std::printf("\nframes per second against the adapter alone (block %d, stereo):\n", kBlock);
    for (const char* name : {"stream", "stream, automated"})
        if (reference > 0.0) std::printf("  %-20s %.3f\n", name, reporter.rate(name) / reference);
    return 0;
}
