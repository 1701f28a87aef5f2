// `pellucine info` shows what a host sees, for our plug-ins and for others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "harness.h"

namespace pellucine::testing {
namespace {

using nlohmann::json;

// Puts "info --json" before the arguments, runs the program and hands back its parsed output, so a
// test that calls this also checks a clean exit and a silent stderr. The checks are EXPECT because
// ASSERT needs a function that returns void. After a failed run the parse still happens, and
// output that is not JSON throws, which GoogleTest reports as a failure of the calling test.
json infoJson(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"info", "--json"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const RunResult result = pellucine(command);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // A run that succeeds but prints a warning fails here too.
    EXPECT_EQ(result.err, "");
    return json::parse(result.out);
}

TEST(Info, JsonShowsWhatAHostSeesOfTheVstEffect) {
    // No --format is passed here, so the program has to tell the format from the path alone.
    const json info = infoJson({Binaries::vst()});
    EXPECT_EQ(info["format"], "vst2");
    EXPECT_EQ(info["plugin"], Binaries::vst());
    EXPECT_EQ(info["name"], "Pellucine");
    EXPECT_EQ(info["vendor"], "marrowlark");
    EXPECT_EQ(info["version"], "1.0.0");
    EXPECT_EQ(info["kind"], "effect");
    // The number is the four characters read as one big-endian integer: p, l, c, n are 0x70, 0x6C,
    // 0x63, 0x6E, and 0x706C636E is 1886151534. Changing one of the two means changing the other.
    EXPECT_EQ(info["ids"], json::parse(R"({"uniqueId":"plcn","uniqueIdNumber":1886151534})"));
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    // A braced list of plain values becomes a JSON array, so the order counts: 32 comes before 64.
    EXPECT_EQ(info["precision"], json({32, 64}));
    EXPECT_EQ(info["latency"], json::parse(R"({"samples":0})"));
    // The key is there with a null value, which differs from a tail of 0 samples. On a const json,
    // operator[] requires that the key exists, so a field must not be dropped when it has nothing
    // to say.
    EXPECT_EQ(info["tail"], nullptr);  // the effect does not answer the request
    EXPECT_EQ(info["features"], json({"canReplacing", "programChunks", "canDoubleReplacing"}));
    // The whole array is compared, so a new parameter, a changed order or one more field per
    // parameter fails here. Numbers compare by value, but display is text and must match to the
    // last digit.
    EXPECT_EQ(info["parameters"], json::parse(R"([
        {"id":"0","name":"Dust","unit":"","minimum":0.0,"maximum":1.0,"default":0.0,"value":0.0,"display":"0.000000"},
        {"id":"1","name":"Dry/Wet","unit":"","minimum":0.0,"maximum":1.0,"default":1.0,"value":1.0,"display":"1.000000"}])"));
    const json& details = info["details"];
    EXPECT_EQ(details["product"], "marrowlark Pellucine");
    EXPECT_EQ(details["category"], "effect");
    EXPECT_EQ(details["vstVersion"], 2400);
    EXPECT_EQ(details["programs"], 0);
    // The answers are words, not booleans. The streamed name tells which question failed, since
    // the loop shares one line.
    for (const char* yes : {"plugAsChannelInsert", "plugAsSend", "x2in2out"}) EXPECT_EQ(details["canDo"][yes], "yes") << yes;
    // "2in2out" and "x2in2out" are separate questions with opposite answers here, although the
    // effect has two inputs and two outputs.
    for (const char* no : {"2in2out", "bypass", "receiveVstMidiEvent", "receiveVstEvents"})
        EXPECT_EQ(details["canDo"][no], "no") << no;
}

TEST(Info, JsonShowsWhatAHostSeesOfTheAudioUnit) {
    const json info = infoJson({"--format", "au", Binaries::audioUnit()});
    EXPECT_EQ(info["format"], "au");
    EXPECT_EQ(info["name"], "Pellucine");
    EXPECT_EQ(info["vendor"], "marrowlark");
    EXPECT_EQ(info["version"], "1.0.0");
    // versionNumber packs the version as major in the upper 16 bits, then 8 bits each for minor
    // and fix: 1.0.0 is 1 * 65536 + 0 * 256 + 0 = 65536. It has to move together with the version
    // string checked above.
    EXPECT_EQ(info["ids"], json::parse(R"({"type":"aufx","subtype":"Plcn","manufacturer":"Mrlk","versionNumber":65536})"));
    // Any number of channels: the two it is activated with, and the flag.
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    EXPECT_EQ(info["anyChannelCount"], true);
    EXPECT_EQ(info["precision"], json({32}));
    // Its seconds, in samples as every format states them.
    EXPECT_EQ(info["latency"], json::parse(R"({"samples":0})"));
    // Here the unit does state a tail, of zero length, so an object is expected and not the null
    // of the VST effect.
    EXPECT_EQ(info["tail"], json::parse(R"({"samples":0,"infinite":false})"));
    EXPECT_EQ(info["parameters"], json::parse(R"([
        {"id":"0","name":"Dust","unit":"","minimum":0.0,"maximum":1.0,"default":0.0,"value":0.0,"display":"0"},
        {"id":"1","name":"Dry/Wet","unit":"","minimum":0.0,"maximum":1.0,"default":1.0,"value":1.0,"display":"1"}])"));
    // Searched by name and not compared whole, so further properties or another order do not break
    // the test.
    const auto& features = info["features"];
    for (const char* property : {"ClassInfo", "ParameterList", "StreamFormat", "TailTime", "Latency", "BypassEffect"})
        EXPECT_NE(std::find(features.begin(), features.end(), property), features.end()) << property;
    // The unit has no value strings for its parameters.
    EXPECT_EQ(std::find(features.begin(), features.end(), "ParameterValueStrings"), features.end());
}

// VST3, CLAP and LV2 show the same effect in each format's own terms.
TEST(Info, JsonShowsWhatAHostSeesInEveryFormat) {
    // One row per format, holding only what differs between them; values the three share are
    // written out in the loop.
    struct Case {
        const char* format;
        std::string plugin;
        json ids;
        json precision;
        // In the order of the parameters, Dust first. VST3 and CLAP give numbers as text, while
        // LV2 gives the symbols of its ports.
        std::vector<std::string> parameterIds;
        const char* display;  // of Dry/Wet at 1
    };
    const Case cases[]{
        {"vst3", Binaries::vst3(), json::parse(R"({"classId":"44B6F273A08FE5E4F5CB9E37E784DF6F"})"), json({32, 64}),
         {"0", "1"}, "1.000000"},
        {"clap", Binaries::clap(), json::parse(R"({"id":"marrowlark.pellucine"})"), json({32, 64}), {"0", "1"}, "1.000000"},
        {"lv2", Binaries::lv2(), json::parse(R"({"uri":"urn:marrowlark:pellucine"})"), json({32}), {"dust", "dry_wet"}, ""},
    };
    for (const Case& c : cases) {
        // Adds the format to each failure message, since the rows run through the same lines.
        SCOPED_TRACE(c.format);
        const json info = infoJson({"--format", c.format, c.plugin});
        EXPECT_EQ(info["format"], c.format);
        EXPECT_EQ(info["name"], "Pellucine");
        EXPECT_EQ(info["vendor"], "marrowlark");
        EXPECT_EQ(info["ids"], c.ids);
        EXPECT_EQ(info["inputs"], 2);
        EXPECT_EQ(info["outputs"], 2);
        EXPECT_EQ(info["precision"], c.precision);
        EXPECT_EQ(info["latency"], json::parse(R"({"samples":0})"));
        // One version and one layout for the product in every format.
        EXPECT_EQ(info["version"], "1.0.0");
        EXPECT_EQ(info["anyChannelCount"], false);
        // Guards the two index lookups below. Being an ASSERT, it leaves the whole test, so the
        // remaining formats and the checks after the loop are skipped as well.
        ASSERT_EQ(info["parameters"].size(), 2u);
        const json& dust = info["parameters"][0];
        const json& dryWet = info["parameters"][1];
        EXPECT_EQ(dust["id"], c.parameterIds[0]);
        EXPECT_EQ(dust["name"], "Dust");
        EXPECT_EQ(dust["default"], 0.0);
        EXPECT_EQ(dryWet["id"], c.parameterIds[1]);
        EXPECT_EQ(dryWet["name"], "Dry/Wet");
        EXPECT_EQ(dryWet["minimum"], 0.0);
        EXPECT_EQ(dryWet["maximum"], 1.0);
        EXPECT_EQ(dryWet["default"], 1.0);
        EXPECT_EQ(dryWet["display"], c.display);
    }
    // From here on come the fields that only one format has or that each words in its own way,
    // which do not fit the table.
    const json vst3 = infoJson({"--format", "vst3", Binaries::vst3()});
    EXPECT_EQ(vst3["version"], "1.0.0");
    EXPECT_EQ(vst3["features"], json({"Fx", "Filter"}));
    EXPECT_EQ(vst3["tail"], json::parse(R"({"samples":0,"infinite":false})"));
    const json clap = infoJson({"--format", "clap", Binaries::clap()});
    EXPECT_EQ(clap["version"], "1.0.0");
    EXPECT_EQ(clap["features"], json({"audio-effect", "filter", "stereo"}));
    EXPECT_EQ(clap["details"]["extensions"],
              json({"clap.audio-ports", "clap.params", "clap.state", "clap.latency", "clap.tail"}));
    // A library's plug-in by its id.
    EXPECT_EQ(infoJson({"--format", "clap", Binaries::clap() + "#marrowlark.pellucine"})["name"], "Pellucine");
    const json lv2 = infoJson({"--format", "lv2", Binaries::lv2()});
    EXPECT_EQ(lv2["details"]["class"], "http://lv2plug.in/ns/lv2core#FilterPlugin");
    // An empty array is expected, not null: the plug-in asks nothing of its host.
    EXPECT_EQ(lv2["details"]["requiredFeatures"], json::array());
    // A URI finds the same plug-in as its bundle, on the LV2 path.
    const std::string path = std::filesystem::path(Binaries::lv2()).parent_path().string() + ":/usr/lib/lv2";
    setenv("LV2_PATH", path.c_str(), 1);
    const json byUri = infoJson({"--format", "lv2", "urn:marrowlark:pellucine"});
    // The environment belongs to the whole test process, so a variable left set would change what
    // later tests find.
    unsetenv("LV2_PATH");
    EXPECT_EQ(byUri["name"], "Pellucine");
    // The name would be the same for another copy; the library path shows which bundle was really
    // loaded.
    EXPECT_EQ(byUri["details"]["library"], Binaries::lv2() + "/Pellucine.so");
}

// A bundle given is the one used, quietly, even when a copy of the same
// plug-in, such as an installed one, is on the LV2 path.
TEST(Info, AnLv2BundleGivenWinsOverACopyOnThePath) {
    TempFolder installed;
    // A bundle is a folder, and without the recursive option its subfolders would be left out of
    // the copy.
    std::filesystem::copy(Binaries::lv2(), installed / "Pellucine.lv2", std::filesystem::copy_options::recursive);
    setenv("LV2_PATH", installed.path().c_str(), 1);
    // The copy can be found during this run, yet the given bundle must win. The empty stderr that
    // infoJson expects is the "quietly" part.
    const json ours = infoJson({"--format", "lv2", Binaries::lv2()});
    // The counter-check: under the same path the URI must lead to the copy. Without it, the test
    // would also pass if the copy had never been found at all.
    const json byUri = infoJson({"--format", "lv2", "urn:marrowlark:pellucine"});
    unsetenv("LV2_PATH");
    EXPECT_EQ(ours["details"]["library"], Binaries::lv2() + "/Pellucine.so");
    EXPECT_EQ(byUri["details"]["library"], installed / "Pellucine.lv2/Pellucine.so");
}

// Third-party LV2 plug-ins from Debian: DPF's MVerb by URI and by bundle,
// and an LSP plug-in, whose features and extensions a host must know.
TEST(Info, ShowsThirdPartyLv2PlugIns) {
    // In a sanitized build a leak report goes to stderr and changes the exit code, and infoJson
    // fails on either.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    for (const std::string location : {PELLUCINE_THIRD_PARTY_LV2, PELLUCINE_THIRD_PARTY_LV2_BUNDLE}) {
        SCOPED_TRACE(location);
        const json info = infoJson({"--format", "lv2", location});
        EXPECT_EQ(info["name"], "MVerb");
        // Both rounds expect the URI, so the one given a bundle has to read it from there.
        EXPECT_EQ(info["ids"]["uri"], PELLUCINE_THIRD_PARTY_LV2);
        EXPECT_EQ(info["inputs"], 2);
        EXPECT_EQ(info["outputs"], 2);
        const auto& features = info["details"]["requiredFeatures"];
        for (const char* feature : {"http://lv2plug.in/ns/ext/urid#map", "http://lv2plug.in/ns/ext/options#options"})
            EXPECT_NE(std::find(features.begin(), features.end(), feature), features.end()) << feature;
        ASSERT_FALSE(info["parameters"].empty());
        const auto& mix = *std::find_if(info["parameters"].begin(), info["parameters"].end(),
                                        [](const json& p) { return p["id"] == "mix"; });
        // LV2 ranges are shown as the plug-in declares them, here up to 100, and are not scaled to
        // 0 to 1.
        EXPECT_EQ(mix["maximum"], 100.0);
    }
    const json lsp = infoJson({"--format", "lv2", PELLUCINE_THIRD_PARTY_LSP_LV2});
    EXPECT_EQ(lsp["name"], "LSP Delay Compensator Stereo");
    const auto& extensions = lsp["details"]["extensionData"];
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), "http://lv2plug.in/ns/ext/state#interface"),
              extensions.end());
    EXPECT_FALSE(lsp["parameters"].empty());
    unsetenv("LSAN_OPTIONS");
}

