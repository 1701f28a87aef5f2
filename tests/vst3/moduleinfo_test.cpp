// The bundle's moduleinfo.json, which newer hosts read instead of loading the
// binary, must say what the factory says.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/vst3_host.h"

namespace {

// Builds the factory's form of the subcategories from the JSON array: ["Fx", "Filter"] becomes
// "Fx|Filter", and an empty array gives an empty string. An item that is not a string throws.
std::string joined(const nlohmann::json& list) {
    std::string text;
    for (const auto& item : list) {
        if (!text.empty()) text += '|';
        text += item.get<std::string>();
    }
    return text;
}

TEST(Vst3ModuleInfo, MatchesTheFactory) {
    const std::string bundle = PELLUCINE_VST3_BUNDLE;
    std::ifstream file(bundle + "/Contents/Resources/moduleinfo.json");
    // Has to come before the parse, which throws on a stream that could not be opened.
    ASSERT_TRUE(file) << "no moduleinfo.json in " << bundle;
    const nlohmann::json info = nlohmann::json::parse(file);
    const auto module = pellucine::host::Vst3Module::load(bundle);

    EXPECT_EQ(info["Name"], "Pellucine");
    EXPECT_EQ(info["Version"], "1.0.0");
    EXPECT_EQ(info["Factory Info"]["Vendor"], module->factoryInfo().vendor);
    EXPECT_EQ(info["Factory Info"]["Flags"]["Unicode"], true);
    const auto classes = module->classes();
    // The loop uses one index for both lists, so their sizes must agree first. The JSON entries
    // must also stand in the factory's order: swapping the two would fail although the contents
    // were right.
    ASSERT_EQ(info["Classes"].size(), classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const nlohmann::json& entry = info["Classes"][i];
        EXPECT_EQ(entry["CID"], pellucine::host::classIdText(classes[i].id));  // Linux keeps the written byte order
        EXPECT_EQ(entry["Category"], classes[i].category);
        EXPECT_EQ(entry["Name"], classes[i].name);
        EXPECT_EQ(entry["Vendor"], classes[i].vendor);
        EXPECT_EQ(entry["Version"], classes[i].version);
        EXPECT_EQ(entry["SDKVersion"], classes[i].sdkVersion);
        EXPECT_EQ(joined(entry["Sub Categories"]), classes[i].subCategories);
        EXPECT_EQ(entry["Class Flags"], classes[i].flags);
        EXPECT_EQ(entry["Cardinality"], classes[i].cardinality);
    }
}

}  // namespace
