// What a host reads of the bundle through lilv: identity, version, features
// and the ports, which must agree with the parameters every shell shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "lv2_bundle.h"
#include "shell/parameters.h"

namespace pellucine::testing {
namespace {

using host::Lv2Port;
constexpr const char* kCore = "http://lv2plug.in/ns/lv2core#";

// The literals pin the published values, and the identity constants tie the bundle to the code. A
// version change has to update the literals here as well.
TEST(Lv2Metadata, IdentityClassAndVersion) {
    const auto plugin = openBundle();
    EXPECT_EQ(plugin->uri(), "urn:marrowlark:pellucine");
    EXPECT_EQ(plugin->name(), "Pellucine");
    EXPECT_EQ(plugin->classUri(), std::string(kCore) + "FilterPlugin");
    EXPECT_EQ(plugin->maintainer(), "marrowlark");
    // An even minor version: a release.
    EXPECT_EQ(plugin->minorVersion(), 2);
    EXPECT_EQ(plugin->microVersion(), 0);
    EXPECT_EQ(plugin->minorVersion(), identity::kLv2MinorVersion);
    EXPECT_EQ(plugin->microVersion(), identity::kLv2MicroVersion);
    // Comparing as paths goes element by element, so a doubled separator makes no difference.
    EXPECT_EQ(std::filesystem::path(plugin->libraryPath()),
              std::filesystem::path(PELLUCINE_LV2_BUNDLE) / "Pellucine.so");
}

// Hard real-time capable, and nothing a host must provide; in-place
// processing works, so inPlaceBroken is not claimed either.
TEST(Lv2Metadata, FeaturesOnlyHardRealTimeOptional) {
    const auto plugin = openBundle();
    EXPECT_TRUE(plugin->requiredFeatures().empty());
    // The whole list is compared, so one more optional feature in the description fails this test.
    EXPECT_EQ(plugin->optionalFeatures(), std::vector<std::string>{std::string(kCore) + "hardRTCapable"});
}

// A port's position in this table is its index and must match Lv2PortIndex, which other tests use
// to address ports.
TEST(Lv2Metadata, PortsInOrder) {
    const struct {
        const char* symbol;
        const char* name;
        Lv2Port::Type type;
        bool input;
    } expected[] = {
        {"in_left", "In Left", Lv2Port::Type::Audio, true},
        {"in_right", "In Right", Lv2Port::Type::Audio, true},
        {"out_left", "Out Left", Lv2Port::Type::Audio, false},
        {"out_right", "Out Right", Lv2Port::Type::Audio, false},
        {"dust", "Dust", Lv2Port::Type::Control, true},
        {"dry_wet", "Dry/Wet", Lv2Port::Type::Control, true},
    };
    const auto plugin = openBundle();
    // Fatal on a mismatch, because the loop indexes ports() up to the size of the table.
    ASSERT_EQ(plugin->ports().size(), std::size(expected));
    for (std::uint32_t i = 0; i < std::size(expected); ++i) {
        const Lv2Port& port = plugin->ports()[i];
        EXPECT_EQ(port.index, i);
        EXPECT_EQ(port.symbol, expected[i].symbol);
        EXPECT_EQ(port.name, expected[i].name);
        EXPECT_EQ(port.type, expected[i].type) << port.symbol;
        EXPECT_EQ(port.input, expected[i].input) << port.symbol;
        // Compares addresses: findPort must return the very element that ports() holds, not an
        // equal copy.
        EXPECT_EQ(plugin->findPort(expected[i].symbol), &port);
    }
    // An unknown symbol yields a null pointer, not an exception.
    EXPECT_EQ(plugin->findPort("bypass"), nullptr);
}

// The control ports are the shared parameter table: names, ranges, defaults.
TEST(Lv2Metadata, ControlPortsAreTheSharedParameters) {
    const auto plugin = openBundle();
    for (const auto& [id, name, minimum, maximum, defaultValue] : shell::kParameters) {
        // The parameter's id is its offset from the first control port: kDust is 4, so id 0 is
        // port 4 and id 1 is port 5. Reordering the ids or the control ports breaks this mapping.
        const Lv2Port& port = plugin->ports()[kDust + std::uint32_t(id)];
        EXPECT_EQ(port.name, name);
        // Exact comparison, with no tolerance: the bundle's numbers must read back as the same
        // values the table holds.
        EXPECT_EQ(port.minimum, minimum) << name;
        EXPECT_EQ(port.maximum, maximum) << name;
        EXPECT_EQ(port.defaultValue, defaultValue) << name;
    }
    // Audio ports, indexes 0 to 3, carry NaN as their default. It takes isnan to see this, since
    // NaN compares unequal even to itself.
    for (std::uint32_t audio = kInLeft; audio <= kOutRight; ++audio)
        EXPECT_TRUE(std::isnan(plugin->ports()[audio].defaultValue));
}

// FAIL is reached only if open returns normally. An exception of another type isn't caught here,
// and gtest reports it as a failure.
TEST(Lv2Metadata, UnknownUriIsNotFound) {
    try {
        host::Lv2Plugin::open("urn:marrowlark:no-such-plugin", PELLUCINE_LV2_BUNDLE);
        FAIL() << "opened a plug-in that does not exist";
    } catch (const host::Lv2LoadError& error) {
        EXPECT_EQ(error.kind(), host::Lv2LoadError::Kind::NotFound);
    }
}

}  // namespace
}  // namespace pellucine::testing
