// The effect's record, identity, capabilities, program name and lifetime, as
// a host sees them through the built binary's entry.
#include <cstdlib>
#include <cstring>
#include <string>

#include "vst_binary.h"

namespace pellucine::testing {
namespace {

using host::VstLibrary;
using host::VstPlugin;

// Opens the built effect as a host would and checks its answers to dispatcher requests, mostly
// with a new instance per test so that no stored name or parameter leaks between them. Text
// answers go into a guarded buffer, which is then checked against the expected text and its limit.
// The entry tests at the end call the exported routine itself and cover refusal, independent
// instances and reopening.
TEST(EffectRecord, FieldsAsConstructed) {
    auto plugin = openPellucine();
    const AEffect& record = plugin->record();
    EXPECT_EQ(record.magic, kEffectMagic);
    EXPECT_EQ(record.numPrograms, 0);
    EXPECT_EQ(record.numParams, 2);
    EXPECT_EQ(record.numInputs, 2);
    EXPECT_EQ(record.numOutputs, 2);
    // In VST 2.4 these bits mean replacing processing, program chunks and double replacing
    // processing. Bit 0, which would announce an editor, must stay clear.
    EXPECT_EQ(record.flags, (1 << 4) | (1 << 5) | (1 << 12));
    EXPECT_EQ(record.initialDelay, 0);
    EXPECT_EQ(record.version, 1);
    EXPECT_NE(record.object, nullptr);
    EXPECT_NE(record.dispatcher, nullptr);
    EXPECT_NE(record.setParameter, nullptr);
    EXPECT_NE(record.getParameter, nullptr);
    EXPECT_NE(record.processReplacing, nullptr);
    EXPECT_NE(record.processDoubleReplacing, nullptr);
}

TEST(EffectRecord, UniqueIdPacksPlcnWithPFirst) {
    auto plugin = openPellucine();
    // The bytes 70 6C 63 6E are the ASCII letters p, l, c, n from the highest byte down. Hosts use
    // this number to find the effect again in saved projects, so it must not change.
    EXPECT_EQ(static_cast<std::uint32_t>(plugin->uniqueId()), 0x706C636Eu);
}

TEST(EffectRecord, BothExportsAreOneRoutine) {
    auto library = VstLibrary::load(kPellucineBinary);
    ASSERT_NE(library->exported("VSTPluginMain"), nullptr);
    // Hosts may look up either name, so both must give the same address.
    EXPECT_EQ(library->exported("VSTPluginMain"), library->exported("main"));
}

TEST(Identity, Answers) {
    auto plugin = openPellucine();
    EXPECT_EQ(plugin->effectName(), "Pellucine");
    EXPECT_EQ(plugin->vendorString(), "marrowlark");
    EXPECT_EQ(plugin->productString(), "marrowlark Pellucine");
    EXPECT_EQ(plugin->vendorVersion(), 1000);
    // Category 1 is the VST value for a plain effect.
    EXPECT_EQ(plugin->category(), 1);
    EXPECT_EQ(plugin->vstVersion(), 2400);
    EXPECT_EQ(plugin->dispatch(effGetTailSize), 0);
}

// One text request with the characters allowed and the dispatcher's return value. The identity
// requests answer 1, while the program and parameter texts answer 0 although they do write text.
struct TextRequest {
    const char* name;
    VstInt32 opcode;
    const char* text;
    std::size_t limit;
    VstIntPtr answer;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const TextRequest& request, std::ostream* out) { *out << request.name; }

class TextRequests : public ::testing::TestWithParam<TextRequest> {};

TEST_P(TextRequests, CopyWithLimitAndWriteNothingBeyond) {
    const TextRequest& request = GetParam();
    auto plugin = openPellucine();
    GuardedText buffer;
    EXPECT_EQ(plugin->dispatch(request.opcode, 0, 0, buffer.data()), request.answer);
    EXPECT_TRUE(buffer.holdsCopy(request.text, request.limit));
}

// The requests are sent with index 0, so the parameter rows concern Dust. The last argument names
// each case from its name field, which must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Effect, TextRequests,
    ::testing::Values(TextRequest{"EffectName", effGetEffectName, "Pellucine", 32, 1},
                      TextRequest{"VendorString", effGetVendorString, "marrowlark", 64, 1},
                      TextRequest{"ProductString", effGetProductString, "marrowlark Pellucine", 64, 1},
                      TextRequest{"ProgramName", effGetProgramName, "Default", 24, 0},
                      TextRequest{"DustName", effGetParamName, "Dust", 8, 0},
                      TextRequest{"DustLabel", effGetParamLabel, "", 8, 0},
                      TextRequest{"DustDisplay", effGetParamDisplay, "0.000000", 8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct Capability {
    const char* text;
    VstIntPtr answer;
};

// Matching is by the whole string and case: a prefix, a trailing space or an extra letter is
// refused. An unknown capability gets -1, a definite no in VST, and not 0, which means don't know.
TEST(Capabilities, ExactMembersOnly) {
    auto plugin = openPellucine();
    const Capability table[] = {
        {"plugAsChannelInsert", 1}, {"plugAsSend", 1},  {"x2in2out", 1},
        {"2in2out", -1},            {"plugassend", -1}, {"plugAs", -1},
        {"plugAsSend ", -1},        {"", -1},           {"receiveVstMidiEvent", -1},
        {"bypass", -1},             {"x2in2outx", -1},  {"PlugAsChannelInsert", -1},
    };
    for (const Capability& capability : table)
        EXPECT_EQ(plugin->canDo(capability.text), capability.answer) << '"' << capability.text << '"';
}

// The second row has 30 characters and is cut after x, the 24th; the third has exactly 24 and is
// kept whole.
TEST(ProgramName, StoresAtMost24Characters) {
    const struct {
        const char* given;
        const char* kept;
    } table[] = {
        {"Warm room", "Warm room"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"exactly twenty-four char", "exactly twenty-four char"},
        {"", ""},
    };
    for (const auto& row : table) {
        // A new effect starts with the name Default, so the empty row shows that an empty name
        // really replaces it.
        auto plugin = openPellucine();
        // The dispatcher takes a non-const pointer, so the name is copied from the literal into a
        // writable array.
        char given[64];
        std::strcpy(given, row.given);
        EXPECT_EQ(plugin->dispatch(effSetProgramName, 0, 0, given), 0);
        GuardedText buffer;
        plugin->dispatch(effGetProgramName, 0, 0, buffer.data());
        EXPECT_TRUE(buffer.holdsCopy(row.kept, 24)) << row.given;
    }
}

// With numPrograms at 0, selecting program 3 must leave the current program at 0, and asking for a
// name by index answers 0.
TEST(Programs, NoProgramsToSelect) {
    auto plugin = openPellucine();
    plugin->dispatch(effSetProgram, 0, 3);
    EXPECT_EQ(plugin->dispatch(effGetProgram), 0);
    GuardedText buffer;
    EXPECT_EQ(plugin->dispatch(effGetProgramNameIndexed, 0, 0, buffer.data()), 0);
}

TEST(BaseDefaults, AnsweredAsAnEffectWithoutEditor) {
    auto plugin = openPellucine();
    void* rect = nullptr;
    EXPECT_EQ(plugin->dispatch(effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(plugin->dispatch(effEditOpen), 0);
    EXPECT_EQ(plugin->dispatch(effCanBeAutomated, 0), 1);
    EXPECT_EQ(plugin->dispatch(effCanBeAutomated, 1), 1);
    char text[] = "0.5";
    // Text entry is declined even for a valid number. The check at the end that parameter 0 is
    // still 0.0 also shows that 0.5 was not applied.
    EXPECT_EQ(plugin->dispatch(effString2Parameter, 0, 0, text), 0);
    EXPECT_EQ(plugin->dispatch(effGetParameterProperties, 0), 0);
    // Set-up and activation change nothing the host can see.
    plugin->setSampleRate(96000.0f);
    plugin->setBlockSize(64);
    plugin->resume();
    plugin->suspend();
    EXPECT_EQ(plugin->parameter(0), 0.0f);
    EXPECT_EQ(plugin->parameter(1), 1.0f);
}

// A host that does not answer the version request.
VstIntPtr VSTCALLBACK silentHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) {
    return 0;
}

// After reseeding, the next rand() must equal the recorded first draw. Had the entry built an
// effect before refusing, its seeds would have used up draws and the values would differ. Both
// exported names are tried.
TEST(Entry, SilentHostGetsNothingAndNoSeedIsDrawn) {
    auto library = VstLibrary::load(kPellucineBinary);
    for (const char* name : {"VSTPluginMain", "main"}) {
        std::srand(20240611);
        const int firstDraw = std::rand();
        std::srand(20240611);
        EXPECT_EQ(library->exported(name)(silentHost), nullptr) << name;
        EXPECT_EQ(std::rand(), firstDraw) << name;
    }
}

TEST(Entry, EveryCallMakesAnIndependentEffect) {
    auto first = openPellucine();
    auto second = openPellucine();
    EXPECT_NE(&first->record(), &second->record());
    // The second effect must still show its default of 0.0, which it would not if parameters were
    // shared between instances.
    first->setParameter(0, 0.25f);
    EXPECT_EQ(second->parameter(0), 0.0f);
}

TEST(Entry, CloseThenReopen) {
    // Loaded once for all rounds, so anything the effect kept in static memory would outlive the
    // close and show up in the reopened instance.
    auto library = VstLibrary::load(kPellucineBinary);
    for (int round = 0; round < 3; ++round) {
        auto plugin = VstPlugin::open(library);
        plugin->setParameter(0, 0.5f);
        char name[] = "changed";
        plugin->dispatch(effSetProgramName, 0, 0, name);
        plugin.reset();  // effClose: the effect deletes itself
        auto reopened = VstPlugin::open(library);
        EXPECT_EQ(reopened->parameter(0), 0.0f);  // a fresh object
        GuardedText buffer;
        reopened->dispatch(effGetProgramName, 0, 0, buffer.data());
        EXPECT_TRUE(buffer.holdsCopy("Default", 24));
    }
}

}  // namespace
}  // namespace pellucine::testing
