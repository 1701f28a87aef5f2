// Every bad input gets one line on stderr naming the file or option and the
// cause, a non-zero exit, and leaves every file as it was: no OUTPUT and no
// temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "harness.h"

namespace pellucine::testing {
namespace {

namespace fs = std::filesystem;

// One row of the table. The rows are filled by position, so the order of the fields matters, and a
// row that leaves out the last one gets false for it.
struct BadInput {
    // Also becomes the end of the test's name, with an underscore for each character that is not a
    // letter or digit: "dust above 1" turns into dust_above_1. Two rows must therefore differ in
    // more than punctuation, because GoogleTest refuses duplicate names.
    const char* name;
    // Arguments without a leading "@" reach the program as written, such as "-", an option, a URI
    // or an absolute path. "@clap#ID" is a further form, which keeps "#ID" behind the path of the
    // CLAP library.
    std::vector<std::string> arguments;  // "@x" is the file x in the test folder; @vst, @au, @null, @vst3, @clap, @lv2 the plug-ins
    // The rows tell two failures apart: "dust above 1" ends with 2, as the command line itself is
    // wrong, while "missing INPUT" ends with 1, as the trouble shows when the file is looked for.
    int exitCode;
    // A split leaves a gap for text the table cannot know, such as the path of the test folder:
    // "out.wav: folder " and "nowhere does not exist" match with any path between them. Text
    // before the first part and after the last is not checked by these parts.
    std::vector<std::string> message;    // parts of the one line, in order
    // Needed where a row relies on secret.wav or the folder locked refusing access, because root
    // passes over permission bits and the expected "Permission denied" would not come. Rows that
    // use locked just as a folder leave it false.
    bool unprivileged = false;           // file permissions must apply to the run
};

// Must stay above the table: the table's initialiser calls render(), whose default argument reads
// this vector, and objects of one source file are initialised from top to bottom.
const std::vector<std::string> kPlugin{"--plugin", "@vst"};

// Puts the subcommand in front and `more` at the end, so render({"@in.wav", "@out.wav"}) gives
// render @in.wav @out.wav --plugin @vst. A second argument replaces the default plug-in instead of
// adding to it, so it has to name a plug-in itself. Since `more` comes last, the row "option
// without its value" can put a bare --format there and have nothing follow it.
std::vector<std::string> render(std::vector<std::string> arguments, const std::vector<std::string>& more = kPlugin) {
    arguments.insert(arguments.begin(), "render");
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The first argument after "render" is INPUT and the next OUTPUT, unless the row is about leaving
// one out or about a batch. File names refer to what SetUp() writes; names it does not write, such
// as @missing.wav or @absent.so, stand for missing files. Rows with a path under /usr/lib,
// urn:ardour:a-fluidsynth or the MVerb URI depend on plug-ins installed on the machine. To add a
// row, pick a unique name and, if it needs a new file, write that file in SetUp() so that it is
// there before the first snapshot.
const BadInput kBadInputs[]{
    {"missing INPUT", render({"@missing.wav", "@out.wav"}), 1, {"missing.wav: no such file"}},
    {"unreadable INPUT", render({"@secret.wav", "@out.wav"}), 1, {"secret.wav: cannot open: Permission denied"}, true},
    {"INPUT not audio", render({"@notes.txt", "@out.wav"}), 1, {"notes.txt: not an audio file"}},
    {"INPUT a folder", render({"@locked", "@out.wav"}), 1, {"locked: is a folder"}},
    {"plug-in not a binary", render({"@in.wav", "@out.wav"}, {"--plugin", "@notes.txt"}), 1,
     {"notes.txt: not a VST 2.4 plug-in"}},
    {"plug-in missing", render({"@in.wav", "@out.wav"}, {"--plugin", "@absent.so"}), 1,
     {"absent.so: no such file"}},
    {"plug-in missing with a format", render({"@in.wav", "@out.wav", "--format", "clap"}, {"--plugin", "@absent.clap"}), 1,
     {"absent.clap: no such file"}},
    {"Windows binary", render({"@in.wav", "@out.wav"}, {"--plugin", "@windows.dll"}), 1,
     {"windows.dll: a Windows binary; on Linux give the plug-in's Linux build"}},
    {"plug-in without a VST entry", render({"@in.wav", "@out.wav", "--format", "vst2"}, {"--plugin", "@au"}), 1,
     {"PellucineAU.so: not a VST 2.4 plug-in", "neither VSTPluginMain nor main; it is a plug-in for --format au"}},
    {"an LV2 bundle as a VST plug-in", render({"@in.wav", "@out.wav", "--format", "vst2"}, {"--plugin", "@bundle.lv2"}), 1,
     {"bundle.lv2: not a VST 2.4 plug-in: a folder, not a binary; it is a plug-in for --format lv2"}},
    {"plug-in entry returns null", render({"@in.wav", "@out.wav"}, {"--plugin", "@null"}), 1,
     {"null_entry_plugin.so: the plug-in's entry returned no effect"}},
    {"Audio Unit shell not one", render({"@in.wav", "@out.wav"}, {"--format", "au", "--plugin", "@vst"}), 1,
     {"Pellucine.so: not an Audio Unit shell", "; it is a plug-in for --format vst2"}},
    {"Audio Unit shell not a binary", render({"@in.wav", "@out.wav"}, {"--format", "au", "--plugin", "@notes.txt"}), 1,
     {"notes.txt: not an Audio Unit shell"}},
    {"Audio Unit shell with --format vst2", render({"@in.wav", "@out.wav"}, {"--format", "vst2", "--plugin", "@au"}), 1,
     {"PellucineAU.so: not a VST 2.4 plug-in"}},
    {"unknown format", render({"@in.wav", "@out.wav", "--format", "lv3"}), 2, {"--format: unknown format 'lv3'"}},
    {"unknown LV2 URI", render({"@in.wav", "@out.wav", "--format", "lv2"}, {"--plugin", "urn:nobody:nothing"}), 1,
     {"urn:nobody:nothing: no LV2 plug-in of this URI on the LV2 path"}},
    {"LV2 plug-in missing", render({"@in.wav", "@out.wav", "--format", "lv2"}, {"--plugin", "@absent.lv2"}), 1,
     {"absent.lv2: no such LV2 bundle"}},
    {"LV2 bundle of no plug-in", render({"@in.wav", "@out.wav", "--format", "lv2"}, {"--plugin", "@bundle.lv2"}), 1,
     {"bundle.lv2: the bundle describes no LV2 plug-in"}},
    {"LV2 bundle of many plug-ins", {"info", "--format", "lv2", "/usr/lib/lv2/lsp-plugins.lv2"}, 1,
     {"lsp-plugins.lv2: the bundle describes ", " LV2 plug-ins; give the URI of one, such as http://lsp-plug.in/"}},
    {"VST 2.4 binary as LV2", render({"@in.wav", "@out.wav", "--format", "lv2"}), 1,
     {"Pellucine.so: not an LV2 plug-in", "; it is a plug-in for --format vst2"}},
    {"CLAP binary as VST3", render({"@in.wav", "@out.wav", "--format", "vst3"}, {"--plugin", "@clap"}), 1,
     {"Pellucine.clap: not a VST3 plug-in", "; it is a plug-in for --format clap"}},
    {"unknown CLAP plug-in id", render({"@in.wav", "@out.wav", "--format", "clap"}, {"--plugin", "@clap#nobody.nothing"}), 1,
     {"Pellucine.clap#nobody.nothing: the library has no plug-in of id 'nobody.nothing'"}},
    {"VST3 bundle as CLAP", render({"@in.wav", "@out.wav", "--format", "clap"}, {"--plugin", "@vst3"}), 1,
     {"Pellucine.vst3: not a CLAP plug-in: a folder, not a binary; it is a plug-in for --format vst3"}},
    {"LV2 bundle as VST3", render({"@in.wav", "@out.wav", "--format", "vst3"}, {"--plugin", "@lv2"}), 1,
     {"Pellucine.lv2: not a VST3 plug-in", "; it is a plug-in for --format lv2"}},
    {"VST 2.4 binary as CLAP", render({"@in.wav", "@out.wav", "--format", "clap"}), 1,
     {"Pellucine.so: not a CLAP plug-in", "; it is a plug-in for --format vst2"}},
    {"unknown LV2 parameter", render({"@in.wav", "@out.wav", "--format", "lv2", "--param", "grit=1"}, {"--plugin", "@lv2"}), 1,
     {"Pellucine.lv2: has no parameter 'grit' (--param grit=1)"}},
    {"CLAP parameter value not a number", render({"@in.wav", "@out.wav", "--format", "clap", "--param", "0=x"}, {"--plugin", "@clap"}), 2,
     {"--param 0=x: 'x' is not a number"}},
    {"LV2 state of another plug-in", render({"@in.wav", "@out.wav", "--format", "lv2", "--state", "@short.state"}, {"--plugin", "@lv2"}), 1,
     {"short.state: not a saved state of this LV2 plug-in"}},
    {"LV2 state that is no Turtle", render({"@in.wav", "@out.wav", "--format", "lv2", "--state", "@notes.txt"}, {"--plugin", "@lv2"}), 1,
     {"notes.txt: not a saved state of this LV2 plug-in"}},
    {"LV2 state of no preset", render({"@in.wav", "@out.wav", "--format", "lv2", "--state", "@unapplied.ttl"}, {"--plugin", "@lv2"}), 1,
     {"unapplied.ttl: not a saved state of this LV2 plug-in"}},
    {"LV2 state for another plug-in", render({"@in.wav", "@out.wav", "--format", "lv2", "--state", "@mverb.ttl"}, {"--plugin", "@lv2"}), 1,
     {"mverb.ttl: not a saved state of this LV2 plug-in"}},
    {"LV2 state whose URIs serd resolves", render({"@in.wav", "@out.wav", "--format", "lv2", "--state", "@odd.ttl"}, {"--plugin", "@lv2"}), 1,
     {"odd.ttl: not a saved state of this LV2 plug-in"}},
    {"CLAP state of the wrong size", render({"@in.wav", "@out.wav", "--format", "clap", "--state", "@short.state"}, {"--plugin", "@clap"}), 1,
     {"short.state: not a saved state of this CLAP plug-in"}},
    {"VST3 state of the wrong size", render({"@in.wav", "@out.wav", "--format", "vst3", "--state", "@short.state"}, {"--plugin", "@vst3"}), 1,
     {"short.state: not a saved state of this VST3 plug-in"}},
    {"64-bit samples for LV2", render({"@in.wav", "@out.wav", "--format", "lv2", "--precision", "64"}, {"--plugin", "@lv2"}), 1,
     {"Pellucine.lv2: does not process 64-bit samples (use --precision 32)"}},
    {"output folder not writable for VST3", render({"@in.wav", "@three.wav", "--output-dir", "@locked", "--format", "vst3"}, {"--plugin", "@vst3"}), 1,
     {"locked: cannot write in it: Permission denied"}, true},
    {"both --shell and --format", render({"@in.wav", "@out.wav", "--shell", "au", "--format", "au"}), 2, {"--shell"}},
    {"unknown parameter name", render({"@in.wav", "@out.wav", "--param", "Fuzz=0.5"}), 1,
     {"Pellucine.so: has no parameter 'Fuzz' (--param Fuzz=0.5)"}},
    {"unknown parameter id", render({"@in.wav", "@out.wav", "--param", "2=0.5"}), 1, {"has no parameter '2'"}},
    {"parameter value not a number", render({"@in.wav", "@out.wav", "--param", "Dust=lots"}), 2,
     {"--param Dust=lots: 'lots' is not a number"}},
    {"parameter value empty", render({"@in.wav", "@out.wav", "--param", "Dust="}), 2, {"--param Dust=: '' is not a number"}},
    {"parameter without a value", render({"@in.wav", "@out.wav", "--param", "Dust"}), 2,
     {"--param Dust: give NAME=VALUE or ID=VALUE"}},
    {"parameter value outside its range", render({"@in.wav", "@out.wav", "--param", "Dry/Wet=1.5"}), 1,
     {"--param Dry/Wet=1.5: outside the range of 'Dry/Wet', 0 to 1"}},
    {"OUTPUT folder missing", render({"@in.wav", "@nowhere/out.wav"}), 1, {"out.wav: folder ", "nowhere does not exist"}},
    {"OUTPUT folder not writable", render({"@in.wav", "@locked/out.wav"}), 1,
     {"out.wav: cannot write in folder ", "locked: Permission denied"}, true},
    {"OUTPUT a folder", render({"@in.wav", "@folder.wav"}), 1, {"folder.wav: is a folder"}},
    {"OUTPUT extension unknown", render({"@in.wav", "@out.xyz"}), 2, {"out.xyz: extension .xyz names no audio format"}},
    {"OUTPUT without extension", render({"@in.wav", "@out"}), 2,
     {"out: no extension to tell the audio format; give --output-format"}},
    {"dust above 1", render({"@in.wav", "@out.wav", "--dust", "1.5"}), 2, {"--dust: 1.5 is outside 0..1"}},
    {"dust below 0", render({"@in.wav", "@out.wav", "--dust", "-0.01"}), 2, {"--dust: -0.01 is outside 0..1"}},
    {"dust not a number", render({"@in.wav", "@out.wav", "--dust", "abc"}), 2, {"--dust: 'abc' is not a number"}},
    {"dust NaN", render({"@in.wav", "@out.wav", "--dust", "nan"}), 2, {"--dust: 'nan' is not a number"}},
    {"mix with trailing text", render({"@in.wav", "@out.wav", "--mix", "0.5x"}), 2, {"--mix: '0.5x' is not a number"}},
    {"mix above 1", render({"@in.wav", "@out.wav", "--mix", "2"}), 2, {"--mix: 2 is outside 0..1"}},
    {"mix infinite", render({"@in.wav", "@out.wav", "--mix", "inf"}), 2, {"--mix: 'inf' is not a number"}},
    {"state of the wrong size", render({"@in.wav", "@out.wav", "--state", "@short.state"}), 1,
     {"short.state: holds 3 bytes; the plug-in's state is 8 bytes"}},
    {"state file missing", render({"@in.wav", "@out.wav", "--state", "@absent.state"}), 1, {"absent.state: no such file"}},
    {"too many channels for VST", render({"@three.wav", "@out.wav"}), 1,
     {"three.wav: has 3 channels; ", "Pellucine.so takes files of 1 to 2 channels"}},
    {"block 0", render({"@in.wav", "@out.wav", "--block", "0"}), 2, {"--block: 0 frames; a block holds at least 1 frame"}},
    {"block negative", render({"@in.wav", "@out.wav", "--block", "-4"}), 2, {"--block"}},
    {"block not a number", render({"@in.wav", "@out.wav", "--block", "many"}), 2, {"--block"}},
    {"precision other than 32 or 64", render({"@in.wav", "@out.wav", "--precision", "48"}), 2, {"--precision"}},
    {"precision 64 for the Audio Unit", render({"@in.wav", "@out.wav", "--format", "au", "--precision", "64"}, {"--plugin", "@au"}), 1,
     {"PellucineAU.so: does not process 64-bit samples (use --precision 32)"}},
    {"unknown shell", render({"@in.wav", "@out.wav", "--shell", "lv2"}), 2, {"--shell"}},
    {"OUTPUT not given", render({"@in.wav"}), 2, {"OUTPUT"}},
    {"several inputs without an output folder", render({"@in.wav", "@three.wav", "@out.wav"}), 2, {"--output-dir"}},
    {"output folder inside a file", render({"@in.wav", "@three.wav", "--output-dir", "@notes.txt/sub"}), 1,
     {"notes.txt/sub: cannot create the folder: Not a directory"}},
    {"output folder a file", render({"@in.wav", "--output-dir", "@notes.txt"}), 1, {"notes.txt: not a folder"}},
    {"output folder not writable", render({"@in.wav", "@three.wav", "--output-dir", "@locked"}), 1,
     {"locked: cannot write in it: Permission denied"}, true},
    {"two inputs of one name", render({"@in.wav", "@in.wav", "--output-dir", "@folder.wav"}), 2,
     {"in.wav: another input has the same name; both would be written to ", "folder.wav/in.wav"}},
    {"save-state with an output folder", render({"@in.wav", "--output-dir", "@folder.wav", "--save-state", "@s.state"}), 2,
     {"--save-state: keeps the state of one render"}},
    {"no parallel renders", render({"@in.wav", "--output-dir", "@folder.wav", "-j", "0"}), 2, {"--jobs"}},
    {"unknown option", render({"@in.wav", "@out.wav", "--wet", "1"}), 2, {"--wet"}},
    {"no subcommand", {}, 2, {"subcommand"}},
    {"save-state onto INPUT", render({"@in.wav", "@out.wav", "--save-state", "@in.wav"}), 1,
     {"in.wav: --save-state would overwrite the audio"}},
    {"tail not a number", render({"@in.wav", "@out.wav", "--tail", "soon"}), 2,
     {"--tail: 'soon' is neither a number of seconds nor auto"}},
    {"tail negative", render({"@in.wav", "@out.wav", "--tail", "-1"}), 2, {"--tail: -1 is outside 0 to 3600 seconds"}},
    {"no output channels", render({"@in.wav", "@out.wav", "--out-channels", "0"}), 2, {"--out-channels: 0; give 1 or more"}},
    {"more output channels than the plug-in has", render({"@in.wav", "@out.wav", "--out-channels", "3"}), 1,
     {"Pellucine.so: gives 2 channels; --out-channels asks for 3"}},
    {"fewer output channels than the input's", render({"@in.wav", "@out.wav", "--out-channels", "1"}), 1,
     {"in.wav: has 2 channels; --out-channels 1 asks for fewer"}},
    {"more output channels of a mono plug-in", render({"@in.wav", "@out.wav", "--out-channels", "3"}, {"--plugin", "/usr/lib/vst/MaFreeverb-vst.so"}), 1,
     {"MaFreeverb-vst.so: is mono and runs once per channel; --out-channels 3 asks for more than the 2 channels of "}},
    {"a plug-in without audio input", render({"@in.wav", "@out.wav"}, {"--plugin", "urn:ardour:a-fluidsynth"}), 1,
     {"urn:ardour:a-fluidsynth: takes no audio input"}},
    {"unknown state form", render({"@in.wav", "@out.wav", "--state", "@short.state", "--state-format", "zip"}), 2,
     {"--state-format: unknown form 'zip' (auto, raw, fxp, fxb, vstpreset or lv2)"}},
    {"fxp of another plug-in", render({"@in.wav", "@out.wav", "--state", "@mverb.fxp"}), 1,
     {"mverb.fxp: a preset of the VST 2.4 plug-in 'MVrb', not of this one ('plcn')"}},
    {"fxp cut short", render({"@in.wav", "@out.wav", "--state", "@short.fxp"}), 1, {"short.fxp: ends early"}},
    {"fxp that is none", render({"@in.wav", "@out.wav", "--state", "@notes.txt", "--state-format", "fxp"}), 1,
     {"notes.txt: not a VST 2.4 preset (.fxp or .fxb): no 'CcnK' header"}},
    {"fxp with a value outside 0..1", render({"@in.wav", "@out.wav", "--state", "@loud.fxp"}), 1,
     {"loud.fxp: parameter 0 of program 'x' is outside 0..1"}},
    {"vstpreset of another class", render({"@in.wav", "@out.wav", "--state", "@other.vstpreset"}, {"--plugin", "@vst3"}), 1,
     {"other.vstpreset: a preset of the VST3 class 00000000000000000000000000000000, not of this plug-in's (44B6F273A08FE5E4F5CB9E37E784DF6F)"}},
    {"vstpreset cut short", render({"@in.wav", "@out.wav", "--state", "@short.vstpreset"}, {"--plugin", "@vst3"}), 1,
     {"short.vstpreset: not a VST3 preset: no 'VST3' header"}},
    {"vstpreset for a VST 2.4 plug-in", render({"@in.wav", "@out.wav", "--state", "@other.vstpreset"}, {"--plugin", "/usr/lib/vst/MVerb-vst.so"}), 1,
     {"other.vstpreset: a VST3 preset, which this plug-in does not read"}},
    {"fxp for an LV2 plug-in of another maker", render({"@in.wav", "@out.wav", "--state", "@mverb.fxp"}, {"--plugin", "http://distrho.sf.net/plugins/MVerb"}), 1,
     {"mverb.fxp: a VST 2.4 preset, which this plug-in does not read"}},
    {"unknown LV2 preset", render({"@in.wav", "@out.wav", "--state", "urn:nobody:preset"}, {"--plugin", "@lv2"}), 1,
     {"urn:nobody:preset: no preset of this URI for urn:marrowlark:pellucine on the LV2 path"}},
    {"folder that is no preset bundle", render({"@in.wav", "@out.wav", "--state", "@locked"}, {"--plugin", "@lv2"}), 1,
     {"locked: not an LV2 preset bundle: give a folder of a manifest.ttl and one preset"}},
    {"LV2 preset of a VST 2.4 plug-in", render({"@in.wav", "@out.wav", "--save-state", "@preset.ttl"}), 1,
     {"preset.ttl: an LV2 preset keeps the state of an LV2 plug-in only"}},
    {"VST3 preset of another maker's VST 2.4 plug-in", render({"@in.wav", "@out.wav", "--save-state", "@x.vstpreset"}, {"--plugin", "/usr/lib/vst/MVerb-vst.so"}), 1,
     {"x.vstpreset: a VST3 preset keeps the state of a VST3 plug-in only"}},
    {"automation file missing", render({"@in.wav", "@out.wav", "--automation", "@absent.json"}), 1, {"absent.json: no such file"}},
    {"automation not JSON", render({"@in.wav", "@out.wav", "--automation", "@broken.json"}), 1,
     {"broken.json: line 2, column ", ": not JSON"}},
    {"automation of an unknown parameter", render({"@in.wav", "@out.wav", "--automation", "@fuzz.json"}), 1,
     {"fuzz.json: \"Fuzz\": the plug-in has no such parameter"}},
    {"automation value outside the range", render({"@in.wav", "@out.wav", "--automation", "@loud.json"}), 1,
     {"loud.json: \"Dust\".points[1]: value 2 is outside the range of 'Dust', 0 to 1"}},
    {"automation times out of order", render({"@in.wav", "@out.wav", "--automation", "@backwards.json"}), 1,
     {"backwards.json: \"Dry/Wet\".points[2]: its time comes before an earlier point's"}},
    {"automation time of no kind", render({"@in.wav", "@out.wav", "--automation", "@when.json"}), 1,
     {"when.json: \"Dust\".points[0]: time \"soon\" is none of frames (96000), seconds (\"1.5s\") or percent (\"50%\")"}},
    {"automation ramp of no kind", render({"@in.wav", "@out.wav", "--automation", "@ramp.json"}), 1,
     {"ramp.json: \"Dust\".ramp: \"smooth\" is neither \"linear\" nor \"step\""}},
    {"automation that is no object", render({"@in.wav", "@out.wav", "--automation", "@list.json"}), 1,
     {"list.json: give an object with one entry per parameter"}},
    {"list in an unknown format", {"list", "--format", "dx"}, 2, {"--format: unknown format 'dx'"}},
    {"list with no time", {"list", "--timeout", "0"}, 2, {"--timeout"}},
    {"info on a file that is no plug-in", {"info", "@notes.txt"}, 1, {"notes.txt: not a VST 2.4 plug-in"}},
    {"info on the VST effect as an Audio Unit", {"info", "--format", "au", "@vst"}, 1, {"not an Audio Unit shell"}},
    {"info in an unknown format", {"info", "--format", "dx", "@vst"}, 2, {"--format: unknown format 'dx'"}},
    {"info with PLUGIN and --plugin", {"info", "@vst", "--plugin", "@vst"}, 2, {"give PLUGIN or --plugin, not both"}},
    {"existing OUTPUT", render({"@in.wav", "@old.wav"}), 1, {"old.wav: exists; give --overwrite (-y) to replace it"}},
    {"OUTPUT onto INPUT without --overwrite", render({"@in.wav", "@in.wav"}), 1, {"in.wav: exists; give --overwrite"}},
    {"batch onto its inputs", render({"@in.wav", "@three.wav", "--output-dir", "@.", "--overwrite"}), 2,
     {"in.wav: is one of the inputs; a batch never writes over its inputs (give another --output-dir)"}},
    {"input cut short with --strict", render({"@cut.wav", "@out.wav", "--strict"}), 1,
     {"cut.wav: 600 frames expected, ", " read: the file is cut short or damaged"}},
    {"unknown subcommand", {"rendr", "@in.wav", "@out.wav"}, 2, {"rendr: unknown subcommand (render, info or list)"}},
    {"unknown option before the subcommand", {"--frobnicate", "render"}, 2, {"--frobnicate: unknown option"}},
    {"option given twice", render({"@in.wav", "@out.wav", "--dust", "0.1", "--dust", "0.2"}), 2,
     {"--dust: given more than once"}},
    {"option without its value", render({"@in.wav", "@out.wav"}, {"--plugin", "@vst", "--format"}), 2,
     {"--format: needs a value"}},
    {"seed not a whole number", render({"@in.wav", "@out.wav", "--seed", "1.5"}), 2,
     {"--seed: '1.5' is not a whole number from 0 to 4294967295"}},
    {"jobs beyond the most", render({"@in.wav", "--output-dir", "@folder.wav", "-j", "100000"}), 2,
     {"--jobs: '100000' is not a whole number from 1 to 512"}},
    {"unknown sample format", render({"@in.wav", "@out.wav", "--sample-format", "12"}), 2,
     {"--sample-format: unknown sample format '12' (8, 16, 24, 32, float or double)"}},
    {"sample format the OUTPUT cannot store", render({"@in.wav", "@out.flac", "--sample-format", "float"}), 2,
     {"out.flac: FLAC does not store 32-bit float samples (--sample-format float)"}},
    {"sample format for a codec of its own", render({"@in.wav", "@out.ogg", "--sample-format", "16"}), 2,
     {"out.ogg: OGG does not store 16-bit samples"}},
    {"unknown dither", render({"@in.wav", "@out.wav", "--dither", "rectangular"}), 2,
     {"--dither: unknown dither 'rectangular' (tpdf or none)"}},
    {"unknown output format", render({"@in.wav", "@out.wav", "--output-format", "wave"}), 2,
     {"--output-format: unknown format 'wave'"}},
    {"standard output without a format", render({"@in.wav", "-"}), 2,
     {"standard output: no extension to tell the audio format; give --output-format"}},
    {"JSON and audio both on standard output", render({"@in.wav", "-", "--output-format", "wav", "--json"}), 2,
     {"--json: standard output carries the audio"}},
    {"standard input in a batch", render({"-", "@in.wav", "--output-dir", "@folder.wav"}), 2,
     {"-: standard input goes with one INPUT OUTPUT, not with --output-dir"}},
    {"standard input that is no audio", render({"-", "@out.wav"}), 1, {"standard input: not an audio file"}},
    {"a failed render to standard output writes nothing there", render({"@missing.wav", "-", "--output-format", "wav"}), 1,
     {"missing.wav: no such file"}},
    {"state saved to standard output", render({"@in.wav", "@out.wav", "--save-state", "-"}), 2,
     {"--save-state: give a file; standard output is for audio only"}},
};

// The bytes are those of the string and nothing more: no terminating zero and no added newline, so
// a text that needs a last newline has to carry it.
void writeText(const std::string& path, const std::string& text) { writeBytes(path, {text.begin(), text.end()}); }

// Bytes one by one: characters and numbers.
void append(std::vector<std::uint8_t>& bytes, std::initializer_list<int> values) {
    // The values come as int so that sizes, numbers and character literals can stand in one list
    // without narrowing errors. The cast keeps the low 8 bits, so a value above 255 would be cut
    // silently.
    for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
}
// A quoted literal picks this overload and a braced list the one above. The conversion to
// std::string drops the literal's terminating zero, so "CcnK" adds exactly four bytes.
void append(std::vector<std::uint8_t>& bytes, const std::string& text) {
    for (char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
}

// An .fxp of parameter values: 'CcnK', its size, 'FxCk', version 1, the
// plug-in's id, its version, the count, a name, then the values (big-endian).
std::vector<std::uint8_t> program(const std::string& id, const std::vector<std::uint8_t>& values) {
    // The result is 56 bytes plus the values: 4 for 'CcnK', 4 for the size, then the 48 fixed
    // bytes that the size counts. Two values make 64 bytes.
    std::vector<std::uint8_t> bytes;
    append(bytes, "CcnK");
    // The size counts what follows it: 'FxCk', version, id, plug-in version and count at 4 bytes
    // each, then 28 of name, which is 48, plus the values. One value gives 52. Only the last of
    // the four bytes is filled, which holds for up to 207 bytes of values.
    append(bytes, {0, 0, 0, static_cast<int>(48 + values.size())});
    append(bytes, "FxCk");
    append(bytes, {0, 0, 0, 1});
    // The id has to be four characters, like "plcn". Another length would shift the fields after
    // it and make the size above wrong.
    append(bytes, id);
    // The first four numbers are the plug-in's version, the next four the count. A value is a
    // 4-byte float, so 8 bytes of values give a count of 2. The 'x' begins the program's name,
    // which the message for loud.fxp quotes.
    append(bytes, {0, 0, 0, 1, 0, 0, 0, static_cast<int>(values.size() / 4), 'x'});
    // Fills the name up to its fixed 28 bytes: the 'x' and 27 zeros, which resize() supplies.
    bytes.resize(bytes.size() + 27);
    // The caller hands over floats already encoded, high byte first: 0x3f 0 0 0 is 0.5 and 0x40 0
    // 0 0 is 2.
    for (std::uint8_t value : values) bytes.push_back(value);
    return bytes;
}

// A .vstpreset of an empty component state: 'VST3', version 1, the class
// id, the chunk list's offset, then the list (little-endian).
std::vector<std::uint8_t> vst3Preset(const std::string& classId) {
    // The header takes 48 bytes: 4 of 'VST3', 4 of version, 32 of class id and 8 of offset. The
    // list adds 28, so the whole preset is 76 bytes.
    std::vector<std::uint8_t> bytes;
    append(bytes, "VST3");
    append(bytes, {1, 0, 0, 0});
    // Must be 32 characters, the class id written out as hexadecimal text. With another length the
    // list would no longer start at 48, the offset written next.
    append(bytes, classId);
    // A 64-bit offset, low byte first. It is 48 because no chunk data stands between the header
    // and the list.
    append(bytes, {48, 0, 0, 0, 0, 0, 0, 0});
    append(bytes, "ListComp");
    // Slips the number of entries, 1, in front of the last four characters, which turns "ListComp"
    // into "List", 1, "Comp": the list's own id, its count, then the id of its single entry.
    bytes.insert(bytes.end() - 4, {1, 0, 0, 0});
    // The entry's place and length, 8 bytes each: offset 48 and length 0. The component state is
    // empty, so its offset can be the same as the list's.
    append(bytes, {48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

// GoogleTest finds this by argument-dependent lookup when it prints a test's parameter, so it has
// to stay in the namespace of BadInput. Without it a failure would show the struct as raw bytes.
void PrintTo(const BadInput& bad, std::ostream* out) { *out << bad.name; }

// GoogleTest builds a new fixture object for each test, so a row gets files of its own and cannot
// see what an earlier run left behind.
class TestFiles : public ::testing::Test {
protected:
    // Runs before the test body, so the snapshots taken there already hold these files. An
    // addition here must not create a name that a row expects to be missing, such as nowhere,
    // absent.so or missing.wav.
    void SetUp() override {
        // The good input: 2 channels of 600 frames at 48000 Hz, which is 12.5 ms. Messages in the
        // table rest on these numbers, such as "has 2 channels" and "600 frames expected".
        writeAudio(folder / "in.wav", 2, 48000, testSignal(2, 600));
        // One channel more than the VST plug-in takes, for the channel row. The batch rows use it
        // as a second input with a name of its own.
        writeAudio(folder / "three.wav", 3, 48000, testSignal(3, 600));
        writeAudio(folder / "secret.wav", 2, 48000, testSignal(2, 600));
        // Comes after the write, since the bits would also keep an ordinary user from writing the
        // file.
        fs::permissions(folder / "secret.wav", fs::perms::none);
        // Plays several parts in the table: an input that is no audio, a plug-in that is no
        // binary, a state in no known form, and a plain file where a folder is asked for.
        writeBytes(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
        // "MZ" is the signature that Windows executables begin with. The row expects advice about
        // a Linux build instead of the plain "not a VST 2.4 plug-in" that notes.txt gets.
        writeBytes(folder / "windows.dll", {'M', 'Z', 0x90, 0, 3, 0, 0, 0});
        // The id alone makes this preset wrong for the plug-in under test, whose id is 'plcn'; it
        // carries no values, so its count is 0.
        writeBytes(folder / "mverb.fxp", program("MVrb", {}));
        // The right id with a single value, 2.0, which is outside 0..1. The message therefore
        // names parameter 0.
        writeBytes(folder / "loud.fxp", program("plcn", {0x40, 0, 0, 0}));
        // Two values of 0.5, a preset complete in form until the next step shortens it.
        auto cut = program("plcn", {0x3f, 0, 0, 0, 0x3f, 0, 0, 0});
        // Leaves 62 of 64 bytes. The header still announces two values, but the second has just 2
        // of its 4 bytes, so a reader has to notice the end of the file in the middle of a value.
        cut.resize(cut.size() - 2);
        writeBytes(folder / "short.fxp", cut);
        // A complete preset whose class id is 32 characters '0'. The message quotes that id next
        // to the plug-in's own.
        writeBytes(folder / "other.vstpreset", vst3Preset(std::string(32, '0')));
        // The four letters with nothing after them. The row still expects "no 'VST3' header", so
        // the letters alone must not pass for one.
        writeBytes(folder / "short.vstpreset", {'V', 'S', 'T', '3'});
        writeText(folder / "broken.json", "{ \"Dust\": \n { \"points\": [[0, 1]  ");
        // Well-formed JSON with a sound point, so the unknown parameter name is the one thing to
        // refuse.
        writeText(folder / "fuzz.json", R"({"Fuzz": {"points": [[0, 1]]}})");
        // The first point is within the range and the second is not, so the message must say
        // points[1]: indices count from 0.
        writeText(folder / "loud.json", R"({"Dust": {"points": [[0, 1], [10, 2]]}})");
        // At 48000 Hz the times are frame 0, frame 48000 and frame 24000. The third comes before
        // the second, hence points[2]; the order can be judged only after the times are turned
        // into one unit.
        writeText(folder / "backwards.json", R"({"Dry/Wet": {"ramp": "step", "points": [[0, 1], ["1s", 0], ["0.5s", 1]]}})");
        writeText(folder / "when.json", R"({"Dust": {"points": [["soon", 1]]}})");
        writeText(folder / "ramp.json", R"({"Dust": {"ramp": "smooth", "points": [[0, 1]]}})");
        // Valid JSON, but an array at the top level where an object is expected.
        writeText(folder / "list.json", R"([[0, 1]])");
        // Three bytes that are no audio file, so a render that replaced them would show up in the
        // comparison of contents.
        writeBytes(folder / "old.wav", {'o', 'l', 'd'});
        // Starts from the finished in.wav, so it must come after that file is written.
        auto cutAudio = fileBytes(folder / "in.wav");
        // Cuts the file in half but leaves its header as it was, so 600 frames are still announced
        // while fewer can be read. The row leaves a gap for the number read.
        cutAudio.resize(cutAudio.size() / 2);
        writeBytes(folder / "cut.wav", cutAudio);
        // Three bytes where the plug-in's state has 8, as the message for the VST 2.4 plug-in
        // says. The CLAP, VST3 and LV2 rows use the same file and expect a shorter message.
        writeBytes(folder / "short.state", {0, 0, 0});
        // Valid Turtle that names the plug-in under test, yet nowhere says that <urn:s> is a
        // preset. The right target must not be enough.
        writeText(folder / "unapplied.ttl",
                  "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<urn:s> lv2:appliesTo <urn:marrowlark:pellucine> .\n");
        writeText(folder / "odd.ttl", "<urn:s> a <http://?> ; <http://lv2plug.in/ns/lv2core#appliesTo> <upre:nllucine:x> \n");
        writeText(folder / "mverb.ttl", "<urn:s> a pset:Preset ;\n  lv2:appliesTo <http://distrho.sf.net/plugins/MVerb> .\n");
        // A folder with the name of an audio file, for the row "OUTPUT a folder". Batch rows also
        // use it as an output folder that exists and can be written to.
        fs::create_directory(folder / "folder.wav");
        fs::create_directory(folder / "bundle.lv2");
        // A comment alone is valid Turtle without a statement, so the bundle can be read but
        // describes no plug-in.
        writeBytes(folder / "bundle.lv2/manifest.ttl", {'#', '\n'});
        fs::create_directory(folder / "locked");
        // Read and search but no write, for owner, group and others alike: the folder can be found
        // and listed, but nothing can be created in it. The value replaces the old mode, so a
        // right left out here is taken away.
        fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    }

    // The exact names are tested before the general "@" rule, which would otherwise look for a
    // file called "vst" in the test folder. A test file can therefore not bear one of these names.
    std::string expand(const std::string& argument) const {
        if (argument == "@vst") return Binaries::vst();
        if (argument == "@au") return Binaries::audioUnit();
        if (argument == "@null") return Binaries::nullEntryPlugin();
        if (argument == "@vst3") return Binaries::vst3();
        if (argument == "@clap") return Binaries::clap();
        // Drops the five characters "@clap" and keeps the "#", so "@clap#nobody.nothing" becomes
        // the library's path followed by "#nobody.nothing".
        if (argument.starts_with("@clap#")) return Binaries::clap() + argument.substr(5);
        if (argument == "@lv2") return Binaries::lv2();
        // The rest may be a path with folders, as in "@nowhere/out.wav", or ".", which stands for
        // the test folder itself. The name need not exist.
        if (argument.starts_with("@")) return folder / argument.substr(1);
        return argument;
    }

    // Maps a name to the file's bytes, so two snapshots compare with ==. Subfolders are left out,
    // as they have no bytes to read; their names are compared through folder.entries().
    std::map<std::string, std::vector<std::uint8_t>> contents() const {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& name : folder.entries())
            if (fs::is_regular_file(folder.path() / name)) files[name] = fileBytes(folder / name);
        return files;
    }

    // A member, so it exists before SetUp() runs and is destroyed with the fixture, after the
    // test's checks.
    TempFolder folder;
};

// Adds just the parameter interface, because TestFiles already brings ::testing::Test;
// TestWithParam would bring that base a second time. TestFiles itself stays free of parameters, so
// a plain TEST_F can use it.
class BadInputs : public TestFiles, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, FailWithOneLineAndTouchNothing) {
    const BadInput& bad = GetParam();
    std::vector<std::string> arguments;
    for (const auto& argument : bad.arguments) arguments.push_back(expand(argument));
    // Both snapshots must be taken after SetUp() and before the run. The names reveal a file that
    // was added or removed, the contents a file that was changed under the same name.
    const auto entriesBefore = folder.entries();
    const auto contentsBefore = contents();

    // Passes the row's wish for a run in which file permissions count.
    const RunResult result = pellucine(arguments, RunAs{bad.unprivileged, {}});

    EXPECT_EQ(result.exitCode, bad.exitCode) << result.err;
    // Stops the test here if there is not exactly one newline, since the checks of the message
    // below treat stderr as a single line. A message without its closing newline fails as well.
    ASSERT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.err.starts_with("pellucine: ")) << result.err;
    // Where the search for the next part begins. It moves behind each match, so the parts must
    // appear in order and cannot overlap.
    std::size_t from = 0;
    for (const auto& part : bad.message) {
        const auto at = result.err.find(part, from);
        EXPECT_NE(at, std::string::npos) << "'" << part << "' not in: " << result.err;
        // After a miss the position stays where it was, so the later parts are still looked for
        // and one run reports each missing part.
        if (at != std::string::npos) from = at + part.size();
    }
    // Holds for the rows with "-" as OUTPUT too: a failed render must not have sent the beginning
    // of an audio file.
    EXPECT_EQ(result.out, "");
    // Catches an OUTPUT, a temporary file or a newly created output folder that the failed run
    // left behind.
    EXPECT_EQ(folder.entries(), entriesBefore);
    EXPECT_EQ(contents(), contentsBefore);
}

// A row's full name is Table/BadInputs.FailWithOneLineAndTouchNothing/ and its changed name, so a
// single row can be picked with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts letters, digits and underscores here. "fxp with
                             // a value outside 0..1" becomes fxp_with_a_value_outside_0__1. Row
                             // names should stay plain ASCII, as std::isalnum is not defined for a
                             // negative char.
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// An OUTPUT that exists stays as it was when a render fails after the
// temporary file was made.
TEST_F(TestFiles, FailureLeavesAnExistingOutputAsItWas) {
    // Written before the snapshot of names, so that out.wav belongs to the state that must
    // survive.
    writeBytes(folder / "out.wav", {'o', 'l', 'd'});
    const auto entriesBefore = folder.entries();
    // --overwrite takes the run past the refusal of an existing OUTPUT, so that it fails for
    // another reason: the folder nowhere, meant to hold the saved state, does not exist. The paths
    // are given in full because expand() is not used here.
    const RunResult result = pellucine(
        {"render", folder / "in.wav", folder / "out.wav", "--plugin", Binaries::vst(), "--save-state", folder / "nowhere/x",
         "--overwrite"});
    EXPECT_EQ(result.exitCode, 1);
    // Makes sure the run failed over the state file x and its folder, and not over something
    // earlier that would leave out.wav alone anyway.
    EXPECT_NE(result.err.find("x: folder "), std::string::npos) << result.err;
    // A temporary file left next to out.wav would show up as an extra name.
    EXPECT_EQ(folder.entries(), entriesBefore);
    EXPECT_EQ(fileBytes(folder / "out.wav"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace pellucine::testing
