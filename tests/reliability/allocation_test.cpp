// Nothing on the audio path allocates, frees or takes a lock. This program
// replaces the global allocation functions, malloc and its kin, and
// pthread_mutex_lock; they count every call made while counting is switched
// on. The plug-ins are the built binaries, loaded through their entry: the
// program exports its replacements, so the plug-ins' calls land here too.
// System calls are caught by a seccomp filter in a child process.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <random>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "au/pellucine_component.h"
#include "host/au_host.h"
#include "host/clap_host.h"
#include "host/lv2_host.h"
#include "host/vst3_host.h"
#include "host/vst_host.h"
#include "shell/identity.h"
#include "engine/plugin_formats.h"

extern "C" {
// glibc's own entry points to its allocator. The replacements below forward to these names,
// because calling malloc or free from inside them would recurse.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}
// glibc keeps its own mutex lock under an older, non-default symbol version.
extern "C" int libcMutexLock(pthread_mutex_t* mutex);
// Binds the declared name to glibc's versioned symbol, so the replacement pthread_mutex_lock can
// reach the real lock without calling itself. The version string is the base one of glibc on
// x86-64, so another architecture needs its own.
__asm__(".symver libcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");

namespace {

// These have constant initial values and so are ready before dynamic initialisation starts. That
// matters because the hooks below already run for allocations made by static constructors.
std::atomic<bool> counting{false};
std::atomic<long> heapCalls{0};
std::atomic<long> lockCalls{0};

void noteHeapCall() {
    // Relaxed order is enough: the counters guard no other data, they only add up.
    if (counting.load(std::memory_order_relaxed)) heapCalls.fetch_add(1, std::memory_order_relaxed);
}

// Shared by the operator new forms. An alignment of 0 stands for a plain new and takes the malloc
// branch, and so does an alignment up to that of max_align_t. A size of 0 is asked for as 1, since
// new must return a non-null pointer. It goes straight to glibc rather than through the malloc
// below, so that one new counts as one call.
void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    noteHeapCall();
    void* pointer = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                          : __libc_malloc(size ? size : 1);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

// Callers have already ruled out null, so each call here is a real release and counts.
void release(void* pointer) {
    noteHeapCall();
    __libc_free(pointer);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    noteHeapCall();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    noteHeapCall();
    return __libc_calloc(count, size);
}
// Counted once whatever it does, even if the block stays where it is.
void* realloc(void* pointer, std::size_t size) {
    noteHeapCall();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    noteHeapCall();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    noteHeapCall();
    return __libc_memalign(alignment, size);
}
// Reports failure through its return value, as POSIX has it, not by a null pointer alone.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    noteHeapCall();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}
void free(void* pointer) {
    // Freeing null does no heap work, so it is not counted. The delete operators below keep the
    // same rule.
    if (pointer) noteHeapCall();
    __libc_free(pointer);
}
// Counts the call and then takes the lock for real, so code that needs the mutex still works while
// it is being watched.
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (counting.load(std::memory_order_relaxed)) lockCalls.fetch_add(1, std::memory_order_relaxed);
    return libcMutexLock(mutex);
}
}

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms share the throwing path and turn its bad_alloc into the null pointer their
// callers expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocateOrThrow(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocateOrThrow(size, 0);
    } catch (...) {
        return nullptr;
    }
}
// The delete forms can all ignore size and alignment, because __libc_free takes blocks from both
// __libc_malloc and __libc_memalign.
void operator delete(void* pointer) noexcept { if (pointer) release(pointer); }
void operator delete[](void* pointer) noexcept { if (pointer) release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { if (pointer) release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { if (pointer) release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { if (pointer) release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { if (pointer) release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
    if (pointer) release(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
    if (pointer) release(pointer);
}

namespace {

using pellucine::host::AuInstance;
using pellucine::host::AuLibrary;
using pellucine::host::ClapPlugin;
using pellucine::host::VstPlugin;

// Both the length of each channel buffer and the largest block that BlockPlan hands out. The two
// must stay equal, or a block could run past its buffer.
constexpr int kMaxFrames = 4096;
constexpr int kBlocks = 2000;

// Counts heap and lock calls over the lifetime of the object.
struct CountedSection {
    // The counts are cleared before counting goes on. They keep their values after the object is
    // gone, so tests read them once the scope has closed.
    CountedSection() {
        heapCalls = 0;
        lockCalls = 0;
        counting = true;
    }
    // Ends counting before the expectations and printf of the test, which may use the heap
    // themselves.
    ~CountedSection() { counting = false; }
};

// Every block size from 1 up, with the odd empty and negative block, and the
// parameters moved between blocks, in and out of range.
struct BlockPlan {
    // The fixed seed makes each run draw the same sizes and values, so a failure can be repeated.
    std::mt19937 random{20240611};
    // About one block in a hundred is empty and one in a hundred is -1; the rest are spread evenly
    // over 1 to 4096. Callers that pass an unsigned count, or need at least one frame, clamp the
    // result first.
    int frames() {
        const int pick = std::uniform_int_distribution<int>(0, 99)(random);
        if (pick == 0) return 0;
        if (pick == 1) return -1;
        return std::uniform_int_distribution<int>(1, kMaxFrames)(random);
    }
    float value() {
        // Three values within 0 to 1, one above, one below, and NaN, so the handling of bad
        // parameters is watched as well. The array is local and its size is fixed, so drawing from
        // it uses no heap.
        const float values[] = {0.0f, 0.25f, 1.0f, 1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
        return values[std::uniform_int_distribution<int>(0, 5)(random)];
    }
};

template <typename Sample>
struct StereoBuffers {
    std::vector<Sample> left = std::vector<Sample>(kMaxFrames);
    std::vector<Sample> right = std::vector<Sample>(kMaxFrames);
    std::vector<Sample> outLeft = std::vector<Sample>(kMaxFrames);
    std::vector<Sample> outRight = std::vector<Sample>(kMaxFrames);
    // These point into the vectors above, which must stay declared first so that they are built
    // first. A copy of the struct would still point at the buffers of the original.
    Sample* inputs[2] = {left.data(), right.data()};
    Sample* outputs[2] = {outLeft.data(), outRight.data()};
    StereoBuffers() {
        for (int i = 0; i < kMaxFrames; ++i) {
            left[i] = static_cast<Sample>(std::sin(0.01 * i));
            // 1e-30 is tiny but still a normal float, so with the exact zeros at every 64th frame
            // the right channel holds two kinds of near-silence.
            right[i] = i % 64 == 0 ? Sample(0) : static_cast<Sample>(1e-30);  // guarded inputs too
        }
    }
};

TEST(Allocation, VstProcessingAllocatesNothingAndTakesNoLock) {
    auto plugin = VstPlugin::open(PELLUCINE_VST_PATH);
    plugin->setSampleRate(48000.0f);
    plugin->setBlockSize(kMaxFrames);
    plugin->resume();
    StereoBuffers<float> single;
    StereoBuffers<double> twice;
    BlockPlan plan;
    {
        // The plug-in is open and resumed, and the buffers exist, before counting starts. Only the
        // calls in the loop are measured.
        CountedSection section;
        for (int block = 0; block < kBlocks; ++block) {
            // The parameter alternates every block and the processing route changes every three,
            // so six blocks cover both parameters on each route.
            plugin->setParameter(block % 2, plan.value());
            const int frames = plan.frames();
            if (block % 3 == 0)
                plugin->processDoubleReplacing(twice.inputs, twice.outputs, frames);
            else if (block % 3 == 1)
                plugin->processReplacing(single.inputs, single.outputs, frames);
            else
                plugin->processReplacing(single.inputs, single.inputs, frames);  // in place
            (void)plugin->parameter(block % 2);
        }
    }
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(lockCalls.load(), 0);
    std::printf("VST audio path over %d blocks: %ld heap calls, %ld locks\n", kBlocks,
                heapCalls.load(), lockCalls.load());
}

// The counters see the host's own calls as well, so a missing hook would show.
TEST(Allocation, CountersSeeAPluginAllocation) {
    auto plugin = VstPlugin::open(PELLUCINE_VST_PATH);
    {
        CountedSection section;
        void* chunk = nullptr;
        // Asks the plug-in for its saved state, which it is expected to allocate. A count of 0
        // here would mean that the zeros in the other tests prove nothing.
        plugin->dispatch(effGetChunk, 0, 0, &chunk);
    }
    EXPECT_GT(heapCalls.load(), 0);
}

TEST(Allocation, AuRenderAllocatesNothingAndTakesNoLock) {
    std::string error;
    const auto library = AuLibrary::load(PELLUCINE_AU_PATH, "PellucineEntry", &error);
    ASSERT_TRUE(library) << error;
    std::unique_ptr<AuInstance> unit;
    ASSERT_EQ(AuInstance::open(*library, kPellucineComponentDescription, unit), noErr);
    StereoBuffers<float> buffers;
    std::vector<float> interleaved(2 * kMaxFrames, 0.5f);
    BlockPlan plan;
    // The stream format is set while the unit is uninitialised, so each pass ends with
    // uninitialize before the next one changes the layout.
    for (const bool interleave : {false, true}) {
        ASSERT_EQ(unit->setStreamFormat(2, interleave), noErr);
        ASSERT_EQ(unit->initialize(), noErr);
        {
            // Built anew on each pass, so the two layouts have separate counts.
            CountedSection section;
            for (int block = 0; block < kBlocks; ++block) {
                unit->setParameter(block % 2, plan.value());
                // Empty and negative blocks become one frame here, because a render slice has an
                // unsigned length.
                const auto frames = static_cast<UInt32>(std::max(plan.frames(), 1));
                AudioBufferList in = interleave
                    ? pellucine::host::interleavedBuffer(interleaved.data(), 2, frames)
                    : pellucine::host::nonInterleavedBuffers(buffers.inputs, 2, frames);
                // Interleaved slices read and write the same array and so render in place; the
                // other layout writes to separate output buffers.
                AudioBufferList out = interleave
                    ? pellucine::host::interleavedBuffer(interleaved.data(), 2, frames)
                    : pellucine::host::nonInterleavedBuffers(buffers.outputs, 2, frames);
                // Runs while counting is on. A failing expectation builds its message on the heap,
                // so a failed render can raise the heap count too.
                EXPECT_EQ(unit->render(in, out, frames), noErr);
                // Resets at blocks 0, 500, 1000 and 1500, so reset is held to the same rule as
                // render.
                if (block % 500 == 0) unit->reset();
            }
        }
        EXPECT_EQ(heapCalls.load(), 0) << (interleave ? "interleaved" : "one buffer per channel");
        EXPECT_EQ(lockCalls.load(), 0) << (interleave ? "interleaved" : "one buffer per channel");
        std::printf("AU render (%s) over %d slices: %ld heap calls, %ld locks\n",
                    interleave ? "interleaved" : "non-interleaved", kBlocks, heapCalls.load(),
                    lockCalls.load());
        ASSERT_EQ(unit->uninitialize(), noErr);
    }
}

// run() with every block size, run(0) included, the controls written between
// runs, in place and not, and now and then with an output disconnected.
TEST(Allocation, Lv2RunAllocatesNothingAndTakesNoLock) {
    using pellucine::host::Lv2Instance;
    const auto plugin = pellucine::host::Lv2Plugin::open(pellucine::identity::kLv2Uri, PELLUCINE_LV2_BUNDLE);
    auto instance = Lv2Instance::create(plugin, 48000.0);
    instance->activate();
    StereoBuffers<float> buffers;
    BlockPlan plan;
    {
        CountedSection section;
        for (int block = 0; block < kBlocks; ++block) {
            // Ports 4 and 5 are the two controls. Ports 0 and 1 take the input channels, 2 and 3
            // the outputs.
            instance->setControl(4 + block % 2, plan.value());
            // On every third block the outputs are the input buffers, which makes the run in
            // place.
            float** outputs = block % 3 == 2 ? buffers.inputs : buffers.outputs;
            instance->connectPort(0, buffers.inputs[0]);
            instance->connectPort(1, buffers.inputs[1]);
            instance->connectPort(2, outputs[0]);
            // The right output is null on blocks 9, 19, 29 and so on, one in ten. The ports are
            // connected again on each block, so the next one has its output back.
            instance->connectPort(3, block % 10 == 9 ? nullptr : outputs[1]);
            // run takes an unsigned count: without the clamp, -1 would become 4294967295 frames.
            instance->run(static_cast<std::uint32_t>(std::max(plan.frames(), 0)));
        }
    }
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(lockCalls.load(), 0);
    std::printf("LV2 run over %d blocks: %ld heap calls, %ld locks\n", kBlocks, heapCalls.load(),
                lockCalls.load());
    instance->deactivate();
}

// The CLAP plug-in's process, with parameter changes inside every block, on
// both sample sizes and in place, and flush between blocks.
struct ClapBlocks {
    std::unique_ptr<ClapPlugin> plugin = ClapPlugin::open(PELLUCINE_CLAP_PATH);
    StereoBuffers<float> single;
    StereoBuffers<double> twice;
    BlockPlan plan;
    // Sized once and then overwritten in place by run, which therefore needs no heap for its
    // events.
    std::vector<clap_event_param_value_t> changes = std::vector<clap_event_param_value_t>(8);

    ClapBlocks() {
        // Activation comes first, since CLAP lets only an active plug-in start processing. The
        // frame range given here, 1 to kMaxFrames, covers the non-empty blocks of the plan.
        EXPECT_TRUE(plugin->activate(48000.0, 1, kMaxFrames));
        EXPECT_TRUE(plugin->startProcessing());
    }
    // [audio-thread] Allocates nothing of its own.
    void run(int blocks) {
        for (int block = 0; block < blocks; ++block) {
            const auto frames = static_cast<std::uint32_t>(std::max(plan.frames(), 0));
            // Spreads the eight changes over the block in rising time order, which CLAP requires
            // of events. For 100 frames the offsets are 0, 12, 25, 37, 50, 62, 75 and 87. They
            // stay below frames, except that an empty block puts them all at 0. Odd and even
            // entries go to different parameters.
            for (std::size_t i = 0; i < changes.size(); ++i)
                changes[i] = pellucine::host::parameterChange(
                    static_cast<std::uint32_t>(i * frames / changes.size()), i % 2, plan.value());
            if (block % 3 == 0)
                plugin->process(twice.inputs, twice.outputs, 2, frames, changes);
            else if (block % 3 == 1)
                plugin->process(single.inputs, single.outputs, 2, frames, changes);
            else
                plugin->process(single.inputs, single.inputs, 2, frames, changes);  // in place
            // Passes a view of the first two changes, one for each parameter, so flush gets both
            // without a copy.
            if (block % 7 == 0) plugin->flush({changes.data(), 2});
        }
    }
};

TEST(Allocation, ClapProcessAllocatesNothingAndTakesNoLock) {
    // Opening, activating and filling the buffers happen in this constructor, ahead of the counted
    // section.
    ClapBlocks blocks;
    {
        CountedSection section;
        blocks.run(kBlocks);
    }
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(lockCalls.load(), 0);
    std::printf("CLAP process over %d blocks: %ld heap calls, %ld locks\n", kBlocks, heapCalls.load(),
                lockCalls.load());
}

// Parameter points at random offsets, the odd one beyond the block or with
// an id the plug-in does not have; made before counting starts.
std::vector<std::vector<pellucine::host::Vst3ParameterPoint>> vst3PointSets(BlockPlan& plan) {
    // The sets are built up front because push_back uses the heap. Vst3Run goes round these 32
    // sets for its blocks.
    std::vector<std::vector<pellucine::host::Vst3ParameterPoint>> sets(32);
    for (auto& points : sets) {
        std::int32_t offset = 0;
        for (int i = 0; i < 6; ++i) {
            // Offsets only grow within a set. Six steps of up to 1024 can reach 6144, past the
            // longest block of 4096, and shorter blocks are overrun more often.
            offset += std::uniform_int_distribution<std::int32_t>(0, kMaxFrames / 4)(plan.random);
            points.push_back({static_cast<v3_param_id>(i % 3), offset, plan.value()});
        }
    }
    return sets;
}

// One open, active VST3 instance and the blocks it is fed: every size, both
// sample types, in place, with parameter points.
struct Vst3Run {
    // Members are initialised in the order they are declared, not in the order written here. plan
    // must stay declared before pointSets, because vst3PointSets draws from it.
    Vst3Run() : plugin(pellucine::host::Vst3Plugin::open(PELLUCINE_VST3_BUNDLE)), pointSets(vst3PointSets(plan)) {
        // Processing is set up before the plug-in goes active, the order VST3 prescribes.
        plugin->setupProcessing(48000.0, kMaxFrames, true);
        plugin->setActive(true);
    }
    void processBlocks() {
        for (int block = 0; block < kBlocks; ++block) {
            const auto& points = pointSets[static_cast<std::size_t>(block) % pointSets.size()];
            // Not clamped, unlike in the CLAP and LV2 loops: this plug-in also gets the empty and
            // negative blocks as they come.
            const int frames = plan.frames();
            if (block % 3 == 0)
                plugin->process(twice.inputs, twice.outputs, frames, points);
            else if (block % 3 == 1)
                plugin->process(single.inputs, single.outputs, frames, points);
            else
                plugin->process(single.inputs, single.inputs, frames, points);  // in place
        }
    }
    std::unique_ptr<pellucine::host::Vst3Plugin> plugin;
    BlockPlan plan;
    std::vector<std::vector<pellucine::host::Vst3ParameterPoint>> pointSets;
    StereoBuffers<float> single;
    StereoBuffers<double> twice;
};

TEST(Allocation, Vst3ProcessAllocatesNothingAndTakesNoLock) {
    Vst3Run run;
    ASSERT_TRUE(run.plugin->active());
    {
        CountedSection section;
        run.processBlocks();
    }
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(lockCalls.load(), 0);
    std::printf("VST3 process over %d blocks with parameter points: %ld heap calls, %ld locks\n",
                kBlocks, heapCalls.load(), lockCalls.load());
}

// Both results are negative, so neither can be mistaken for a system call number.
constexpr long kNoSystemCall = -1;
constexpr long kNoFilter = -2;  // the kernel refused the filter

// Runs `work` in a child process whose every system call but exit_group
// traps; answers the number of the first system call made, or kNoSystemCall.
template <typename Work>
long firstSystemCall(Work work) {
    // A shared mapping, because after fork the child writes to its own copy of ordinary memory and
    // the parent would never see the result.
    auto* shared = static_cast<long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *shared = kNoSystemCall;
    const pid_t child = fork();
    if (child == 0) {
        // A signal handler must be a plain function, so the lambda below can't capture. It reaches
        // the shared slot through this static, which is set before the handler is installed.
        static long* found;
        found = shared;
        struct sigaction onTrap {};
        onTrap.sa_flags = SA_SIGINFO;
        // Notes the number of the trapped call and ends the child at once, so the slot holds the
        // first call made and no later one.
        onTrap.sa_sigaction = [](int, siginfo_t* info, void*) {
            *found = info->si_syscall;
            // Goes through the one system call the filter lets pass. Returning from the handler
            // instead would need rt_sigreturn, which would trap in turn.
            syscall(SYS_exit_group, 3);
        };
        // Has to come before the filter, as sigaction is itself a system call.
        sigaction(SIGSYS, &onTrap, nullptr);
        // Loads the call number and compares it with exit_group. On a match it falls through to
        // ALLOW; otherwise it skips one instruction to TRAP, which raises SIGSYS in the caller.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // The kernel takes a filter from an unprivileged process only once no_new_privs is set, so
        // the order of the two calls matters.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            *found = kNoFilter;
            // Leaves before work runs, since without a filter its result would mean nothing.
            syscall(SYS_exit_group, 2);
        }
        work();
        // The child must end here. If it returned, it would go on through the rest of the test
        // program as a second copy.
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    // The slot may be read only after the child has ended, and must be read before it is unmapped.
    waitpid(child, &status, 0);
    const long result = *shared;
    munmap(shared, sizeof(long));
    // The exits with 0, 2 and 3 all pass, since the slot already tells them apart. What fails is a
    // child killed by a signal, such as a crash inside work.
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    return result;
}

TEST(SystemCalls, ClapProcessMakesNone) {
    ClapBlocks blocks;
    // The child inherits what these blocks set up, because fork copies the process. First-use work
    // is thus done before the filter is on.
    blocks.run(50);  // every path once before the filter
    // The child runs the blocks on its own copy, so the plug-in and plan in this process don't
    // advance.
    const long found = firstSystemCall([&] { blocks.run(kBlocks); });
    if (found == kNoFilter) GTEST_SKIP() << "this kernel takes no seccomp filter";
    EXPECT_EQ(found, kNoSystemCall) << "system call number " << found;
}

TEST(SystemCalls, Lv2RunMakesNone) {
    const auto plugin = pellucine::host::Lv2Plugin::open(pellucine::identity::kLv2Uri, PELLUCINE_LV2_BUNDLE);
    auto instance = pellucine::host::Lv2Instance::create(plugin, 48000.0);
    instance->activate();
    StereoBuffers<float> buffers;
    BlockPlan plan;
    // The lambda runs under the filter, so everything with set-up cost, from opening to the
    // buffers, is done above it.
    const long found = firstSystemCall([&] {
        for (int block = 0; block < kBlocks; ++block) {
            instance->setControl(4 + block % 2, plan.value());
            instance->connectPort(0, buffers.inputs[0]);
            instance->connectPort(1, buffers.inputs[1]);
            instance->connectPort(2, buffers.outputs[0]);
            instance->connectPort(3, block % 10 == 9 ? nullptr : buffers.outputs[1]);
            instance->run(static_cast<std::uint32_t>(std::max(plan.frames(), 0)));
        }
    });
    if (found == kNoFilter) GTEST_SKIP() << "this kernel takes no seccomp filter";
    EXPECT_EQ(found, kNoSystemCall) << "system call number " << found;
    instance->deactivate();
}

TEST(SystemCalls, Vst3ProcessMakesNone) {
    Vst3Run run;
    ASSERT_TRUE(run.plugin->active());
    const long found = firstSystemCall([&] { run.processBlocks(); });
    if (found == kNoFilter) GTEST_SKIP() << "this kernel takes no seccomp filter";
    EXPECT_EQ(found, kNoSystemCall) << "system call number " << found;
}

// The filter does catch a system call.
TEST(SystemCalls, TheFilterSeesOne) {
    // getppid always enters the kernel and changes nothing. The exact number is expected back,
    // which also proves the path from the handler through the shared slot.
    const long found = firstSystemCall([] { (void)getppid(); });
    if (found == kNoFilter) GTEST_SKIP() << "this kernel takes no seccomp filter";
    EXPECT_EQ(found, SYS_getppid);
}

// The renderer's plug-ins, as its processing loop drives them.
struct RendererCase {
    // Selects both the binary's path and, through pluginFormat, the way it is opened.
    const char* format;
    int channels;
    bool doublePrecision;
};

class RendererAllocation : public ::testing::TestWithParam<RendererCase> {};

TEST_P(RendererAllocation, ProcessAllocatesNothingAndTakesNoLock) {
    const RendererCase c = GetParam();
    const std::string format = c.format;
    // A name that matches none of the four falls through to the Audio Unit's path, so a new format
    // needs a branch of its own here.
    const char* path = format == "vst2"   ? PELLUCINE_VST_PATH
                       : format == "vst3" ? PELLUCINE_VST3_BUNDLE
                       : format == "clap" ? PELLUCINE_CLAP_PATH
                       : format == "lv2"  ? PELLUCINE_LV2_BUNDLE
                                          : PELLUCINE_AU_PATH;
    const auto effect = pellucine::engine::openPlugin(pellucine::engine::pluginFormat(c.format), path, std::nullopt);
    effect->setParameter(0, 0.75);
    effect->setParameter(1, 0.5);
    // Tells the plug-in the largest block it will see. The loop below stays within it, and the
    // buffers hold channels * kMaxFrames samples to match.
    effect->activate({c.channels, 44100.0, kMaxFrames, c.doublePrecision});
    std::vector<float> single(static_cast<std::size_t>(c.channels) * kMaxFrames, 0.25f);
    std::vector<double> twice(single.size(), -0.25);
    std::vector<float> singleOut(single.size());
    std::vector<double> twiceOut(single.size());
    BlockPlan plan;
    {
        CountedSection section;
        for (int block = 0; block < kBlocks; ++block) {
            // The renderer's blocks hold at least one frame, so 0 and -1 become 1.
            const int frames = std::max(plan.frames(), 1);
            if (c.doublePrecision)
                effect->process(twice.data(), twiceOut.data(), frames);
            else
                effect->process(single.data(), singleOut.data(), frames);
        }
    }
    // Runs after counting has stopped, so what it releases is not held against the audio path.
    effect->deactivate();
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(lockCalls.load(), 0);
    std::printf("renderer %s, %d channel(s), %s: %ld heap calls, %ld locks\n", c.format, c.channels,
                c.doublePrecision ? "64-bit" : "32-bit", heapCalls.load(), lockCalls.load());
}

// Each format runs with one and two channels in 32-bit. The 64-bit cases are stereo and cover
// vst2, vst3 and clap only.
INSTANTIATE_TEST_SUITE_P(Shells, RendererAllocation,
                         ::testing::Values(RendererCase{"vst2", 2, false}, RendererCase{"vst2", 2, true},
                                           RendererCase{"vst2", 1, false}, RendererCase{"au", 2, false},
                                           RendererCase{"au", 1, false}, RendererCase{"vst3", 2, false},
                                           RendererCase{"vst3", 2, true}, RendererCase{"vst3", 1, false},
                                           RendererCase{"clap", 2, false}, RendererCase{"clap", 2, true},
                                           RendererCase{"clap", 1, false}, RendererCase{"lv2", 2, false},
                                           RendererCase{"lv2", 1, false}));

}  // namespace
