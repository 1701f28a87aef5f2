// The controller: the parameters as the host lists, shows and automates them.
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "vst3_binary.h"

namespace pellucine::testing {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(Vst3Controller, ParameterInfo) {
    auto plugin = openVst3();
    ASSERT_EQ(plugin->parameterCount(), 2);
    const struct {
        const char* title;
        double defaultValue;
    } expected[] = {{"Dust", 0.0}, {"Dry/Wet", 1.0}};
    // Here the parameter id equals the index, which is why later tests pass 0 and 1 straight to
    // calls that take an id.
    for (std::int32_t index = 0; index < 2; ++index) {
        const v3_param_info info = plugin->parameterInfo(index);
        EXPECT_EQ(info.param_id, v3_param_id(index));
        EXPECT_EQ(host::fromUtf16(info.title, 128), expected[index].title);
        EXPECT_EQ(host::fromUtf16(info.short_title, 128), expected[index].title);
        EXPECT_EQ(host::fromUtf16(info.units, 128), "");
        EXPECT_EQ(info.step_count, 0);
        EXPECT_EQ(bitsOf(info.default_normalised_value), bitsOf(expected[index].defaultValue));
        EXPECT_EQ(info.unit_id, 0);
        // Compared for equality, not masked, so any further flag on a parameter fails here.
        EXPECT_EQ(info.flags, V3_PARAM_CAN_AUTOMATE);
        // A new controller must already stand at the defaults it reports, before any state or
        // value is given to it.
        EXPECT_EQ(bitsOf(plugin->normalized(index)), bitsOf(expected[index].defaultValue));
    }
    // The host wrapper turns a refused index into an exception. The null info pointer below needs
    // the raw interface, as the wrapper supplies its own struct.
    for (std::int32_t index : {2, -1}) EXPECT_THROW(plugin->parameterInfo(index), host::Vst3Error);
    v3_edit_controller** controller = plugin->controller();
    EXPECT_EQ(v3_cpp_obj(controller)->get_parameter_info(controller, 0, nullptr), kInvalidArg);
    // A null view tells the host that there is no editor.
    EXPECT_EQ(v3_cpp_obj(controller)->create_view(controller, "editor"), nullptr);
}

// The same text a VST 2.4 host shows for the same value.
TEST(Vst3Controller, DisplayIsTheVst2Text) {
    auto vst3 = openVst3();
    auto vst2 = host::VstPlugin::open(kVstBinary);
    for (float value : {0.0f, 0.5f, 0.7f, 1.0f, 0.25f, 1e-7f, 0.999999f, -0.0f}) {
        vst2->setParameter(0, value);
        EXPECT_EQ(vst3->displayText(0, value), vst2->parameterDisplay(0)) << value;
        // Compared with VST 2.4 parameter 0 on purpose: only that one was given the value, and
        // both parameters share one text format.
        EXPECT_EQ(vst3->displayText(1, value), vst2->parameterDisplay(0)) << value;
    }
    EXPECT_EQ(vst3->displayText(0, 0.7f), "0.699999");
    EXPECT_EQ(vst3->displayText(1, 1.5), "1.000000");  // no value outside 0..1 is shown
    EXPECT_EQ(vst3->displayText(1, -2.0), "0.000000");
    // An unknown id gives no text at all, which differs from an empty text.
    EXPECT_EQ(vst3->displayText(2, 0.5), std::nullopt);
}

// A typed number sets the smallest float at or above it, clamped into the
// range: the value whose display is the text typed, as in the CLAP plug-in.
TEST(Vst3Controller, TypedValueIsTheValueOfThatDisplay) {
    // Rounding up matters because displays are cut: a float just below the typed number would show
    // one digit lower. 0.1f already lies above 0.1 and is kept, while 0.7f lies below 0.7 and
    // gives way to the next float. For the same reason 1e-50 becomes the smallest denormal instead
    // of zero. Blanks around the number and a plus sign are accepted; trailing words, "nan" and an
    // empty text are refused.
    auto plugin = openVst3();
    const struct {
        const char* text;
        std::optional<float> value;
    } table[] = {
        {"0.25", 0.25f},  {" 1e-1 ", 0.1f},  {"+0.5", 0.5f},   {"1.5", 1.0f},  {"-3", 0.0f},
        {"1", 1.0f},      {"abc", std::nullopt},    {"", std::nullopt},
        {"0.5 dB", std::nullopt},                   {"nan", std::nullopt},
        {"0.010101", std::bit_cast<float>(0x3C257EABu)},  // the nearest float shows 0.010100
        {"0.7", std::nextafter(0.7f, 1.0f)},               // 0.7f shows 0.699999
        {"1e40", 1.0f},   {"1e-50", std::numeric_limits<float>::denorm_min()},
    };
    for (const auto& row : table) {
        const auto value = plugin->valueForText(1, row.text);
        // Both sides must agree on whether there is a value before either is read; the refused
        // rows end here.
        ASSERT_EQ(value.has_value(), row.value.has_value()) << row.text;
        if (value) {
            // The result is a double that holds exactly a float, so the expected float is widened
            // before the bits are compared.
            EXPECT_EQ(bitsOf(*value), bitsOf(double(*row.value))) << row.text;
        }
    }
    EXPECT_EQ(plugin->valueForText(2, "0.5"), std::nullopt);
    // A text of 200 digits is refused, not clamped to 1.0 as 1e40 is.
    EXPECT_EQ(plugin->valueForText(0, std::string(200, '1')), std::nullopt);
}

// What the host shows, typed back, shows the same: for every display of a
// value in the range.
TEST(Vst3Controller, EveryDisplayTypedBackShowsTheSame) {
    // Covers all 1000001 six-digit texts from 0.000000 to 1.000000. Building them from an integer
    // keeps float rounding out of the expected text: 10101 gives "0.010101". The assertions inside
    // the loop end the test at the first mismatch instead of reporting up to a million.
    auto plugin = openVst3();
    char typed[16];
    for (int micro = 0; micro <= 1000000; ++micro) {
        std::snprintf(typed, sizeof typed, "%d.%06d", micro / 1000000, micro % 1000000);
        const auto value = plugin->valueForText(0, typed);
        ASSERT_TRUE(value.has_value()) << typed;
        ASSERT_EQ(plugin->displayText(0, *value), typed);
    }
}

// Values are clamped and then held with float precision, so 0.7 reads back as double(0.7f), about
// 0.69999999. A NaN is refused and the earlier value stays.
TEST(Vst3Controller, ValuesStayInRange) {
    auto plugin = openVst3();
    const struct {
        double set;
        v3_result result;
        double reads;
    } table[] = {
        {0.25, kOk, 0.25},           {1.5, kOk, 1.0},  {-0.5, kOk, 0.0},
        {0.7, kOk, double(0.7f)},    {1e300, kOk, 1.0}, {kNan, kInvalidArg, 1.0},
    };
    for (const auto& row : table) {
        // Puts a known value in place before each row; the NaN row reads 1.0 because this one was
        // kept.
        plugin->setNormalized(0, 1.0);
        EXPECT_EQ(plugin->setNormalized(0, row.set), row.result) << row.set;
        EXPECT_EQ(bitsOf(plugin->normalized(0)), bitsOf(row.reads)) << row.set;
    }
    EXPECT_EQ(plugin->setNormalized(2, 0.5), kInvalidArg);
    // A read has no result code to report an unknown id with, so it gives 0.0.
    EXPECT_EQ(plugin->normalized(2), 0.0);
    v3_edit_controller** controller = plugin->controller();
    // Plain and normalized values are the same 0..1 scale, so both conversions hand the number
    // back.
    EXPECT_EQ(v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, 1, 0.375), 0.375);
    EXPECT_EQ(v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, 1, 0.375), 0.375);
}