// Debian's dpf-plugins-lv2 (DISTRHO's own and their ports) and the stereo
// ones of lsp-plugins-lv2, by the URIs lilv lists.
std::vector<std::string> thirdPartyLv2Plugins() {
    // One URI per line is expected. If the listing fails, the result stays short or empty, and the
    // caller's minimum count stops the test.
    const RunResult listed = run("/usr/bin/lv2ls", {});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<std::string> uris;
    std::istringstream lines(listed.out);
    // The suffix rule applies to the LSP plug-ins alone: one of theirs ending in "_mono" is passed
    // over, while those under the other two prefixes are taken whatever their ending.
    for (std::string uri; std::getline(lines, uri);)
        if (uri.starts_with("http://distrho.sf.net/") || uri.starts_with("http://www.niallmoody.com/") ||
            (uri.starts_with("http://lsp-plug.in/") && uri.ends_with("_stereo")))
            uris.push_back(uri);
    return uris;
}

TEST(Info, WorksOnEveryThirdPartyLv2PlugIn) {
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const auto plugins = thirdPartyLv2Plugins();
    // Without a minimum, an empty list would let the loop below pass without checking anything.
    ASSERT_GE(plugins.size(), 40u) << "dpf-plugins-lv2 or lsp-plugins-lv2 is not installed";
    for (const std::string& uri : plugins) {
        SCOPED_TRACE(uri);
        const json info = infoJson({"--format", "lv2", uri});
        EXPECT_EQ(info["format"], "lv2");
        EXPECT_EQ(info["ids"]["uri"], uri);
        EXPECT_FALSE(info["name"].get<std::string>().empty());
        // Only the type is checked, as channel counts differ from plug-in to plug-in.
        EXPECT_TRUE(info["inputs"].is_number() && info["outputs"].is_number());
        EXPECT_FALSE(info["details"]["ports"].empty());
        for (const auto& parameter : info["parameters"]) {
            EXPECT_FALSE(parameter["id"].get<std::string>().empty());
            // Equal bounds are allowed, so a parameter with a minimum and maximum of 0 passes.
            EXPECT_LE(parameter["minimum"].get<double>(), parameter["maximum"].get<double>());
        }
    }
    unsetenv("LSAN_OPTIONS");
}

