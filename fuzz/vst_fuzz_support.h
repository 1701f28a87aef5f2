// The VST effect made the way its entry makes it, and one processed block.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "vst/pellucine.h"

namespace pellucine::fuzz {

// A host that speaks VST 2.4 and answers nothing else.
inline VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// The effect record as the entry hands it out; closed by effClose.
inline AEffect* openEffect() {
    AudioEffect* effect = createEffectInstance(quietHost);
    if (effect == nullptr) std::abort();
    AEffect* record = effect->getAeffect();
    record->dispatcher(record, effOpen, 0, 0, nullptr, 0.0f);
    return record;
}

inline void closeEffect(AEffect* record) {
    record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f);
}

// One stereo block of either precision on exact-size buffers of a steady
// finite signal; aborts when the output breaks the finiteness rule.
template <typename Sample>
void processBlock(AEffect* record, VstInt32 frames, bool inPlace) {
    const std::size_t count = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    std::vector<std::unique_ptr<Sample[]>> buffers;
    for (int b = 0; b < 4; ++b) {
        buffers.emplace_back(new Sample[count]);
        for (std::size_t i = 0; i < count; ++i)
            buffers.back()[i] = static_cast<Sample>(std::sin(0.05 * static_cast<double>(i + b)));
    }
    Sample* inputs[2] = {buffers[0].get(), buffers[1].get()};
    Sample* outputs[2] = {buffers[2].get(), buffers[3].get()};
    Sample** written = inPlace ? inputs : outputs;
    if constexpr (sizeof(Sample) == sizeof(float))
        record->processReplacing(record, inputs, written, frames);
    else
        record->processDoubleReplacing(record, inputs, written, frames);
    if (!outputMustBeFinite(record->getParameter(record, 0), record->getParameter(record, 1))) return;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(written[c][i])) std::abort();
}

}  // namespace pellucine::fuzz
