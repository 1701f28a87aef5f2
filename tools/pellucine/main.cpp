// pellucine: renders audio files through plug-ins of every format and shows
// what a host sees of a plug-in.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "engine/failure.h"
#include "help.h"
#include "info.h"
#include "list.h"
#include "render.h"
#include "safe_output.h"
#include "shell/identity.h"

using namespace pellucine::tool;
using namespace pellucine::engine;

namespace {

const char* const kFormatHelp =
    "The plug-in format: vst2 (VST 2.4 .so), vst3 (.vst3 bundle), clap (.clap), lv2 (bundle or plug-in URI), au "
    "(the Audio Unit shell's shared object, any number of channels)";

// The options whose values the program checks itself, as typed.
struct TypedValues {
    // Kept as text so that takeTypedValues can word the errors itself; an empty string means the
    // option was not given.
    std::string jobs, precision, block, seed, shell;
    bool json = false;
};

// Shared by render and info. CLI11 keeps references to both strings and writes them while parsing,
// so they must outlive the parser. default_str only supplies text for the help: without the option
// the string stays as it was, and the choice is made later.
void addPluginOptions(CLI::App& command, std::string& format, std::string& plugin) {
    command.add_option("--format", format, kFormatHelp)
        ->type_name("FORMAT")
        ->default_str("from the plug-in's path (.vst3, .clap, .lv2, a URI, the entry a .so exports); vst2");
    command.add_option("--plugin", plugin, "Another plug-in of that format: a binary, a bundle or an LV2 URI")
        ->type_name("PATH|URI")
        ->default_str("our own plug-in of the format, beside this program");
}

void addRenderOptions(CLI::App& command, RenderOptions& options, TypedValues& typed) {
    // A positional has no dashes, so the help shows it by its type name, `INPUT OUTPUT`. The list
    // takes one or more files; which of them is the output depends on --output-dir.
    command
        .add_option("FILES", options.files,
                    "The audio file to process (any format libsndfile reads) and the file to write, whose extension picks the format (wav, aiff, flac, caf, w64, rf64, ...). - is "
                    "standard input or output. OUTPUT may be INPUT itself with --overwrite, and is replaced "
                    "only when the render has succeeded. With --output-dir: every input, each written under "
                    "its own name into DIR")
        ->type_name("INPUT OUTPUT");
    // When this stays empty, two files mean an input and an output; takeTypedValues relies on that
    // when it looks for `-`.
    command.add_option("--output-dir", options.outputFolder,
                       "Renders every input into this folder (made when missing), several at once; never over "
                       "an input")
        ->type_name("DIR");
    command.add_option("-j,--jobs", typed.jobs, "Files rendered at once with --output-dir")
        ->type_name("N")
        ->default_str("one per core");
    command.add_flag("-y,--overwrite", options.overwrite,
                     "Replaces an OUTPUT that exists; without it an existing OUTPUT is refused");
    addPluginOptions(command, options.format, options.plugin);
    command.add_option("--shell", typed.shell, "The older spelling of --format: vst is vst2, au is au")
        ->type_name("vst|au");
    // Without allow_extra_args(false) one --param would also take the words after it: in `--param
    // Dust=0.5 in.wav out.wav` the files would be read as parameters. To set several, the option
    // is repeated.
    command.add_option("--param", options.parameters,
                       "Sets a parameter by its name or id (as `pellucine info` lists them) to a value in its "
                       "range; may be repeated; after --state, --dust and --mix")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    command.add_option("--dust", options.dust, "Dust, 0 to 1: short for --param Dust=X")
        ->type_name("X")
        ->default_str("0");
    command.add_option("--mix", options.mix, "Dry/Wet, 0 (dry) to 1 (wet): short for --param Dry/Wet=X")
        ->type_name("X")
        ->default_str("1");
    command.add_option("--precision", typed.precision, "32 or 64-bit processing, where the plug-in can")
        ->type_name("32|64")
        ->default_str("32");
    command.add_option("--block", typed.block, "Frames per processing call; the last block is shorter")
        ->type_name("N")
        ->default_str("512");
    command.add_option("--seed", typed.seed,
                       "Calls srand(N) right before each file's instance (a mono plug-in's first) is created, and "
                       "seeds the dither, so the render is reproducible bit for bit")
        ->type_name("N")
        ->default_str("none: the plug-in seeds itself as in a host");
    command.add_option("--state", options.state,
                       "Restores a saved state or preset before processing: the format's own bytes, an .fxp or "
                       ".fxb (VST 2.4), a .vstpreset (VST3), an LV2 preset file, bundle folder or URI")
        ->type_name("FILE|URI");
    command.add_option("--save-state", options.saveState,
                       "Writes the plug-in's state after processing (one INPUT OUTPUT only), in the form its "
                       "extension names: .fxp, .fxb, .vstpreset, .ttl, a .lv2 preset bundle folder, else raw")
        ->type_name("FILE");
    // capture_default_str shows the value the variable holds at this moment, so RenderOptions must
    // already carry its default when the options are added. --dither works the same way.
    command.add_option("--state-format", options.stateFormat,
                       "The form of --state and --save-state: auto (by extension), raw, fxp, fxb, vstpreset, lv2")
        ->type_name("FORM")
        ->capture_default_str();
    command.add_option("--tail", options.tail,
                       "Renders on past the input, feeding silence: SECONDS, or auto (until the output has stayed "
                       "below -100 dBFS for 0.5 s, at most 60 s)")
        ->type_name("SECONDS|auto")
        ->default_str("the tail the plug-in states, at most 60 s");
    // The leading `!` makes this a negative flag: giving it stores false in latencyCompensation,
    // and leaving it out keeps the default.
    command.add_flag("!--no-latency-compensation", options.latencyCompensation,
                     "Keeps the plug-in's latency in the output instead of lining it up with the input");
    command.add_option("--out-channels", options.outputChannels,
                       "Output channels, more than the input's: the plug-in's further outputs")
        ->type_name("N")
        ->default_str("the input's");
    command.add_option("--automation", options.automation,
                       "Automates parameters from a JSON file: {\"NAME\": {\"ramp\": \"linear\"|\"step\", "
                       "\"points\": [[TIME, VALUE], ...]}}, TIME in frames, \"1.5s\" or \"50%\"")
        ->type_name("FILE");
    command.add_option("--output-format", options.outputFormat,
                       "The output's format, for - or in place of OUTPUT's extension (with --output-dir, the "
                       "outputs take its extension): wav, flac, aiff, au, caf, raw, w64, rf64, ogg, ...")
        ->type_name("FORMAT");
    command.add_option("--sample-format", options.sampleFormat,
                       "The output's samples: 8, 16, 24 or 32-bit integers, float or double")
        ->type_name("8|16|24|32|float|double")
        ->default_str("the input's: an integer input keeps its width, others get the processing's float");
    command.add_option("--dither", options.dither,
                       "Into integer samples: tpdf (triangular, 1 LSB either way, seeded by --seed) or none")
        ->type_name("tpdf|none")
        ->capture_default_str();
    command.add_flag("--strict", options.strict,
                     "Fails, writing nothing, when an input holds fewer frames than its header promises; "
                     "without it the render goes on with what can be read and says so");
    // Goes into TypedValues, not RenderOptions, because main prints the JSON once render has
    // returned or thrown.
    command.add_flag("--json", typed.json,
                     "Prints one JSON object on stdout: each file with its frames, seconds, format, sample "
                     "format, clipped samples, warnings, or why it failed");
    command.add_flag("--quiet,-q", options.quiet, "No progress bar, notes or batch summary on stderr");
}

// A whole number in [least, most] typed for `option`.
std::uint64_t wholeNumber(const std::string& option, const std::string& text, std::uint64_t least,
                          std::uint64_t most) {
    // from_chars accepts no leading space or sign for an unsigned value and reports overflow as an
    // error. Comparing `end` with `last` refuses trailing text: `512` passes, `512x`, `-1` and an
    // empty string do not.
    std::uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last || value < least || value > most)
        throw usageError(option + ": '" + text + "' is not a whole number from " + std::to_string(least) +
                         " to " + std::to_string(most));
    return value;
}

