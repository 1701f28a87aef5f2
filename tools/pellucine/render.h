// `pellucine render`: audio files through a plug-in of any format, one
// INPUT into OUTPUT, or many inputs into an output folder in parallel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellucine::tool {

// The most files rendered at once.
inline constexpr unsigned kMaxParallelRenders = 512;

struct RenderOptions {
    std::vector<std::string> files;  // INPUT OUTPUT, or the inputs with outputFolder
    std::string outputFolder;
    std::optional<unsigned> parallel;  // -j; all cores when not given
    std::optional<std::string> dust;   // as typed, checked by the render
    std::optional<std::string> mix;
    std::vector<std::string> parameters;  // NAME=VALUE or ID=VALUE, as typed
    std::string format;  // empty: from the plug-in, else vst2
    std::string plugin;  // empty: our own plug-in of the format, beside the program
    int precision = 32;
    std::int32_t block = 512;
    std::optional<unsigned> seed;
    std::string state;      // a file, a preset bundle folder or an LV2 preset URI
    std::string saveState;  // a file, or for LV2 a .lv2 preset bundle folder
    std::string stateFormat = "auto";
    std::string tail;  // seconds or auto; empty: the tail the plug-in states
    bool latencyCompensation = true;
    std::optional<int> outputChannels;
    std::string automation;  // a JSON file
    bool quiet = false;
};

// Returns the exit status once every file is done: 0, or 1 when any file of
// several failed (each reported on stderr). Throws Failure for a problem that
// stops the whole render, and for the failure of a single INPUT OUTPUT.
int render(const RenderOptions& options);

}  // namespace pellucine::tool
