// A small timing tool for the builds that Google Benchmark does not reach (the
// Windows cross builds, run under wine): stereo frames per second of the
// shipped VST paths and of their plain reference forms, in one process, and
// their ratios. Each form runs in short batches taken in turn, and the best
// batch of each stands for it, so that a busy machine slows all forms alike.
//
// usage: pellucine_timing [rounds [sse2|avx2]]
//   rounds defaults to 30; the instruction set to the one the plug-ins ship.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "core/dust_lanes.h"
#include "core/float_mode.h"
#include "core/stereo_dust.h"

namespace {

using namespace pellucine;

template <typename Sample>
struct Signal {
    std::vector<Sample> in[2], out[2];
    const Sample* inputs[2];
    Sample* outputs[2];
    explicit Signal(int frames) {
        for (int c = 0; c < 2; ++c) {
            in[c].resize(static_cast<std::size_t>(frames));
            out[c].resize(static_cast<std::size_t>(frames));
            for (int i = 0; i < frames; ++i)
                in[c][i] = static_cast<Sample>(0.5 * std::sin(c + 0.031 * i) + 0.001 * std::sin(7.7 * i));
            inputs[c] = in[c].data();
            outputs[c] = out[c].data();
        }
    }
};

StereoDust seeded() {
    StereoDust stereo{};
    stereo.leftChannel.noiseState = 2463534242u;
    stereo.rightChannel.noiseState = 88675123u;
    return stereo;
}

// Best frames per second of the reference and of the shipped form.
template <typename Sample>
void measure(lanes::InstructionSet set, float dust, int block, int rounds, double& reference,
             double& shipped) {
    Signal<Sample> signal(block);
    StereoDust states[2] = {seeded(), seeded()};
    const int batch = std::max(4, 100000 / block);
    double best[2] = {1e300, 1e300};
    for (int round = 0; round < rounds; ++round) {
        for (int form = 0; form < 2; ++form) {
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < batch; ++k) {
                if (form == 0)
                    reference::processStereoBlock(states[0], signal.inputs, signal.outputs, block, dust, 1.0f);
                else
                    lanes::processStereoBlock(set, states[1], signal.inputs, signal.outputs, block, dust, 1.0f);
            }
            const auto end = std::chrono::steady_clock::now();
            best[form] = std::min(best[form], std::chrono::duration<double>(end - start).count());
        }
    }
    reference = batch * static_cast<double>(block) / best[0];
    shipped = batch * static_cast<double>(block) / best[1];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    lanes::InstructionSet set = lanes::bestAvailable();
    if (argc > 2) {
        bool known = false;
        for (auto candidate : lanes::kInstructionSets)
            if (std::string(argv[2]) == nameOf(candidate)) set = candidate, known = true;
        if (!known || !lanes::isAvailable(set)) {
            std::fprintf(stderr, "instruction set %s: unknown or not available here\n", argv[2]);
            return 2;
        }
    }
    const DefaultFloatMode mode;
    std::printf("Stereo frames per second (M = 10^6), best of %d batches; lanes: %s (shipped: %s), %d-bit build\n",
                rounds, nameOf(set), nameOf(lanes::bestAvailable()), static_cast<int>(8 * sizeof(void*)));
    std::printf("%-10s %5s %6s %12s %12s %9s\n", "path", "dust", "block", "reference M", "shipped M", "speed-up");
    double lowest = 1e300;
    for (int path = 0; path < 2; ++path) {
        for (float dust : {0.0f, 0.5f, 1.0f}) {
            for (int block : {64, 512}) {
                double reference = 0, shipped = 0;
                if (path == 0)
                    measure<float>(set, dust, block, rounds, reference, shipped);
                else
                    measure<double>(set, dust, block, rounds, reference, shipped);
                lowest = std::min(lowest, shipped / reference);
                std::printf("%-10s %5.1f %6d %12.2f %12.2f %8.2fx\n", path == 0 ? "vst_float" : "vst_double",
                            dust, block, reference / 1e6, shipped / 1e6, shipped / reference);
            }
        }
    }
    std::printf("lowest speed-up: %.2fx\n", lowest);
    return 0;
}
