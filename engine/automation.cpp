/*
 * Reads automation from JSON and turns it into points on a stream's frame axis. parseAutomation
 * checks each entry against the plug-in's parameters and keeps every time in the unit it was
 * written in. AutomationSchedule converts those times to frames once the rate and length are
 * known, and repeats the order check there. valueAt and nextChange then share one segment search
 * and one grid of pieces, so a value read at a frame holds until the frame nextChange returns.
 */
#include "engine/automation.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/failure.h"
#include "engine/parameter_settings.h"

namespace pellucine::engine {
namespace {

using nlohmann::json;

// "Dust", points[2]: ... as the place in messages.
[[noreturn]] void fail(const std::string& source, const std::string& place, const std::string& cause) {
    throw failure(about(source, place + ": " + cause));
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// A number of frames (a whole number, 0 or more), or "1.5s", or "50%".
AutomationTime timeOf(const json& value, const std::string& source, const std::string& place) {
    if (value.is_number()) {
        const double frames = value.get<double>();
        // The negated comparison catches NaN as well as negative numbers. 96000.0 passes as a
        // whole number; 0.5 does not.
        if (!(frames >= 0.0) || !std::isfinite(frames) || frames != std::floor(frames))
            fail(source, place, "time " + value.dump() + " is no whole number of frames of 0 or more");
        return {frames, AutomationTime::Unit::Frames};
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // An empty string gets a null character, which matches neither unit and so ends in the
        // failure below.
        const char unit = text.empty() ? '\0' : text.back();
        if (unit == 's' || unit == '%') {
            double amount = 0.0;
            const char* first = text.data();
            // Points at the unit character, and the number must end exactly there. "1.5s" parses
            // up to the s; "1.5 s" stops at the space and is refused, and a lone "s" leaves
            // nothing to parse.
            const char* last = text.data() + text.size() - 1;
            const auto [end, error] = std::from_chars(first, last, amount);
            if (first != last && error == std::errc() && end == last && std::isfinite(amount) && amount >= 0.0)
                return {amount, unit == 's' ? AutomationTime::Unit::Seconds : AutomationTime::Unit::Percent};
        }
    }
    fail(source, place, "time " + value.dump() + " is none of frames (96000), seconds (\"1.5s\") or percent (\"50%\")");
}

// Times of one unit compare directly; others are put in order once the
// stream's rate and length are known.
bool before(const AutomationTime& later, const AutomationTime& earlier) {
    // Different units give false, so a mixed pair passes here and is judged in the
    // AutomationSchedule constructor.
    return later.unit == earlier.unit && later.amount < earlier.amount;
}

AutomationLane laneOf(const std::string& name, const json& entry, const std::vector<ParameterDescription>& parameters,
                      const std::string& source) {
    const std::string place = quoted(name);
    const auto found = parametersNamed(name, parameters);
    if (found.empty()) fail(source, place, "the plug-in has no such parameter; `pellucine info` lists them");
    if (found.size() > 1) fail(source, place, std::to_string(found.size()) + " parameters have this name; give an id");
    if (!entry.is_object()) fail(source, place, "give an object with \"ramp\" and \"points\"");
    // Without a "ramp" key the lane stays linear.
    AutomationLane lane{name, found.front(), true, {}};
    // Refusing unknown keys turns a misspelt "ramp" into an error instead of a silent linear
    // default.
    for (const auto& [key, value] : entry.items())
        if (key != "ramp" && key != "points") fail(source, place, "unknown key " + quoted(key) + " (ramp, points)");
    if (entry.contains("ramp")) {
        const json& ramp = entry["ramp"];
        // A ramp that is not a string, such as 1, equals neither word and fails here too.
        if (ramp != "linear" && ramp != "step") fail(source, place + ".ramp", ramp.dump() + " is neither \"linear\" nor \"step\"");
        lane.linear = ramp == "linear";
    }
    if (!entry.contains("points") || !entry["points"].is_array() || entry["points"].empty())
        fail(source, place + ".points", "give a list of one or more [time, value] points");
    const ParameterDescription& parameter = parameters[lane.parameter];
    std::size_t index = 0;
    for (const json& point : entry["points"]) {
        const std::string at = place + ".points[" + std::to_string(index++) + "]";
        if (!point.is_array() || point.size() != 2) fail(source, at, "give a point as [time, value]");
        const AutomationTime time = timeOf(point[0], source, at);
        if (!point[1].is_number()) fail(source, at, "value " + point[1].dump() + " is not a number");
        const double value = point[1].get<double>();
        if (!(value >= parameter.minimum && value <= parameter.maximum))
            fail(source, at, "value " + point[1].dump() + " is outside the range of '" + parameter.name + "', " +
                                 numberText(parameter.minimum) + " to " + numberText(parameter.maximum));
        // Compares with every earlier point, because one in another unit may stand between: after
        // 100 frames and "1s", a time of 50 frames agrees with its neighbour but not with the
        // first. Equal times are accepted.
        for (const auto& [earlier, ignored] : lane.points)
            if (before(time, earlier)) fail(source, at, "its time comes before an earlier point's");
        lane.points.emplace_back(time, value);
    }
    return lane;
}

std::int64_t framesOf(const AutomationTime& time, double sampleRate, std::optional<std::int64_t> inputFrames,
                      const std::string& source, const std::string& lane) {
    switch (time.unit) {
    case AutomationTime::Unit::Frames:
        // 9.0e18 lies just below the largest 64-bit integer, about 9.22e18, so the conversion
        // cannot overflow. The cases below use the same cap.
        return static_cast<std::int64_t>(std::min(time.amount, 9.0e18));
    case AutomationTime::Unit::Seconds:
        // Rounded to the nearest frame: 1.5 seconds at 44100 Hz is frame 66150.
        return std::llround(std::min(time.amount * sampleRate, 9.0e18));
    case AutomationTime::Unit::Percent:
        if (!inputFrames) fail(source, quoted(lane), "a time in percent needs an input of known length");
        // 25 percent of 96000 frames is frame 24000. Amounts over 100 are not refused and land
        // past the input's end.
        return std::llround(std::min(time.amount / 100.0 * static_cast<double>(*inputFrames), 9.0e18));
    }
    return 0;
}

}  // namespace

Automation parseAutomation(const std::string& text, const std::vector<ParameterDescription>& parameters,
                           const std::string& source) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& error) {
        // The position as line and column, where the reader stopped.
        const auto upTo = text.substr(0, std::min(error.byte == 0 ? 0 : error.byte - 1, text.size()));
        const auto line = 1 + std::count(upTo.begin(), upTo.end(), '\n');
        const auto column = upTo.size() - (upTo.rfind('\n') == std::string::npos ? 0 : upTo.rfind('\n') + 1) + 1;
        throw failure(about(source, "line " + std::to_string(line) + ", column " + std::to_string(column) +
                                        ": not JSON"));
    } catch (const json::exception&) {
        // Such as a number beyond a double's range.
        throw failure(about(source, "not JSON that can be read: a number out of range"));
    }
    return parseAutomation(document, parameters, source);
}

