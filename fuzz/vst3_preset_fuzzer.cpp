// .vstpreset files: any bytes are read as a preset or refused with a
// Failure; what is read writes back to bytes that read the same again.
#include <cstdint>
#include <cstdlib>

#include "engine/failure.h"
#include "engine/preset_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellucine::engine;
    pellucine::fuzz::ExactBuffer bytes(size, data);
    Vst3Preset preset;
    try {
        preset = decodeVst3Preset({bytes.data(), size}, "preset.vstpreset");
    } catch (const Failure&) {
        return 0;
    }
    if (preset.classId.size() != 32) std::abort();
    const auto written = encodeVst3Preset(preset);
    const Vst3Preset again = decodeVst3Preset(written, "again.vstpreset");
    if (again.classId != preset.classId || again.component != preset.component ||
        again.controller != preset.controller)
        std::abort();
    return 0;
}