// Runs after the parse and only for render. Options that were not typed leave the defaults in
// `options` alone, so `--seed 0` is a seed and not the same as giving none.
void takeTypedValues(const TypedValues& typed, CLI::App& command, RenderOptions& options) {
    if (!typed.jobs.empty())
        options.parallel = static_cast<unsigned>(wholeNumber("--jobs", typed.jobs, 1, kMaxParallelRenders));
    if (!typed.precision.empty()) {
        if (typed.precision != "32" && typed.precision != "64")
            throw usageError("--precision: '" + typed.precision + "' is neither 32 nor 64");
        // The check above leaves only 32 and 64, so stoi cannot fail.
        options.precision = std::stoi(typed.precision);
    }
    // The upper bound, 16777216, fits a signed 32-bit number, so the cast loses nothing. 0 is let
    // through here as well.
    if (!typed.block.empty())
        options.block = static_cast<std::int32_t>(wholeNumber("--block", typed.block, 0, 1 << 24));
    // The bound is the largest 32-bit unsigned value, 4294967295; a greater seed is refused
    // instead of being cut short by the cast.
    if (!typed.seed.empty()) options.seed = static_cast<unsigned>(wholeNumber("--seed", typed.seed, 0, 0xFFFFFFFFu));
    if (!typed.shell.empty()) {
        if (typed.shell != "vst" && typed.shell != "au")
            throw usageError("--shell: unknown shell '" + typed.shell + "' (vst or au)");
        // Looks at whether --format was typed, not at its value, so the two are refused together
        // even when they agree. It must come before options.format is overwritten below.
        if (command.count("--format") > 0) throw usageError("--shell: give --format only");
        options.format = typed.shell == "vst" ? "vst2" : "au";
    }
    // `-` counts as the output only as the second of two files and without --output-dir; with a
    // folder every file is an input.
    const bool toStandardOutput = options.outputFolder.empty() && options.files.size() == 2 && options.files[1] == "-";
    if (typed.json && toStandardOutput)
        throw usageError("--json: standard output carries the audio (OUTPUT is -)");
}

