// What a host sees of the plug-in before it processes: the entry, the
// factory, the descriptor and every extension.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clap_binary.h"
#include "tests/support/bits.h"

namespace pellucine::testing {
namespace {

// Asks the raw entry and factory without creating a plug-in. Both references lead into the loaded
// binary, so `library` has to stay in scope until the last check.
TEST(Entry, OneFactoryWithOnePlugin) {
    const auto library = host::ClapLibrary::load(kClapBinary);
    const clap_plugin_entry_t& entry = library->entry();
    EXPECT_EQ(entry.clap_version.major, CLAP_VERSION_MAJOR);
    EXPECT_EQ(entry.clap_version.minor, CLAP_VERSION_MINOR);
    EXPECT_EQ(entry.get_factory("clap.no-such-factory"), nullptr);
    EXPECT_EQ(entry.get_factory(nullptr), nullptr);

    const clap_plugin_factory_t& factory = library->factory();
    EXPECT_EQ(factory.get_plugin_count(&factory), 1u);
    // The count is 1, so index 0 is the last valid one and index 1 is the first that has to give
    // null.
    EXPECT_EQ(factory.get_plugin_descriptor(&factory, 1), nullptr);
    EXPECT_NE(factory.get_plugin_descriptor(&factory, 0), nullptr);
}

TEST(Entry, Descriptor) {
    const auto library = host::ClapLibrary::load(kClapBinary);
    const auto descriptors = library->descriptors();
    // Has to be fatal: the next line dereferences element 0, which an empty list does not have.
    ASSERT_EQ(descriptors.size(), 1u);
    const clap_plugin_descriptor_t& d = *descriptors[0];
    EXPECT_TRUE(clap_version_is_compatible(d.clap_version));
    EXPECT_STREQ(d.id, "marrowlark.pellucine");
    EXPECT_STREQ(d.name, "Pellucine");
    EXPECT_STREQ(d.vendor, "marrowlark");
    EXPECT_STREQ(d.version, "1.0.0");
    ASSERT_NE(d.description, nullptr);
    EXPECT_GT(std::strlen(d.description), 0u);
    EXPECT_EQ(std::strchr(d.description, '\n'), nullptr);
    // The three links may be empty strings but not null, so a host can read them without a check
    // of its own.
    for (const char* text : {d.url, d.manual_url, d.support_url}) EXPECT_NE(text, nullptr);
    std::vector<std::string> features;
    // The feature list carries no count and ends with a null pointer. The comparison that follows
    // also fixes the order, so swapping "filter" and "stereo" would fail.
    for (const char* const* feature = d.features; *feature; ++feature) features.emplace_back(*feature);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "filter", "stereo"}));
}

// The factory refuses what it cannot serve; nothing crashes.
TEST(Entry, CreateRefusesUnknownIdsAndMissingHosts) {
    const auto library = host::ClapLibrary::load(kClapBinary);
    const clap_plugin_factory_t& factory = library->factory();
    auto valid = openClap();  // only for its host record
    // Points into `valid`, so that instance has to outlive the create calls that are given this
    // pointer.
    const clap_host_t* host = &valid->host();
    EXPECT_EQ(factory.create_plugin(&factory, host, "marrowlark.other"), nullptr);
    // The real id with one more character: a comparison that stopped at the end of the real id
    // would accept it.
    EXPECT_EQ(factory.create_plugin(&factory, host, "marrowlark.pellucine2"), nullptr);
    EXPECT_EQ(factory.create_plugin(&factory, host, ""), nullptr);
    EXPECT_EQ(factory.create_plugin(&factory, host, nullptr), nullptr);
    EXPECT_EQ(factory.create_plugin(&factory, nullptr, "marrowlark.pellucine"), nullptr);
    // A copy of a working host record with the version alone changed, so a refusal here comes from
    // the version. CLAP treats major version 0 as development and incompatible, whatever the minor
    // number.
    clap_host_t development = *host;
    development.clap_version = {0, 26, 0};
    EXPECT_EQ(factory.create_plugin(&factory, &development, "marrowlark.pellucine"), nullptr);
    EXPECT_THROW(host::ClapPlugin::open(library, "marrowlark.other"), host::ClapLoadError);
}

TEST(Extensions, OfferedAndUnknown) {
    auto plugin = openClap();
    for (const char* id : {"clap.audio-ports", "clap.params", "clap.state", "clap.latency", "clap.tail"})
        EXPECT_NE(plugin->extension(id), nullptr) << id;
    // Two of these are near misses: "clap.param" is "clap.params" cut short, and
    // "clap.audio-ports-config" extends "clap.audio-ports". An id has to match over its full
    // length.
    for (const char* id : {"clap.note-ports", "clap.gui", "clap.audio-ports-config", "", "clap.param"})
        EXPECT_EQ(plugin->extension(id), nullptr) << id;
    EXPECT_EQ(plugin->extension(nullptr), nullptr);
}

