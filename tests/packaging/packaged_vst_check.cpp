// Loads an installed copy of the VST 2.4 effect as a host does and checks
// what a packaging fault would break: it is Pellucine at this project's
// version, and both processing paths give the core's bits.
//   packaged_vst_check PATH
// Exits 0 when all holds; otherwise 1, with one line on stderr per failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/stereo_dust.h"
#include "host/vst_host.h"
#include "tests/support/bits.h"

namespace {

using pellucine::host::VstPlugin;
using pellucine::testing::bitsOf;

// Counts failed checks instead of stopping at the first one, so a single run lists them all. main
// turns the count into the exit status.
int failures = 0;

void check(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

// The VST 2.4 convention for the project's version: 1.2.3 is 1203.
int vendorVersionOf(const std::string& version) {
    // Fields that sscanf can't read stay 0, so "1.2" gives 1200.
    int major = 0, minor = 0, patch = 0;
    std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch);
    return major * 1000 + minor * 100 + patch;
}

template <typename Sample>
std::vector<Sample> noise(int frames, std::uint32_t state) {
    std::vector<Sample> samples(frames);
    for (Sample& sample : samples) {
        // The unsigned state wraps modulo 2^32, so a given seed yields the same sequence on each
        // run.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits become a multiple of 2^-23 in [-1, 1): 0 maps to -1.0 and 2^23 to 0.0.
        // Such values fit a float exactly, so both sample types get equal noise from equal seeds.
        sample = Sample(double(state >> 8) / double(1u << 24) * 2.0 - 1.0);
    }
    return samples;
}

// This overload pair lets checkBlock pick the plug-in's entry by sample type alone.
void process(VstPlugin& plugin, float** in, float** out, int frames) {
    plugin.processReplacing(in, out, frames);
}
void process(VstPlugin& plugin, double** in, double** out, int frames) {
    plugin.processDoubleReplacing(in, out, frames);
}

// One block through the binary and through the core's reference.
template <typename Sample>
void checkBlock(VstPlugin& plugin, pellucine::StereoDust& reference, int frames, std::uint32_t seed,
                float dust, float dryWet) {
    // The channels get different noise, so swapped channels would show up as differing samples.
    // main steps its seeds by two because seed + 1 is used here.
    std::vector<Sample> left = noise<Sample>(frames, seed), right = noise<Sample>(frames, seed + 1);
    std::vector<Sample> outLeft(frames), outRight(frames), refLeft(frames), refRight(frames);
    Sample* inputs[] = {left.data(), right.data()};
    Sample* outputs[] = {outLeft.data(), outRight.data()};
    Sample* refOutputs[] = {refLeft.data(), refRight.data()};
    plugin.setParameter(0, dust);
    plugin.setParameter(1, dryWet);
    process(plugin, inputs, outputs, frames);
    // The reference object lives on from call to call, as the plug-in does. Both must get the same
    // blocks in the same order, or their states drift apart.
    pellucine::reference::processStereoBlock(reference, inputs, refOutputs, frames, dust, dryWet);
    int differing = 0;
    // Bits are compared, not values, since == takes 0.0 and -0.0 as equal. Each frame adds up to
    // two, hence the total of 2 * frames below.
    for (int i = 0; i < frames; ++i)
        differing += (bitsOf(outLeft[i]) != bitsOf(refLeft[i])) + (bitsOf(outRight[i]) != bitsOf(refRight[i]));
    check(differing == 0, std::to_string(differing) + " of " + std::to_string(2 * frames) + " " +
                              (sizeof(Sample) == 4 ? "float" : "double") +
                              " samples differ from the core's");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: packaged_vst_check PATH\n");
        return 2;
    }
    constexpr unsigned kSeed = 2026;
    // The generator is seeded here before the plug-in opens and again before the reference is
    // reset, so whatever either side draws from rand() starts at the same point. Nothing that
    // draws may come between a seeding and its use.
    std::srand(kSeed);
    std::unique_ptr<VstPlugin> plugin;
    try {
        plugin = VstPlugin::open(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: %s\n", e.what());
        return 1;
    }
    pellucine::StereoDust reference;
    std::srand(kSeed);
    pellucine::resetStereoDust(reference);

    check(plugin->effectName() == "Pellucine", "effect name '" + plugin->effectName() + "'");
    check(plugin->vendorVersion() == vendorVersionOf(PELLUCINE_PROJECT_VERSION),
          "vendor version " + std::to_string(plugin->vendorVersion()) + " for version " +
              PELLUCINE_PROJECT_VERSION);
    plugin->setSampleRate(48000.0f);
    // 512 is the largest block sent below. Raise it if a longer block is added.
    plugin->setBlockSize(512);
    plugin->resume();
    checkBlock<float>(*plugin, reference, 512, 1, 0.6f, 0.8f);
    checkBlock<double>(*plugin, reference, 300, 3, 1.0f, 1.0f);
    checkBlock<float>(*plugin, reference, 77, 5, 0.25f, 0.5f);
    plugin->suspend();
    if (failures == 0) std::printf("%s: Pellucine %s, both paths bit-exact\n", argv[1], PELLUCINE_PROJECT_VERSION);
    return failures == 0 ? 0 : 1;
}
