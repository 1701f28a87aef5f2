// The preset files hosts write and read: VST 2.4's .fxp (one program) and
// .fxb (a bank), big-endian with 'CcnK' headers, and VST3's .vstpreset, a
// header with the class id and a list of chunks. Only bytes in and out: what
// a plug-in does with them is plugin_state.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellucine::engine {

// A VST 2.4 program: its name and parameter values, or its opaque chunk.
struct VstProgram {
    std::string name;
    std::vector<float> parameters;
    std::optional<std::vector<std::uint8_t>> chunk;  // in place of the values
};

// What an .fxp or .fxb file holds.
struct VstPreset {
    bool bank = false;
    std::int32_t pluginId = 0;
    std::int32_t pluginVersion = 0;
    std::int32_t parameterCount = 0;  // a program chunk's header states it too
    std::int32_t currentProgram = 0;  // of a bank
    std::vector<VstProgram> programs;  // one for a program; a bank's in order
    std::optional<std::vector<std::uint8_t>> bankChunk;  // a bank as one chunk
};

std::vector<std::uint8_t> encodeVstPreset(const VstPreset& preset);
// Throws Failure naming `path` for bytes that are no .fxp or .fxb, or that
// hold a parameter value outside 0..1.
VstPreset decodeVstPreset(std::span<const std::uint8_t> bytes, const std::string& path);

// What a .vstpreset file holds.
struct Vst3Preset {
    std::string classId;  // 32 hex digits, upper case
    std::vector<std::uint8_t> component;
    std::optional<std::vector<std::uint8_t>> controller;
};

std::vector<std::uint8_t> encodeVst3Preset(const Vst3Preset& preset);
// Throws Failure naming `path` for bytes that are no .vstpreset with a
// component state.
Vst3Preset decodeVst3Preset(std::span<const std::uint8_t> bytes, const std::string& path);

}  // namespace pellucine::engine
