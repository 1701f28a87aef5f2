// Automation files: any text is read as automation or refused with a
// Failure. What is read makes a schedule whose changes move forward and
// whose values stay within each parameter's range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/automation.h"
#include "engine/failure.h"

namespace {

const std::vector<pellucine::engine::ParameterDescription> kParameters{
    {"0", "Dust", "", 0.0, 1.0, 0.0, 0.0, ""},
    {"1", "Dry/Wet", "", 0.0, 1.0, 1.0, 1.0, ""},
    {"gain", "Gain", "dB", -24.0, 24.0, 0.0, 0.0, ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellucine::engine;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Automation automation;
    try {
        automation = parseAutomation(text, kParameters, "automation.json");
    } catch (const Failure&) {
        return 0;
    }
    AutomationSchedule schedule;
    try {
        schedule = AutomationSchedule(automation, 48000.0, 96000, "automation.json");
    } catch (const Failure&) {
        return 0;
    }
    std::int64_t frame = 0;
    for (int step = 0; step < 4096 && frame != kNever; ++step) {
        for (std::size_t lane = 0; lane < schedule.size(); ++lane) {
            const ParameterDescription& parameter = kParameters.at(schedule.parameter(lane));
            const double value = schedule.valueAt(lane, frame);
            if (!(value >= parameter.minimum && value <= parameter.maximum)) std::abort();
        }
        const std::int64_t next = schedule.nextChange(frame);
        if (next <= frame) std::abort();
        frame = next;
    }
    return 0;
}
