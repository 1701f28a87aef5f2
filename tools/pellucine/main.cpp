// pellucine: renders audio files through the built plug-ins and shows what a
// host sees of a plug-in.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <new>

#include "failure.h"
#include "info.h"
#include "render.h"

using namespace pellucine::tool;

namespace {

void addRenderOptions(CLI::App& command, RenderOptions& options) {
    command.add_option("INPUT", options.input, "The audio file to process (any format libsndfile reads)")
        ->required()
        ->type_name("FILE");
    command
        .add_option("OUTPUT", options.output,
                    "The file to write; its extension picks the format (wav, aiff, flac, caf, w64, ...). "
                    "WAV, AIFF and other float formats store the effect's output exactly. "
                    "May be INPUT itself: it is replaced only when the render has succeeded")
        ->required()
        ->type_name("FILE");
    command.add_option("--dust", options.dust, "Dust, 0 to 1 (overrides --state)")
        ->type_name("X")
        ->default_str("0");
    command.add_option("--mix", options.mix, "Dry/Wet, 0 (dry) to 1 (wet) (overrides --state)")
        ->type_name("X")
        ->default_str("1");
    command.add_option("--plugin", options.plugin,
                       "The plug-in binary: a VST 2.4 .so, or with --shell au the Audio Unit shell's "
                       "shared object")
        ->type_name("PATH")
        ->default_str("Pellucine.so, or PellucineAU.so with --shell au, beside this program");
    command.add_option("--shell", options.shell,
                       "vst: the VST 2.4 effect (mono or stereo files); au: the Audio Unit shell, one "
                       "kernel per channel (any number of channels)")
        ->check(CLI::IsMember({"vst", "au"}))
        ->capture_default_str();
    command.add_option("--precision", options.precision,
                       "VST only: 32 processes through processReplacing, 64 through "
                       "processDoubleReplacing (and writes 64-bit float WAV/AIFF)")
        ->check(CLI::IsMember({32, 64}))
        ->capture_default_str();
    command.add_option("--block", options.block, "Frames per processing call; the last block is shorter")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("--seed", options.seed,
                       "Calls srand(N) before the effect is created, so the render is reproducible "
                       "bit for bit")
        ->type_name("N")
        ->default_str("none: the effect seeds itself as in a host");
    command.add_option("--state", options.state,
                       "Restores a saved effect state (for VST the plug-in's chunk bytes) before "
                       "processing")
        ->type_name("FILE");
    command.add_option("--save-state", options.saveState, "Writes the effect's state after processing")
        ->type_name("FILE");
    command.add_flag("--quiet,-q", options.quiet, "No progress bar and no notes on stderr");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders audio files through the Pellucine plug-ins and shows what a host sees of a "
                 "VST 2.4 plug-in.",
                 "pellucine"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Help for every subcommand");

    RenderOptions renderOptions;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Runs INPUT through the effect and writes OUTPUT");
    addRenderOptions(*renderCommand, renderOptions);

    InfoOptions infoOptions;
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Opens a VST 2.4 plug-in and prints what a host sees: identity, channels, flags, "
                "parameters and canDo answers");
    infoCommand->add_option("PLUGIN", infoOptions.plugin, "The VST 2.4 binary")
        ->type_name("PATH")
        ->default_str("Pellucine.so beside this program");
    infoCommand->add_flag("--json", infoOptions.json, "Print one JSON object");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "pellucine: " << e.what() << " (see --help)\n";
        return kExitUsage;
    }

    try {
        if (*renderCommand)
            render(renderOptions);
        else
            printInfo(infoOptions);
        return 0;
    } catch (const Failure& e) {
        std::cerr << "pellucine: " << e.what() << "\n";
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        std::cerr << "pellucine: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "pellucine: " << e.what() << "\n";
    }
    return kExitFailure;
}
