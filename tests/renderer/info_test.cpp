// `pellucine info` shows what a host sees, for our plug-in and for others.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace pellucine::testing {
namespace {

using nlohmann::json;

TEST(Info, JsonShowsWhatAHostSeesOfPellucine) {
    const RunResult result = pellucine({"info", Binaries::vst(), "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json info = json::parse(result.out);
    EXPECT_EQ(info["effectName"], "Pellucine");
    EXPECT_EQ(info["vendor"], "marrowlark");
    EXPECT_EQ(info["product"], "marrowlark Pellucine");
    EXPECT_EQ(info["vendorVersion"], 1000);
    EXPECT_EQ(info["uniqueId"], "plcn");
    EXPECT_EQ(info["uniqueIdNumber"], 0x706c636e);
    EXPECT_EQ(info["category"], "effect");
    EXPECT_EQ(info["vstVersion"], 2400);
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    EXPECT_EQ(info["programs"], 0);
    EXPECT_EQ(info["flags"], json({"canReplacing", "programChunks", "canDoubleReplacing"}));
    EXPECT_EQ(info["parameters"],
              json::parse(R"([{"index":0,"name":"Dust","label":"","display":"0.000000","value":0.0},
                              {"index":1,"name":"Dry/Wet","label":"","display":"1.000000","value":1.0}])"));
    for (const char* yes : {"plugAsChannelInsert", "plugAsSend", "x2in2out"}) EXPECT_EQ(info["canDo"][yes], 1) << yes;
    for (const char* no : {"2in2out", "bypass", "receiveVstMidiEvent", "receiveVstEvents"})
        EXPECT_EQ(info["canDo"][no], -1) << no;
}

TEST(Info, TextShowsTheSameInLines) {
    const RunResult result = pellucine({"info", Binaries::vst()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* line : {"effect name     Pellucine\n", "unique ID       plcn (0x706c636e)\n",
                             "category        effect\n", "flags           canReplacing programChunks canDoubleReplacing\n",
                             "Dry/Wet", "display \"1.000000\"", "plugAsSend            yes (1)\n",
                             "bypass                no (-1)\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << " not in\n" << result.out;
}

// Debian's dpf-plugins-vst package: a Linux VST 2.4 binary made elsewhere.
TEST(Info, WorksOnAThirdPartyPlugIn) {
    const RunResult result = pellucine({"info", PELLUCINE_THIRD_PARTY_VST, "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json info = json::parse(result.out);
    EXPECT_EQ(info["effectName"], "MVerb");
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    EXPECT_EQ(info["vstVersion"], 2400);
    ASSERT_FALSE(info["parameters"].empty());
    for (const auto& parameter : info["parameters"]) EXPECT_FALSE(parameter["name"].get<std::string>().empty());
    EXPECT_TRUE(info["flags"].is_array());
}

}  // namespace
}  // namespace pellucine::testing