TEST(Extensions, OneStereoPortEachWay) {
    auto plugin = openClap();
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        EXPECT_EQ(plugin->audioPortCount(input), 1u);
        const auto port = plugin->audioPort(0, input);
        // An empty result ends the test here, before the checks below dereference it.
        ASSERT_TRUE(port);
        EXPECT_EQ(port->id, 0u);
        EXPECT_STREQ(port->name, "main");
        EXPECT_EQ(port->channel_count, 2u);
        EXPECT_STREQ(port->port_type, CLAP_PORT_STEREO);
        // Compared for equality, so an extra flag fails as much as a lacking one. The last flag
        // means that a host may send 32-bit or 64-bit samples, but has to use the same size on
        // both ports.
        EXPECT_EQ(port->flags, CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                                   CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE);
        // Names the port of the opposite direction that may share its buffer. Both ports have id
        // 0, so each names the other and a host may process in place.
        EXPECT_EQ(port->in_place_pair, 0u);
        EXPECT_FALSE(plugin->audioPort(1, input));
        // Index 0 is valid here, so it is the null result pointer that has to be refused.
        EXPECT_FALSE(plugin->audioPorts()->get(&plugin->plugin(), 0, input, nullptr));
    }
}

// Asked of an instance that was never activated. Latency 0 tells the host that there is no delay
// to compensate, tail 0 that no sound goes on after the input ends.
TEST(Extensions, NoLatencyAndNoTail) {
    auto plugin = openClap();
    EXPECT_EQ(plugin->latency()->get(&plugin->plugin()), 0u);
    EXPECT_EQ(plugin->tail()->get(&plugin->plugin()), 0u);
}

TEST(Parameters, Table) {
    auto plugin = openClap();
    ASSERT_EQ(plugin->parameterCount(), 2u);
    // Rows are in index order, and each id equals its index. Hosts store automation by id, so
    // changing an id here would detach what a saved project holds.
    const struct {
        clap_id id;
        const char* name;
        double defaultValue;
    } table[] = {{0, "Dust", 0.0}, {1, "Dry/Wet", 1.0}};
    for (std::uint32_t index = 0; index < 2; ++index) {
        const auto info = plugin->parameterInfo(index);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->id, table[index].id);
        EXPECT_STREQ(info->name, table[index].name);
        EXPECT_STREQ(info->module, "");
        EXPECT_EQ(info->flags, CLAP_PARAM_IS_AUTOMATABLE);
        EXPECT_EQ(info->min_value, 0.0);
        EXPECT_EQ(info->max_value, 1.0);
        EXPECT_EQ(info->default_value, table[index].defaultValue);
        // No change has been sent yet, so the current value of a new instance has to equal the
        // default it reports.
        EXPECT_EQ(plugin->parameterValue(table[index].id), table[index].defaultValue);
    }
    EXPECT_FALSE(plugin->parameterInfo(2));
    EXPECT_FALSE(plugin->params()->get_info(&plugin->plugin(), 0, nullptr));
}

TEST(Parameters, UnknownIdsAreRefused) {
    auto plugin = openClap();
    const clap_plugin_params_t& params = *plugin->params();
    for (clap_id id : {2u, 3u, CLAP_INVALID_ID}) {
        // A marker value: if it is still 0.5 after the refused `get_value`, the call left the
        // caller's variable alone.
        double value = 0.5;
        EXPECT_FALSE(params.get_value(&plugin->plugin(), id, &value));
        EXPECT_EQ(value, 0.5);
        char text[16] = "untouched";
        EXPECT_FALSE(params.value_to_text(&plugin->plugin(), id, 0.5, text, sizeof text));
        EXPECT_STREQ(text, "untouched");
        EXPECT_FALSE(params.text_to_value(&plugin->plugin(), id, "0.5", &value));
        EXPECT_EQ(value, 0.5);
    }
    // Id 0 exists, so these three refusals come from the null pointers and not from the id.
    EXPECT_FALSE(params.get_value(&plugin->plugin(), 0, nullptr));
    EXPECT_FALSE(params.value_to_text(&plugin->plugin(), 0, 0.5, nullptr, 16));
    EXPECT_FALSE(params.text_to_value(&plugin->plugin(), 0, nullptr, nullptr));
    // A change for an unknown id changes nothing.
    const clap_event_param_value_t changes[] = {host::parameterChange(0, 2, 0.5),
                                                host::parameterChange(0, CLAP_INVALID_ID, 0.5)};
    // The plug-in is not active, so the changes go in by a flush instead of a process block. Both
    // parameters then still have their defaults, 0.0 and 1.0.
    plugin->flush(changes);
    EXPECT_EQ(plugin->parameterValue(0), 0.0);
    EXPECT_EQ(plugin->parameterValue(1), 1.0);
}