// The parser's errors in the program's own words: "OPTION: what is wrong".
std::string plainMessage(const CLI::ParseError& error) {
    std::string text = error.what();
    const auto colon = text.find(": ");
    const std::string option = text.starts_with("-") && colon != std::string::npos ? text.substr(0, colon) : "";
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The unexpected words follow the colon, and only the first is named: for `...: --foo bar`
        // this gives `--foo: unknown option`, for `...: x y` it gives `'x': not expected here`.
        std::string extra = colon == std::string::npos ? text : text.substr(colon + 2);
        extra = extra.substr(0, extra.find(' '));
        return extra.starts_with("-") ? extra + ": unknown option" : "'" + extra + "': not expected here";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !option.empty()) {
        // The parser uses one exception type for too many and too few values, so its text decides:
        // `--seed: At Most 1 required but received 2` becomes `--seed: given more than once; give
        // it once`.
        if (text.find("At Most") != std::string::npos) return option + ": given more than once; give it once";
        return option + ": needs a value";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // "Could not convert: --out-channels = x"
        const auto equals = text.find(" = ");
        // The 2 and 3 below are the lengths of `: ` and ` = `. The example above becomes
        // `--out-channels: 'x' is not a number`. Requiring the colon before the equals sign keeps
        // the length handed to substr from going below zero.
        const auto name = text.find(": ");
        if (equals != std::string::npos && name != std::string::npos && name < equals)
            return text.substr(name + 2, equals - name - 2) + ": '" + text.substr(equals + 3) + "' is not a number";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && text.find("subcommand") != std::string::npos)
        return "give a subcommand: render, info or list";
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

