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
    std::string format = "vst2";
    std::string plugin;  // empty: our own plug-in of the format, beside the program
    int precision = 32;
    std::int32_t block = 512;
    std::optional<unsigned> seed;
    std::string state;
    std::string saveState;
    bool quiet = false;
};

// Returns the exit status once every file is done: 0, or 1 when any file of
// several failed (each reported on stderr). Throws Failure for a problem that
// stops the whole render, and for the failure of a single INPUT OUTPUT.
int render(const RenderOptions& options);

}  // namespace pellucine::tool
