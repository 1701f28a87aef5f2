// What hosts, linters and plug-in managers read of the bundle beyond its
// ports: the stereo groups and each audio port's place in them, the licence,
// the maintainer's address, a comment on every port and the controls' unit.
// Read through lilv from the bundle alone, as a host would read it.
#include <gtest/gtest.h>

#include <lilv/lilv.h>

#include <string>
#include <vector>

#include "lv2_bundle.h"

namespace pellucine::testing {
namespace {

constexpr const char* kCore = "http://lv2plug.in/ns/lv2core#";
constexpr const char* kGroups = "http://lv2plug.in/ns/ext/port-groups#";
constexpr const char* kUnits = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* kDoap = "http://usefulinc.com/ns/doap#";
constexpr const char* kComment = "http://www.w3.org/2000/01/rdf-schema#comment";
constexpr const char* kType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";

class Lv2Description : public ::testing::Test {
protected:
    void SetUp() override {
        world = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, PELLUCINE_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri(identity::kLv2Uri));
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override {
        for (LilvNode* node : nodes) lilv_node_free(node);
        lilv_world_free(world);
    }

    // A URI node, freed with the fixture.
    const LilvNode* uri(const std::string& text) {
        return nodes.emplace_back(lilv_new_uri(world, text.c_str()));
    }
    const LilvPort* port(std::uint32_t index) const { return lilv_plugin_get_port_by_index(plugin, index); }

    // Every value of the plug-in's property, or of a port's, as text.
    static std::vector<std::string> texts(LilvNodes* values) {
        std::vector<std::string> found;
        LILV_FOREACH (nodes, i, values) found.emplace_back(lilv_node_as_string(lilv_nodes_get(values, i)));
        lilv_nodes_free(values);
        return found;
    }
    std::vector<std::string> pluginValues(const std::string& property) {
        return texts(lilv_plugin_get_value(plugin, uri(property)));
    }
    std::vector<std::string> portValues(std::uint32_t index, const std::string& property) {
        return texts(lilv_port_get_value(plugin, port(index), uri(property)));
    }
    bool isA(const std::string& subject, const std::string& type) {
        return lilv_world_ask(world, uri(subject), uri(kType), uri(type));
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;
};

// One stereo input group and one stereo output group, the plug-in's main
// ones, each audio port in its group with its side.
TEST_F(Lv2Description, StereoGroupsWithDesignatedChannels) {
    const std::vector<std::string> inputGroup = pluginValues(std::string(kGroups) + "mainInput");
    const std::vector<std::string> outputGroup = pluginValues(std::string(kGroups) + "mainOutput");
    ASSERT_EQ(inputGroup.size(), 1u);
    ASSERT_EQ(outputGroup.size(), 1u);
    EXPECT_NE(inputGroup[0], outputGroup[0]);
    const struct {
        const std::string& group;
        const char* groupType;
    } groups[] = {{inputGroup[0], "InputGroup"}, {outputGroup[0], "OutputGroup"}};
    for (const auto& [group, groupType] : groups) {
        EXPECT_TRUE(isA(group, std::string(kGroups) + groupType)) << group;
        EXPECT_TRUE(isA(group, std::string(kGroups) + "StereoGroup")) << group;
    }
    const struct {
        std::uint32_t index;
        const std::string& group;
        const char* side;
    } ports[] = {{kInLeft, inputGroup[0], "left"},
                 {kInRight, inputGroup[0], "right"},
                 {kOutLeft, outputGroup[0], "left"},
                 {kOutRight, outputGroup[0], "right"}};
    for (const auto& [index, group, side] : ports) {
        EXPECT_EQ(portValues(index, std::string(kGroups) + "group"), std::vector{group}) << index;
        EXPECT_EQ(portValues(index, std::string(kCore) + "designation"),
                  std::vector{std::string(kGroups) + side})
            << index;
    }
    // As a host finds a channel by its designation.
    const LilvPort* right = lilv_plugin_get_port_by_designation(
        plugin, uri(std::string(kCore) + "OutputPort"), uri(std::string(kGroups) + "right"));
    EXPECT_EQ(right, port(kOutRight));
    for (std::uint32_t control : {kDust, kDryWet})
        EXPECT_TRUE(portValues(control, std::string(kGroups) + "group").empty()) << control;
}

TEST_F(Lv2Description, LicenceMaintainerAndSummary) {
    EXPECT_EQ(pluginValues(std::string(kDoap) + "license"),
              std::vector<std::string>{"http://spdx.org/licenses/MIT"});
    EXPECT_EQ(pluginValues(std::string(kDoap) + "shortdesc"),
              std::vector<std::string>{PELLUCINE_SUMMARY});
    // The address the Debian package names as its maintainer's.
    const std::string maintainer = PELLUCINE_MAINTAINER;
    const std::string address = maintainer.substr(maintainer.find('<') + 1,
                                                  maintainer.find('>') - maintainer.find('<') - 1);
    LilvNode* mbox = lilv_plugin_get_author_email(plugin);
    ASSERT_NE(mbox, nullptr);
    EXPECT_EQ(std::string(lilv_node_as_uri(mbox)), "mailto:" + address);
    lilv_node_free(mbox);
    // The project has no homepage, and none is made up.
    EXPECT_EQ(lilv_plugin_get_author_homepage(plugin), nullptr);
    EXPECT_TRUE(pluginValues(std::string(kDoap) + "homepage").empty());
}

TEST_F(Lv2Description, EveryPortHasACommentAndTheControlsAreCoefficients) {
    for (std::uint32_t index = kInLeft; index <= kDryWet; ++index) {
        const std::vector<std::string> comments = portValues(index, kComment);
        ASSERT_EQ(comments.size(), 1u) << index;
        EXPECT_GT(comments[0].size(), 10u) << index;
        const bool control = index >= kDust;
        EXPECT_EQ(portValues(index, std::string(kUnits) + "unit"),
                  control ? std::vector{std::string(kUnits) + "coef"} : std::vector<std::string>{})
            << index;
    }
}

}  // namespace
}  // namespace pellucine::testing