// The controller takes the component's 8 bytes by the component's rules.
TEST(Vst3Controller, ComponentStateSetsTheValues) {
    // One controller serves all rows, so their order matters: a row that keeps a value expects
    // what the row before it left. The NaN row still takes its 0.75 for Dry/Wet, and the two short
    // streams, of 7 and 0 bytes, then leave 0.0 and 0.75 in place.
    auto plugin = openVst3();
    v3_edit_controller** controller = plugin->controller();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<std::uint8_t> bytes;
        v3_result result;
        double dust, dryWet;
    } table[] = {
        {stateOf(0.25f, 0.5f), kOk, 0.25, 0.5},
        {stateOf(-0.25f, 2.0f), kOk, 0.0, 1.0},
        {stateOf(nan, 0.75f), kOk, 0.0, 0.75},  // the NaN keeps Dust as it was
        {std::vector<std::uint8_t>(7), kFalse, 0.0, 0.75},
        {{}, kFalse, 0.0, 0.75},
    };
    for (const auto& row : table) {
        // A new stream for each row, so reading starts at its first byte.
        host::Vst3MemoryStream stream(row.bytes);
        EXPECT_EQ(v3_cpp_obj(controller)->set_component_state(controller, stream.stream()),
                  row.result);
        EXPECT_EQ(plugin->normalized(0), row.dust);
        EXPECT_EQ(plugin->normalized(1), row.dryWet);
    }
    // A missing stream is an invalid argument, whereas one that is too short gives kFalse.
    EXPECT_EQ(v3_cpp_obj(controller)->set_component_state(controller, nullptr), kInvalidArg);
}

}  // namespace
}  // namespace pellucine::testing
