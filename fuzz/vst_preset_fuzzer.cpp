// .fxp and .fxb files: any bytes are read as a preset or refused with a
// Failure; what is read writes back to bytes that read the same again.
#include <cstdint>
#include <cstdlib>

#include "engine/failure.h"
#include "engine/preset_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellucine::engine;
    pellucine::fuzz::ExactBuffer bytes(size, data);
    VstPreset preset;
    try {
        preset = decodeVstPreset({bytes.data(), size}, "preset.fxp");
    } catch (const Failure&) {
        return 0;
    }
    for (const VstProgram& program : preset.programs)
        for (float value : program.parameters)
            if (!(value >= 0.0f && value <= 1.0f)) std::abort();
    const auto written = encodeVstPreset(preset);
    const VstPreset again = decodeVstPreset(written, "again.fxp");
    if (encodeVstPreset(again) != written) std::abort();
    return 0;
}
