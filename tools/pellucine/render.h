// `pellucine render`: one audio file through the effect into another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellucine::tool {

struct RenderOptions {
    std::string input;
    std::string output;
    std::optional<std::string> dust;  // as typed, checked by the render
    std::optional<std::string> mix;
    std::string plugin;               // empty: the shell's binary beside the program
    std::string shell = "vst";
    int precision = 32;
    std::int32_t block = 512;
    std::optional<unsigned> seed;
    std::string state;
    std::string saveState;
    bool quiet = false;
};

// Throws Failure for every problem; returns when OUTPUT is in place.
void render(const RenderOptions& options);

// A value of 0..1 typed for `option`; throws a usage Failure otherwise.
float parseUnitValue(const std::string& option, const std::string& text);

// The folder that holds this program, where the plug-ins are installed beside it.
std::string programFolder();

// One of our own binaries by its file name (Pellucine.so, PellucineAU.so, ...):
// beside this program, else where the package installs it relative to the
// program's folder (bin/../lib/vst/Pellucine.so). When neither exists, the
// path beside the program, for the error to name.
std::string ownPlugin(const std::string& fileName);

}  // namespace pellucine::tool
