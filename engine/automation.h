// Parameter automation: for each parameter a ramp and points [time, value],
// read from JSON such as
//   { "Dust":    { "ramp": "linear", "points": [[0, 0.25], ["25%", 0.75], [96000, 0.5]] },
//     "Dry/Wet": { "ramp": "step",   "points": [[0, 1.0], ["1.5s", 0.5]] } }
// with times in frames, seconds ("1.5s") or percent of the input ("50%").
//
// A step point holds from its frame to the next point. A linear segment is
// applied in pieces of at most kLinearPiece frames counted from the
// segment's first point, each at the value the line has at the piece's first
// frame. Before the first point the first value holds, after the last the
// last.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/hosted_plugin.h"

namespace pellucine::engine {

inline constexpr std::int64_t kLinearPiece = 32;
inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

struct AutomationTime {
    enum class Unit { Frames, Seconds, Percent };
    double amount = 0.0;
    Unit unit = Unit::Frames;
};

struct AutomationLane {
    std::string name;      // as the file names the parameter, for messages
    std::size_t parameter = 0;  // index into the plug-in's parameters
    bool linear = true;
    std::vector<std::pair<AutomationTime, double>> points;  // in order of time
};

using Automation = std::vector<AutomationLane>;

// Reads automation for a plug-in with `parameters`; parameters are found by
// id or name as --param finds them. Throws Failure with one line naming
// `source` (the file) and the place: text that is no JSON, an entry of an
// unknown parameter, a ramp or time of no known kind, values outside the
// parameter's range, times out of order.
Automation parseAutomation(const std::string& text, const std::vector<ParameterDescription>& parameters,
                           const std::string& source);
Automation parseAutomation(const nlohmann::json& document, const std::vector<ParameterDescription>& parameters,
                           const std::string& source);

// Automation with its times in frames of one stream.
class AutomationSchedule {
public:
    AutomationSchedule() = default;
    // `inputFrames` is needed for percent times only; throws Failure naming
    // `source` when one is given without it.
    AutomationSchedule(const Automation& automation, double sampleRate, std::optional<std::int64_t> inputFrames,
                       const std::string& source);

    bool empty() const { return lanes_.empty(); }
    std::size_t size() const { return lanes_.size(); }
    std::size_t parameter(std::size_t lane) const { return lanes_[lane].parameter; }
    // The lane's value from `frame` on, until nextChange(frame). [any-thread]
    double valueAt(std::size_t lane, std::int64_t frame) const;
    // The first frame after `frame` at which any lane may take a new value;
    // kNever when none will. [any-thread]
    std::int64_t nextChange(std::int64_t frame) const;

private:
    struct Lane {
        std::size_t parameter;
        bool linear;
        std::vector<std::pair<std::int64_t, double>> points;
    };
    static std::size_t segment(const Lane& lane, std::int64_t frame);  // the last point at or before frame
    std::vector<Lane> lanes_;
};

}  // namespace pellucine::engine
