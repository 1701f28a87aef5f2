// Hosts open and close instances all session long. Thousands of lifecycles
// must leave the heap where they found it: the bytes in use after the last
// cycle equal those after the hundredth (the first cycles warm up the loader
// and the C library). Built with AddressSanitizer, LeakSanitizer also checks
// at exit that nothing is left unreferenced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

#include "au/pellucine_component.h"
#include "host/au_host.h"
#include "host/vst_host.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's own count; glibc's statistics do not see it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using pellucine::host::AuInstance;
using pellucine::host::AuLibrary;
using pellucine::host::VstLibrary;
using pellucine::host::VstPlugin;

// Bytes the program holds on the heap now, from whichever allocator serves it.
long long heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

long long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// A leak of even one smallest block per cycle would add up to far more.
constexpr long long kSlackBytes = 4096;

struct Watermarks {
    long long heapAtFirst = 0, rssAtFirst = 0;
    void first() {
        heapAtFirst = heapBytesInUse();
        rssAtFirst = residentKiB();
    }
    void last(const char* what, int cycles) {
        const long long heapAtLast = heapBytesInUse();
        const long long rssAtLast = residentKiB();
        std::printf("%s: heap in use %lld bytes after cycle 100, %lld after cycle %d; "
                    "RSS %lld KiB, then %lld KiB\n",
                    what, heapAtFirst, heapAtLast, cycles, rssAtFirst, rssAtLast);
        EXPECT_LE(heapAtLast - heapAtFirst, kSlackBytes) << what;
    }
};

TEST(Churn, TenThousandVstLifecyclesLeaveTheHeapFlat) {
    constexpr int kCycles = 10000;
    const auto library = VstLibrary::load(PELLUCINE_VST_PATH);
    std::vector<float> left(64, 0.5f), right(64, -0.5f);
    std::vector<double> leftD(64, 0.5), rightD(64, -0.5);
    float* floats[2] = {left.data(), right.data()};
    double* doubles[2] = {leftD.data(), rightD.data()};
    Watermarks marks;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        {
            auto plugin = VstPlugin::open(library);
            plugin->setSampleRate(48000.0f);
            plugin->setBlockSize(64);
            plugin->setParameter(0, 0.5f);
            plugin->setParameter(1, 0.25f);
            plugin->resume();
            plugin->processReplacing(floats, floats, 64);
            plugin->processDoubleReplacing(doubles, doubles, 64);
            plugin->processReplacing(floats, floats, 17);
            for (int save = 0; save < 3; ++save) ASSERT_EQ(plugin->chunk(save == 1).size(), 8u);
            char name[kVstMaxProgNameLen + 1] = "churn";
            plugin->dispatch(effSetProgramName, 0, 0, name);
        }  // suspend and effClose
        if (cycle == 100) marks.first();
    }
    marks.last("VST lifecycles", kCycles);
}

// The effect frees its last chunk block with itself, not only at the next request.
TEST(Churn, VstInstanceClosedWithAChunkOutstandingLeavesNothing) {
    const auto library = VstLibrary::load(PELLUCINE_VST_PATH);
    Watermarks marks;
    for (int cycle = 1; cycle <= 1000; ++cycle) {
        {
            auto plugin = VstPlugin::open(library);
            void* block = nullptr;
            ASSERT_EQ(plugin->dispatch(effGetChunk, 0, 0, &block), 8);
        }
        if (cycle == 100) marks.first();
    }
    marks.last("VST closed with a chunk outstanding", 1000);
}

TEST(Churn, ThousandAuLifecyclesLeaveTheHeapFlat) {
    constexpr int kCycles = 1000;
    std::string error;
    const auto library = AuLibrary::load(PELLUCINE_AU_PATH, "PellucineEntry", &error);
    ASSERT_TRUE(library) << error;
    std::vector<float> left(512, 0.5f), right(512, -0.5f);
    float* channels[2] = {left.data(), right.data()};
    Watermarks marks;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        {
            std::unique_ptr<AuInstance> unit;
            ASSERT_EQ(AuInstance::open(*library, kPellucineComponentDescription, unit), noErr);
            const UInt32 channelCount = 1 + cycle % 2;
            ASSERT_EQ(unit->setStreamFormat(channelCount, cycle % 3 == 0), noErr);
            ASSERT_EQ(unit->initialize(), noErr);
            ASSERT_EQ(unit->setParameter(0, 0.5f), noErr);
            std::vector<float> interleaved(2 * 512, 0.25f);
            const AudioBufferList in =
                cycle % 3 == 0 ? pellucine::host::interleavedBuffer(interleaved.data(), channelCount, 512)
                               : pellucine::host::nonInterleavedBuffers(channels, channelCount, 512);
            AudioBufferList out = in;
            ASSERT_EQ(unit->render(in, out, 512), noErr);
            ASSERT_EQ(unit->render(in, out, 100), noErr);
            std::vector<std::uint8_t> state;
            ASSERT_EQ(unit->getState(state), noErr);
            ASSERT_EQ(unit->uninitialize(), noErr);
            ASSERT_EQ(unit->close(), noErr);
        }
        if (cycle == 100) marks.first();
    }
    marks.last("AU lifecycles", kCycles);
}

}  // namespace
