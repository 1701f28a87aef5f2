#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "AUBase.h"
#include "ComponentBase.h"

namespace {

// A component whose construction or post-construction throws what a test asks.
struct ThrowingComponent : ComponentBase {
    static inline std::function<void()> duringConstruction;
    static inline std::function<void()> duringPostConstructor;
    static inline int alive = 0;

    explicit ThrowingComponent(ComponentInstance instance) : ComponentBase(instance) {
        if (duringConstruction) duringConstruction();
        ++alive;
    }
    ~ThrowingComponent() override { --alive; }
    void PostConstructor() override {
        if (duringPostConstructor) duringPostConstructor();
    }
};

OSStatus openThrowingComponent(ComponentInstance instance) {
    ComponentParameters request{};
    request.what = kComponentOpenSelect;
    request.paramSize = sizeof(std::uintptr_t);
    request.params[0] = reinterpret_cast<std::uintptr_t>(instance);
    return ComponentEntryPoint<ThrowingComponent>::Dispatch(&request, nullptr);
}

bool openMutexIsFree() {
    if (!ComponentInitLocker::sComponentOpenMutex.try_lock()) return false;
    ComponentInitLocker::sComponentOpenMutex.unlock();
    return true;
}

struct ThrowCase {
    std::string name;
    std::function<void()> thrower;
    OSStatus status;
};

std::vector<ThrowCase> throwCases() {
    return {
        {"BadAlloc", [] { throw std::bad_alloc(); }, memFullErr},
        {"OSStatus", [] { throw static_cast<OSStatus>(kAudioUnitErr_FailedInitialization); },
         kAudioUnitErr_FailedInitialization},
        {"LargeOSStatus", [] { throw static_cast<OSStatus>(0x7FFF1234); }, 0x7FFF1234},
        {"OSErrWidenedWithSign", [] { throw static_cast<OSErr>(-32768); }, -32768},
        {"PositiveOSErr", [] { throw static_cast<OSErr>(0x1234); }, 0x1234},
        {"RuntimeError", [] { throw std::runtime_error("no"); }, -1},
        {"UnsignedValue", [] { throw 5u; }, -1},
    };
}

class OpenFailure : public ::testing::TestWithParam<std::tuple<ThrowCase, bool>> {
protected:
    void TearDown() override {
        ThrowingComponent::duringConstruction = nullptr;
        ThrowingComponent::duringPostConstructor = nullptr;
    }
};

TEST_P(OpenFailure, AnswersTheTableStatusLeavesNothingAndReleasesTheMutex) {
    const auto& [row, inPostConstructor] = GetParam();
    (inPostConstructor ? ThrowingComponent::duringPostConstructor
                       : ThrowingComponent::duringConstruction) = row.thrower;
    ComponentInstanceRecord record{};
    EXPECT_EQ(openThrowingComponent(&record), row.status);
    EXPECT_EQ(record.storage, nullptr);
    EXPECT_EQ(ThrowingComponent::alive, 0) << "the object must be destroyed";
    EXPECT_TRUE(openMutexIsFree());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailure, ::testing::Combine(::testing::ValuesIn(throwCases()), ::testing::Bool()),
    [](const auto& info) {
        return std::get<0>(info.param).name + (std::get<1>(info.param) ? "InPostConstructor" : "InConstructor");
    });

TEST(Open, SucceedsRegistersStorageAndCloseDestroys) {
    ComponentInstanceRecord record{};
    ASSERT_EQ(openThrowingComponent(&record), noErr);
    EXPECT_NE(record.storage, nullptr);
    EXPECT_EQ(ThrowingComponent::alive, 1);
    EXPECT_TRUE(openMutexIsFree());

    ComponentParameters close{};
    close.what = kComponentCloseSelect;
    EXPECT_EQ(ComponentEntryPoint<ThrowingComponent>::Dispatch(
                  &close, static_cast<ThrowingComponent*>(record.storage)),
              noErr);
    EXPECT_EQ(ThrowingComponent::alive, 0);
}

// Storing into a missing instance throws after construction: the object goes.
TEST(Open, WithoutAnInstanceFailsAndLeavesNothing) {
    EXPECT_EQ(openThrowingComponent(nullptr), badComponentInstance);
    EXPECT_EQ(ThrowingComponent::alive, 0);
    EXPECT_TRUE(openMutexIsFree());
}

TEST(Open, RefusesARequestWithoutItsArgument) {
    ComponentParameters request{};
    request.what = kComponentOpenSelect;
    EXPECT_EQ(ComponentEntryPoint<ThrowingComponent>::Dispatch(&request, nullptr), paramErr);
    EXPECT_EQ(ThrowingComponent::alive, 0);
}

TEST(Dispatch, RequestsWithoutStorageAreRefused) {
    ComponentParameters request{};
    request.what = kComponentVersionSelect;
    EXPECT_EQ(ComponentEntryPoint<ThrowingComponent>::Dispatch(&request, nullptr),
              badComponentInstance);
}

TEST(CFString, CopiesOnlyWhenItFits) {
    const CFStringRef text = CFSTR("Dry/Wet");
    EXPECT_EQ(text, text) << "one constant object";
    char buffer[8] = "xxxxxxx";
    EXPECT_TRUE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "Dry/Wet");
    char small[7] = "abcdef";
    EXPECT_FALSE(CFStringGetCString(text, small, sizeof small, kCFStringEncodingUTF8));
    EXPECT_STREQ(small, "abcdef");
}

TEST(ClassInfoBytes, RoundTripAndRejectTruncation) {
    ClassInfo info;
    info.SetInteger("version", 0);
    info.SetInteger("type", -5);
    info.SetData("data", {1, 2, 3, 250});
    const ClassInfo::Bytes bytes = info.Encode();
    const auto decoded = ClassInfo::Decode(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->GetInteger("type"), -5);
    ASSERT_NE(decoded->GetData("data"), nullptr);
    EXPECT_EQ(*decoded->GetData("data"), (ClassInfo::Bytes{1, 2, 3, 250}));
    EXPECT_EQ(decoded->Encode(), bytes);
    // A cut inside an entry fails; one between entries is the shorter dictionary.
    for (std::size_t size = 1; size < bytes.size(); ++size) {
        if (const auto cut = ClassInfo::Decode(bytes.data(), size)) {
            EXPECT_EQ(cut->Encode(), ClassInfo::Bytes(bytes.begin(), bytes.begin() + size));
        }
    }
    ClassInfo::Bytes badKind = bytes;
    badKind[1 + bytes[0]] = 7;
    EXPECT_FALSE(ClassInfo::Decode(badKind.data(), badKind.size()));
}

}  // namespace
