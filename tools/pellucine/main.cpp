// pellucine: renders audio files through plug-ins of every format and shows
// what a host sees of a plug-in.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <new>

#include "engine/failure.h"
#include "info.h"
#include "render.h"

using namespace pellucine::tool;
using namespace pellucine::engine;

namespace {

const char* const kFormatHelp =
    "vst2 (VST 2.4 .so), vst3 (.vst3 bundle), clap (.clap), lv2 (bundle or plug-in URI), au (the Audio "
    "Unit shell's shared object, any number of channels)";

void addPluginOptions(CLI::App& command, std::string& format, std::string& plugin) {
    command.add_option("--format", format, kFormatHelp)->type_name("FORMAT")->capture_default_str();
    command.add_option("--plugin", plugin, "Another plug-in of that format: a binary, a bundle or an LV2 URI")
        ->type_name("PATH|URI")
        ->default_str("our own plug-in of the format, beside this program");
}

void addRenderOptions(CLI::App& command, RenderOptions& options, std::string& shell) {
    command
        .add_option("FILES", options.files,
                    "INPUT OUTPUT: the audio file to process (any format libsndfile reads) and the file to "
                    "write, whose extension picks the format (wav, aiff, flac, caf, w64, ...); OUTPUT may be "
                    "INPUT itself and is replaced only when the render has succeeded. With --output-dir: "
                    "every input, each written under its own name into DIR")
        ->type_name("FILE");
    command.add_option("--output-dir", options.outputFolder,
                       "Renders every input into this folder, several at once")
        ->type_name("DIR");
    command.add_option("-j,--jobs", options.parallel, "Files rendered at once with --output-dir")
        ->type_name("N")
        ->check(CLI::Range(1u, kMaxParallelRenders))
        ->default_str("all cores");
    addPluginOptions(command, options.format, options.plugin);
    command.add_option("--shell", shell, "The older spelling of --format: vst is vst2, au is au")
        ->check(CLI::IsMember({"vst", "au"}));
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
    command.add_option("--precision", options.precision,
                       "32 or 64-bit processing; 64 writes 64-bit float WAV/AIFF, where the plug-in can")
        ->check(CLI::IsMember({32, 64}))
        ->capture_default_str();
    command.add_option("--block", options.block, "Frames per processing call; the last block is shorter")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("--seed", options.seed,
                       "Calls srand(N) right before each instance is created, so the render is "
                       "reproducible bit for bit")
        ->type_name("N")
        ->default_str("none: the plug-in seeds itself as in a host");
    command.add_option("--state", options.state,
                       "Restores a saved plug-in state (as --save-state writes it) before processing")
        ->type_name("FILE");
    command.add_option("--save-state", options.saveState,
                       "Writes the plug-in's state after processing (one INPUT OUTPUT only)")
        ->type_name("FILE");
    command.add_flag("--quiet,-q", options.quiet, "No progress bar and no notes on stderr");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders audio files through plug-ins of every format (VST 2.4, VST3, CLAP, LV2, the Audio "
                 "Unit shell) and shows what a host sees of a plug-in.",
                 "pellucine"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Help for every subcommand");

    RenderOptions renderOptions;
    std::string shell;
    CLI::App* renderCommand = app.add_subcommand(
        "render", "Runs INPUT through the plug-in into OUTPUT, or every input into --output-dir");
    addRenderOptions(*renderCommand, renderOptions, shell);

    InfoOptions infoOptions;
    std::string infoPlugin;
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Opens a plug-in and prints what a host sees: identity, version, ids, channels, "
                "parameters, latency, tail and the format's features");
    infoCommand->add_option("PLUGIN", infoPlugin, "The plug-in, as --plugin names it")
        ->type_name("PATH|URI");
    addPluginOptions(*infoCommand, infoOptions.format, infoOptions.plugin);
    infoCommand->add_flag("--json", infoOptions.json, "Print one JSON object");

    try {
        app.parse(argc, argv);
        if (!shell.empty()) {
            if (renderCommand->count("--format") > 0)
                throw CLI::ValidationError("--shell", "give --format only");
            renderOptions.format = shell == "vst" ? "vst2" : "au";
        }
        if (!infoPlugin.empty()) {
            if (!infoOptions.plugin.empty()) throw CLI::ValidationError("PLUGIN", "give PLUGIN or --plugin, not both");
            infoOptions.plugin = infoPlugin;
        }
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "pellucine: " << e.what() << " (see --help)\n";
        return kExitUsage;
    }

    try {
        if (*renderCommand) return render(renderOptions);
        printInfo(infoOptions);
        return 0;
    } catch (const Failure& e) {
        std::cerr << "pellucine: " << e.what() << "\n";
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        std::cerr << "pellucine: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "pellucine: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "pellucine: the plug-in failed with an exception of its own\n";
    }
    return kExitFailure;
}