TEST(Info, TextShowsTheSameInLines) {
    // Called directly and not through infoJson, because this output is not JSON.
    const RunResult result = pellucine({"info", Binaries::vst()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Each piece is searched for on its own, so their order is not checked. The spaces are part of
    // the match and pin the columns, and the closing newline makes sure nothing follows the value.
    // "not stated" is the text form of the null tail in the JSON.
    for (const char* line : {" (VST 2.4)\n", "  name            Pellucine\n", "  uniqueId        plcn\n",
                             "  latency         0 samples\n", "  tail            not stated\n",
                             "  features        canReplacing programChunks canDoubleReplacing\n",
                             "  parameters (2)\n",
                             "1  Dry/Wet                  0 to 1, default 1, display \"1.000000\", unit \"\"\n",
                             "  category        effect\n", "    plugAsSend            yes\n",
                             "    bypass                no\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << " not in\n" << result.out;
}

// Debian's dpf-plugins-vst package, and the stereo ones of lsp-plugins-vst:
// Linux VST 2.4 binaries made elsewhere.
std::vector<std::string> thirdPartyVstPlugins() {
    const std::filesystem::path folder = PELLUCINE_THIRD_PARTY_VST_FOLDER;
    std::vector<std::string> plugins;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".so") plugins.push_back(entry.path().string());
    // The subfolder is optional, and iterating over a missing folder would throw. The main folder
    // has no such guard and must exist.
    if (std::filesystem::exists(folder / "lsp-plugins"))
        for (const auto& entry : std::filesystem::directory_iterator(folder / "lsp-plugins"))
            if (entry.path().filename().string().ends_with("-stereo.so")) plugins.push_back(entry.path().string());
    // Directory iteration has no fixed order; sorting makes runs and their failures comparable.
    std::sort(plugins.begin(), plugins.end());
    return plugins;
}

TEST(Info, WorksOnEveryThirdPartyVstPlugIn) {
    // The LSP plug-ins leak a little on close, which a sanitized build of the
    // program would report as its own.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const auto plugins = thirdPartyVstPlugins();
    ASSERT_GE(plugins.size(), 40u) << "dpf-plugins-vst or lsp-plugins-vst is not installed";
    for (const std::string& plugin : plugins) {
        SCOPED_TRACE(plugin);
        const json info = infoJson({plugin});
        EXPECT_EQ(info["format"], "vst2");
        EXPECT_FALSE(info["name"].get<std::string>().empty());
        EXPECT_EQ(info["details"]["vstVersion"], 2400);
        EXPECT_TRUE(info["inputs"].is_number() && info["outputs"].is_number());
        for (const auto& parameter : info["parameters"]) {
            EXPECT_FALSE(parameter["name"].get<std::string>().empty());
            // VST 2.4 parameters are normalized, so a default outside 0 to 1 would mean it was
            // read wrongly or too late.
            EXPECT_GE(parameter["default"].get<double>(), 0.0);
            EXPECT_LE(parameter["default"].get<double>(), 1.0);
        }
    }
    unsetenv("LSAN_OPTIONS");
}

TEST(Info, ShowsAThirdPartyVstPlugIn) {
    const json info = infoJson({PELLUCINE_THIRD_PARTY_VST});
    EXPECT_EQ(info["name"], "MVerb");
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    ASSERT_FALSE(info["parameters"].empty());
    // The contents are left open; even an empty array passes.
    EXPECT_TRUE(info["features"].is_array());
    // MVerb's display texts are its own, not ours.
    for (const auto& parameter : info["parameters"]) EXPECT_FALSE(parameter["display"].get<std::string>().empty());
}

}  // namespace
}  // namespace pellucine::testing