// Sets up the parser, answers a lone version flag, parses, and then runs the one subcommand that
// was given. Mistakes in the command line are handled by the first try block, with a hint to
// --help; what goes wrong while working is handled by the second, which also keeps the promise of
// --json.
int main(int argc, char** argv) {
    CLI::App app{"Renders audio files through plug-ins of every format (VST 2.4, VST3, CLAP, LV2, the Audio "
                 "Unit shell) and shows what a host sees of a plug-in.",
                 "pellucine"};
    // Must come before the subcommands are added, since CLI11 gives each the formatter its parent
    // has at that moment.
    app.formatter(std::make_shared<HelpText>());
    // Exactly one subcommand has to be given. The end of main rests on this: what is neither
    // render nor list must be info.
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", "Prints this help");
    app.set_help_all_flag("--help-all", "Prints the help of every subcommand");
    bool versionWanted = false;  // answered before parsing; listed for the help
    app.add_flag("-V,--version", versionWanted, "Prints the version");

    // The options added below refer to these objects, so they have to live until the parse is
    // over; the later steps then read the results from them.
    RenderOptions renderOptions;
    TypedValues typed;
    CLI::App* renderCommand = app.add_subcommand(
        "render", "Runs INPUT through the plug-in into OUTPUT, or every input into --output-dir");
    addRenderOptions(*renderCommand, renderOptions, typed);

    InfoOptions infoOptions;
    // Kept apart from infoOptions.plugin, so that giving both PLUGIN and --plugin can be noticed
    // after the parse.
    std::string infoPlugin;
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Opens a plug-in and prints what a host sees: identity, version, ids, channels, "
                "parameters, latency, tail and the format's features");
    infoCommand->add_option("PLUGIN", infoPlugin, "The plug-in, as --plugin names it")
        ->type_name("PLUGIN");
    addPluginOptions(*infoCommand, infoOptions.format, infoOptions.plugin);
    infoCommand->add_flag("--json", infoOptions.json, "Prints one JSON object");

    ListOptions listOptions;
    CLI::App* listCommand = app.add_subcommand(
        "list", "Lists the plug-ins installed where hosts look (VST_PATH, VST3_PATH, CLAP_PATH, LV2_PATH, else "
                "the vst, vst3, clap and lv2 folders under /usr/lib, /usr/local/lib and ~/.): name, vendor, "
                "format, kind, channels; each opened in a process of its own, as DAWs scan");
    listCommand->add_option("FOLDER", listOptions.folders, "Looks in these folders instead")->type_name("FOLDER");
    listCommand->add_option("--format", listOptions.format, "Lists plug-ins of this format only")
        ->type_name("FORMAT")
        ->default_str("every format");
    // The parser itself refuses values outside 0.1 to 3600 seconds, so listPlugins gets a positive
    // limit. The default shown in the help is read from ListOptions.
    listCommand->add_option("--timeout", listOptions.timeout,
                            "Seconds a plug-in may take to open before its scan is stopped")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
    listCommand->add_flag("--json", listOptions.json, "Prints one JSON object");
    for (CLI::App* command : {renderCommand, infoCommand, listCommand})
        command->set_help_flag("-h,--help", "Prints this help");

    // Only a lone version flag is answered here. The parser would refuse it for want of a
    // subcommand.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::cout << "pellucine " << pellucine::identity::kVersion << "\n";
        return 0;
    }
    try {
        const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
        const auto named = [&](const CLI::App* command) { return command->get_name() == argv[1]; };
        // A mistyped first word is named here, before the parser can complain of something less to
        // the point: `rendr a.wav` gives `rendr: unknown subcommand (render, info or list)`. The
        // test of argc comes first because `named` reads argv[1].
        if (argc > 1 && argv[1][0] != '-' && std::none_of(commands.begin(), commands.end(), named))
            throw usageError(std::string(argv[1]) + ": unknown subcommand (render, info or list)");
        // CLI11 reports a wish for help as an exception that also derives from ParseError, so both
        // kinds of help have to be caught before it. app.exit prints the help and returns the exit
        // code for it.
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp& e) {
            return app.exit(e);
        } catch (const CLI::CallForAllHelp& e) {
            return app.exit(e);
        } catch (const CLI::ParseError& e) {
            throw usageError(plainMessage(e));
        }
        // A CLI::App converts to true when it was given on the command line. The check has to wait
        // until here because it needs the parsed strings.
        if (*renderCommand) takeTypedValues(typed, *renderCommand, renderOptions);
        if (!infoPlugin.empty()) {
            if (!infoOptions.plugin.empty()) throw usageError("PLUGIN: give PLUGIN or --plugin, not both");
            infoOptions.plugin = infoPlugin;
        }
    } catch (const Failure& e) {
        std::cerr << "pellucine: " << e.what() << " (see pellucine --help)\n";
        return e.exitCode();
    }

    // With --json a render always ends with its object on stdout, also when it stops.
    const auto printJson = [&](const nlohmann::ordered_json& object) {
        if (*renderCommand && typed.json) std::cout << object.dump(2) << "\n";
    };
    // The common end for a command that failed: the message goes to stderr and, for render with
    // --json, into an object with an empty list of files. A single render counts as 1 failed; with
    // --output-dir the count is 0, as the message is about the run and not about one file. The
    // exit code is handed back for main to return.
    const auto stopped = [&](const std::string& message, int exitCode) {
        std::cerr << "pellucine: " << message << "\n";
        printJson({{"rendered", 0}, {"failed", renderOptions.outputFolder.empty() ? 1 : 0},
                   {"files", nlohmann::ordered_json::array()}, {"error", message}});
        return exitCode;
    };
    try {
        if (*renderCommand) {
            // Comes before render, so that it is in effect for the whole time files are being
            // written.
            removeTemporaryFilesOnSignals();
            const RenderSummary summary = render(renderOptions);
            printJson(summaryJson(summary));
            // Goes to stderr, so stdout holds nothing but the JSON object when --json is given.
            // --quiet silences this line but not the JSON.
            if (summary.batch && !renderOptions.quiet) std::cerr << "pellucine: " << summaryLine(summary) << "\n";
            return summary.exitStatus();
        }
        if (*listCommand) {
            listPlugins(listOptions);
            return 0;
        }
        printInfo(infoOptions);
        // The order of the handlers below matters: bad_alloc is itself a std::exception and would
        // be taken by that handler if it stood first. The last one catches thrown objects of other
        // types, which plug-in code running in this process may let out.
        return 0;
    } catch (const Failure& e) {
        return stopped(e.what(), e.exitCode());
    } catch (const std::bad_alloc&) {
        return stopped("out of memory", kExitFailure);
    } catch (const std::exception& e) {
        return stopped(e.what(), kExitFailure);
    } catch (...) {
        return stopped("the plug-in failed with an exception of its own", kExitFailure);
    }
}
