/*
 * Drives the effect class directly, without the component's entry point. It checks that channel
 * counts are settled before kernels are made, that parameter names are shared constants, and that
 * tail and latency do not depend on a sample rate. The tests build their effects on one
 * zero-initialized record.
 */
#include <gtest/gtest.h>

#include "Pellucine.h"

namespace {

// Counts the kernels the effect hands to its base.
struct CountingPellucine : Pellucine {
    using Pellucine::Pellucine;
    // Counts, then forwards, so the base still gets a real kernel.
    AUKernelBase* NewKernel() override {
        ++kernelsMade;
        return Pellucine::NewKernel();
    }
    int kernelsMade = 0;
};

ComponentInstanceRecord record{};

TEST(PellucineEffect, MismatchedChannelsFailWithoutKernels) {
    CountingPellucine effect(&record);
    effect.PostConstructor();
    ASSERT_EQ(effect.ChangeStreamFormat(kAudioUnitScope_Input, 0, CanonicalStreamFormat(44100, 2, false)), noErr);
    // Two channels in and one out: Initialize must refuse before it asks for a kernel.
    ASSERT_EQ(effect.ChangeStreamFormat(kAudioUnitScope_Output, 0, CanonicalStreamFormat(44100, 1, false)), noErr);
    EXPECT_EQ(effect.Initialize(), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(effect.kernelsMade, 0);
}

TEST(PellucineEffect, OneKernelPerChannel) {
    CountingPellucine effect(&record);
    effect.PostConstructor();
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        ASSERT_EQ(effect.ChangeStreamFormat(scope, 0, CanonicalStreamFormat(48000, 3, true)), noErr);
    EXPECT_EQ(effect.Initialize(), noErr);
    EXPECT_EQ(effect.kernelsMade, 3);
}

TEST(PellucineEffect, NamesAreTheConstantStrings) {
    Pellucine effect(&record);
    AudioUnitParameterInfo info{};
    ASSERT_EQ(effect.GetParameterInfo(kAudioUnitScope_Global, kParamDust, info), noErr);
    // Compares pointers, not text: the name must be the constant itself.
    EXPECT_EQ(info.cfNameString, Pellucine::kParameterOneName);
    ASSERT_EQ(effect.GetParameterInfo(kAudioUnitScope_Global, kParamDryWet, info), noErr);
    EXPECT_EQ(info.cfNameString, Pellucine::kParameterTwoName);
    EXPECT_STREQ(Pellucine::kParameterOneName->utf8, "Dust");
    EXPECT_STREQ(Pellucine::kParameterTwoName->utf8, "Dry/Wet");
    EXPECT_EQ(info.flags & kAudioUnitParameterFlag_CFNameRelease, 0u);
}

// No division by the rate: the same answer before a rate is set and for any rate.
TEST(PellucineEffect, TailAndLatencyNeedNoSampleRate) {
    Pellucine effect(&record);
    AudioStreamBasicDescription unset = CanonicalStreamFormat(44100, 2, false);
    unset.mSampleRate = 0.0;
    effect.Output(0)->SetStreamFormat(unset);
    // Comparing bits also rejects -0.0, which would equal 0.0 as a double; a zero divided by the
    // unset rate would give NaN.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(effect.GetTailTime()), 0u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(effect.GetLatency()), 0u);
    EXPECT_TRUE(effect.SupportsTail());
}

}  // namespace
