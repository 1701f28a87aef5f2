// What the LV2 host offers beyond lilv's defaults: the URID map, options and
// bounded blocks that plug-ins from elsewhere require, bundles opened without
// a URI, and states saved and restored as lilv's Turtle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lv2_bundle.h"

namespace pellucine::testing {
namespace {

// DPF's MVerb, from Debian's dpf-plugins-lv2, requires urid:map and options
// and refuses to instantiate without them.
TEST(Lv2HostFeatures, APlugInThatRequiresThemInstantiatesAndRuns) {
    const auto plugin = host::Lv2Plugin::open("http://distrho.sf.net/plugins/MVerb");
    const auto required = plugin->requiredFeatures();
    ASSERT_NE(std::find(required.begin(), required.end(), "http://lv2plug.in/ns/ext/urid#map"), required.end());
    const auto instance = host::Lv2Instance::create(plugin, 48000.0, 256);
    std::vector<std::vector<float>> audio(plugin->ports().size(), std::vector<float>(256, 0.25f));
    for (const host::Lv2Port& port : plugin->ports())
        if (port.type == host::Lv2Port::Type::Audio) instance->connectPort(port.index, audio[port.index].data());
    instance->activate();
    instance->run(256);
    instance->run(17);  // shorter blocks than the bound are fine
    instance->deactivate();
}

TEST(Lv2HostBundles, ABundleOfOnePlugInOpensWithoutItsUri) {
    EXPECT_EQ(host::Lv2Plugin::openBundle(PELLUCINE_LV2_BUNDLE)->uri(), identity::kLv2Uri);
    EXPECT_EQ(host::Lv2Plugin::openBundle("/usr/lib/lv2/MVerb.lv2")->uri(), "http://distrho.sf.net/plugins/MVerb");
}

TEST(Lv2HostBundles, ABundleOfManyOrNoPlugInsIsRefused) {
    try {
        host::Lv2Plugin::openBundle("/usr/lib/lv2/lsp-plugins.lv2");
        FAIL() << "opened one of many";
    } catch (const host::Lv2LoadError& error) {
        EXPECT_EQ(error.kind(), host::Lv2LoadError::Kind::SeveralInBundle);
        EXPECT_NE(std::strstr(error.what(), "give the URI of one"), nullptr) << error.what();
    }
    try {
        host::Lv2Plugin::openBundle("/usr/lib/lv2/urid.lv2");  // a specification, no plug-in
        FAIL() << "opened a bundle of no plug-in";
    } catch (const host::Lv2LoadError& error) {
        EXPECT_EQ(error.kind(), host::Lv2LoadError::Kind::NotFound);
    }
}

TEST(Lv2HostState, TheControlsRoundTripThroughTurtle) {
    const auto plugin = openBundle();
    const auto first = host::Lv2Instance::create(plugin, 44100.0);
    first->setControl(kDust, 0.375f);
    first->setControl(kDryWet, 0.625f);
    const std::string state = first->saveState();
    EXPECT_NE(state.find("lv2:appliesTo <urn:marrowlark:pellucine>"), std::string::npos) << state;
    EXPECT_TRUE(plugin->acceptsState(state));

    const auto second = host::Lv2Instance::create(plugin, 44100.0);
    ASSERT_TRUE(second->restoreState(state));
    EXPECT_EQ(second->control(kDust), 0.375f);
    EXPECT_EQ(second->control(kDryWet), 0.625f);
}

TEST(Lv2HostState, AnotherPlugInsStateOrOtherTextIsRefused) {
    const auto mverb = host::Lv2Plugin::open("http://distrho.sf.net/plugins/MVerb");
    const std::string theirs = host::Lv2Instance::create(mverb, 44100.0)->saveState();
    ASSERT_FALSE(theirs.empty());
    const auto plugin = openBundle();
    const auto instance = host::Lv2Instance::create(plugin, 44100.0);
    instance->setControl(kDust, 0.5f);
    const std::string faults[]{
        theirs, "not turtle at all {", "",
        // Turtle, but no preset that applies to the plug-in, or relative URIs,
        // which lilv's reader trips over.
        "<urn:s> lv2:appliesTo <urn:marrowlark:pellucine> .\n",
        "<urn:s> a pset:Preset ; lv2:appliesTo <urn:marrowlark:pellucine> ; <port> <dust> .\n"};
    for (const std::string& text : faults) {
        EXPECT_FALSE(plugin->acceptsState(text)) << text;
        EXPECT_FALSE(instance->restoreState(text)) << text;
        EXPECT_EQ(instance->control(kDust), 0.5f);
    }
}

}  // namespace
}  // namespace pellucine::testing