// The display text of the VST 2.4 effect, for the value the host asks about.
TEST(Parameters, ValueToTextIsTheVstDisplay) {
    auto plugin = openClap();
    const struct {
        double value;
        const char* text;
    } table[] = {{0.0, "0.000000"}, {0.5, "0.500000"}, {0.7, "0.699999"},
                 {1.0, "1.000000"}, {1.5, "1.500000"}, {0.25, "0.250000"}};
    // The text is cut after six decimals, not rounded: 0.7 as a float is about 0.69999999 and
    // shows 0.699999. The value is not clamped either, so 1.5 shows as it is.
    for (clap_id id : {0u, 1u})
        for (const auto& row : table) EXPECT_EQ(plugin->valueToText(id, row.value), row.text) << row.value;
    // A small buffer gets what fits, always terminated.
    EXPECT_EQ(plugin->valueToText(0, 0.7, 4), "0.6");
    EXPECT_EQ(plugin->valueToText(0, 0.7, 1), "");
    // A size of 0 leaves no room even for the terminator. The call has to fail and write nothing,
    // whereas size 1 gives an empty string.
    char untouched[4] = "abc";
    EXPECT_FALSE(plugin->params()->value_to_text(&plugin->plugin(), 0, 0.7, untouched, 0));
    EXPECT_STREQ(untouched, "abc");
}

// A typed number sets the smallest float at or above it, clamped into the
// range: the value whose display is the text typed.
TEST(Parameters, TextToValueIsTheValueOfThatDisplay) {
    auto plugin = openClap();
    const struct {
        const char* text;
        std::uint32_t pattern;  // of the float32 value
    } accepted[] = {
        {"0.010101", 0x3C257EAB},  // the nearest float shows 0.010100
        {"0.7", 0x3F333334},       // the nearest float shows 0.699999
        {"0.699999", 0x3F333323},  {"0.000001", 0x358637BE}, {"0.999999", 0x3F7FFFF0},
        {"0.25", 0x3E800000},      {" 0.5 ", 0x3F000000},    {"+0.75", 0x3F400000},
        {"1e-1", 0x3DCCCCCD},      {"1", 0x3F800000},        {"2", 0x3F800000},
        {"1e40", 0x3F800000},      {"-3", 0x00000000},       {"1e-50", 0x00000001},
    };
    for (clap_id id : {0u, 1u})
        for (const auto& row : accepted) {
            const auto value = plugin->textToValue(id, row.text);
            ASSERT_TRUE(value.has_value()) << row.text;
            // Compares bit patterns because == takes -0.0 for 0.0. "-3" has to clamp to positive
            // zero, and "1e-50" has to give the smallest float above zero, pattern 1, instead of
            // vanishing.
            EXPECT_EQ(bitsOf(*value), bitsOf(double(std::bit_cast<float>(row.pattern)))) << row.text;
        }
    // The whole text has to be a number: "0.5x" and "0.5 dB" start with one but are refused for
    // what follows it.
    for (const char* text : {"", "abc", "0.5x", "nan", "0,5", "0.5 dB"})
        EXPECT_FALSE(plugin->textToValue(0, text)) << text;
}

// What the host shows, typed back, shows the same: for every display of a
// value in the range.
TEST(Parameters, EveryDisplayTypedBackShowsTheSame) {
    auto plugin = openClap();
    char typed[16];
    // Counts in millionths, the last digit of the display, which gives 1000001 texts from 0.000000
    // to 1.000000. An integer counter keeps them exact, where adding 0.000001 repeatedly would
    // drift.
    for (int micro = 0; micro <= 1000000; ++micro) {
        // Quotient and remainder give the two halves of the text: 10101 becomes "0.010101" and
        // 1000000 becomes "1.000000".
        std::snprintf(typed, sizeof typed, "%d.%06d", micro / 1000000, micro % 1000000);
        const auto value = plugin->textToValue(1, typed);
        // Fatal checks stop at the first mismatch, which spares the log up to a million failures.
        ASSERT_TRUE(value.has_value()) << typed;
        ASSERT_EQ(plugin->valueToText(1, *value), typed);
    }
}

// Walks one instance through the states in the order CLAP demands: activate, start, stop,
// deactivate. The calls on `raw` are the ones made out of order, plus the callback at the end.
TEST(Lifecycle, ActivationAndProcessingStates) {
    auto plugin = openClap();
    const clap_plugin_t& raw = plugin->plugin();
    EXPECT_FALSE(raw.start_processing(&raw));  // not active
    EXPECT_TRUE(plugin->activate(44100.0, 1, 512));
    EXPECT_FALSE(raw.activate(&raw, 44100.0, 1, 512));  // already active
    EXPECT_TRUE(plugin->startProcessing());
    plugin->stopProcessing();
    plugin->deactivate();
    // Activation has to work again after a deactivation, here with another sample rate and a block
    // size fixed at 32 frames.
    EXPECT_TRUE(plugin->activate(96000.0, 32, 32));
    // There is no result to check; the call only has to return, although the test asked for no
    // callback.
    raw.on_main_thread(&raw);
}

}  // namespace
}  // namespace pellucine::testing
