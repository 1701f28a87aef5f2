// The chunk blocks' lifetime, with the effect object driven directly and the
// array allocation that getChunk uses counted, or made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "pellucine.h"

namespace {

// Replaces the program's global array allocation with counting versions, then asks the effect for
// chunks through its dispatcher and watches the count. Since the operators serve the whole
// program, tests compare against a count taken just beforehand, not against zero.
int liveBlocks = 0;
// Good for one failure: the allocation that fails clears it, so the following request succeeds.
bool failNextAllocation = false;

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNextAllocation) {
        failNextAllocation = false;
        return nullptr;
    }
    ++liveBlocks;
    // malloc(0) may return null, which a nothrow caller would take for failure.
    return std::malloc(size ? size : 1);
}

void operator delete[](void* block) noexcept {
    // Deleting null is legal and must not lower the count.
    if (block) --liveBlocks;
    std::free(block);
}

// Compilers may call the sized form instead; forwarding keeps the count right.
void operator delete[](void* block, std::size_t) noexcept { operator delete[](block); }

namespace {

VstIntPtr VSTCALLBACK answeringHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

TEST(ChunkMemory, OneBlockAliveAtATimeAndNoneAfterClose) {
    AudioEffect* effect = createEffectInstance(answeringHost);
    ASSERT_NE(effect, nullptr);
    AEffect* record = effect->getAeffect();
    // Taken after construction, so only chunk blocks move the count.
    const int before = liveBlocks;
    for (int request = 0; request < 100; ++request) {
        void* data = nullptr;
        ASSERT_EQ(record->dispatcher(record, effGetChunk, request % 2, 0, &data, 0.0f), 8);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(liveBlocks, before + 1);
    }
    // Closing deletes the effect, so neither effect nor record may be used afterwards.
    record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(liveBlocks, before);
}

TEST(ChunkMemory, FailedAllocationHandsOutNothing) {
    AudioEffect* effect = createEffectInstance(answeringHost);
    ASSERT_NE(effect, nullptr);
    AEffect* record = effect->getAeffect();
    void* data = nullptr;
    ASSERT_EQ(record->dispatcher(record, effGetChunk, 0, 0, &data, 0.0f), 8);
    const int before = liveBlocks;
    failNextAllocation = true;
    int marker = 0;
    // A non-null start value proves that the failed request cleared the pointer.
    data = &marker;
    EXPECT_EQ(record->dispatcher(record, effGetChunk, 0, 0, &data, 0.0f), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(liveBlocks, before - 1);  // the previous block went all the same
    // The next request works again.
    EXPECT_EQ(record->dispatcher(record, effGetChunk, 1, 0, &data, 0.0f), 8);
    EXPECT_NE(data, nullptr);
    record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