Automation parseAutomation(const json& document, const std::vector<ParameterDescription>& parameters,
                           const std::string& source) {
    if (!document.is_object())
        throw failure(about(source, "give an object with one entry per parameter, such as "
                                    "{\"Dust\": {\"ramp\": \"linear\", \"points\": [[0, 0], [\"1s\", 1]]}}"));
    Automation automation;
    for (const auto& [name, entry] : document.items()) {
        AutomationLane lane = laneOf(name, entry, parameters, source);
        // The JSON object holds each key once, so this catches one parameter given under two keys,
        // such as its id and its name.
        for (const AutomationLane& other : automation)
            if (other.parameter == lane.parameter)
                fail(source, quoted(name), "the same parameter as " + quoted(other.name));
        automation.push_back(std::move(lane));
    }
    return automation;
}

AutomationSchedule::AutomationSchedule(const Automation& automation, double sampleRate,
                                       std::optional<std::int64_t> inputFrames, const std::string& source) {
    for (const AutomationLane& lane : automation) {
        Lane frames{lane.parameter, lane.linear, {}};
        for (const auto& [time, value] : lane.points) {
            const std::int64_t frame = framesOf(time, sampleRate, inputFrames, source, lane.name);
            // Here times of mixed units meet for the first time: "1s" followed by frame 50000 is
            // in order at 48000 Hz but not at 96000 Hz. Points that fall on the same frame are
            // allowed.
            if (!frames.points.empty() && frame < frames.points.back().first)
                fail(source, quoted(lane.name), "its times are out of order at this rate and length");
            frames.points.emplace_back(frame, value);
        }
        lanes_.push_back(std::move(frames));
    }
}

std::size_t AutomationSchedule::segment(const Lane& lane, std::int64_t frame) {
    // Finds the first point after `frame` and steps back one. With points at 0, 100, 100 and 200,
    // frame 100 gives index 2, so the last of two points on one frame wins. A frame before the
    // first point gives 0. The lane must have at least one point, which laneOf sees to.
    const auto after = std::upper_bound(lane.points.begin(), lane.points.end(), frame,
                                        [](std::int64_t f, const auto& point) { return f < point.first; });
    return after == lane.points.begin() ? 0 : static_cast<std::size_t>(after - lane.points.begin()) - 1;
}

double AutomationSchedule::valueAt(std::size_t index, std::int64_t frame) const {
    const Lane& lane = lanes_[index];
    const std::size_t i = segment(lane, frame);
    const auto& [t0, v0] = lane.points[i];
    // Past this line t0 <= frame < t1, so the division below never has a zero divisor.
    if (frame < t0 || !lane.linear || i + 1 == lane.points.size()) return v0;
    const auto& [t1, v1] = lane.points[i + 1];
    // Integer division drops back to the start of the piece. With points at 100 and 200 and values
    // 0 and 1, frame 170 gives 100 + 70 / 32 * 32 = 164 and the value 0.64.
    const std::int64_t piece = t0 + (frame - t0) / kLinearPiece * kLinearPiece;
    return v0 + (v1 - v0) * static_cast<double>(piece - t0) / static_cast<double>(t1 - t0);
}

// Takes the earliest candidate over all lanes. Each one lies after `frame`, so a caller that steps
// from result to result always moves forward.
std::int64_t AutomationSchedule::nextChange(std::int64_t frame) const {
    std::int64_t next = kNever;
    for (const Lane& lane : lanes_) {
        const std::size_t i = segment(lane, frame);
        const std::int64_t t0 = lane.points[i].first;
        // Ahead of the first point segment() also returns 0, so this case is told apart by the
        // frame itself.
        if (frame < t0) {
            next = std::min(next, t0);
            continue;
        }
        // On or after its last point a lane stays constant and adds no candidate.
        if (i + 1 == lane.points.size()) continue;
        std::int64_t candidate = lane.points[i + 1].first;
        // Uses the grid of valueAt, counted from t0 and cut off at the next point: for points at
        // 100 and 200, frame 170 gives 196, and frame 196 gives 200 instead of 228.
        if (lane.linear) candidate = std::min(candidate, t0 + ((frame - t0) / kLinearPiece + 1) * kLinearPiece);
        next = std::min(next, candidate);
    }
    return next;
}

}  // namespace pellucine::engine
