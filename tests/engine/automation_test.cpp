// The automation schedule: the value each parameter has at each frame, and
// the frames at which the stream must split its blocks.
#include <gtest/gtest.h>

#include <bit>

#include "engine/automation.h"
#include "engine/failure.h"

namespace pellucine::engine {
namespace {

const std::vector<ParameterDescription> kParameters{
    {"0", "Dust", "", 0.0, 1.0, 0.0, 0.0, ""},
    {"1", "Dry/Wet", "", 0.0, 1.0, 1.0, 1.0, ""},
    {"7", "Gain", "dB", -24.0, 24.0, 0.0, 0.0, ""},
};

AutomationSchedule schedule(const std::string& json, std::optional<std::int64_t> frames = 48000) {
    return AutomationSchedule(parseAutomation(json, kParameters, "a.json"), 48000.0, frames, "a.json");
}

struct Expected {
    std::int64_t frame;
    double value;
    std::int64_t next;  // nextChange(frame)
};

void expectLane(const AutomationSchedule& s, std::size_t lane, const std::vector<Expected>& rows) {
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.frame);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(s.valueAt(lane, row.frame)), std::bit_cast<std::uint64_t>(row.value))
            << s.valueAt(lane, row.frame) << " for " << row.value;
        EXPECT_EQ(s.nextChange(row.frame), row.next);
    }
}

TEST(AutomationSchedule, StepPointsHoldUntilTheNext) {
    const auto s = schedule(R"({"Gain": {"ramp": "step", "points": [[100, -6], [100, 3], ["0.5s", 12]]}})");
    EXPECT_EQ(s.parameter(0), 2u);
    expectLane(s, 0, {{0, -6.0, 100},  // the first value holds before the first point
                      {99, -6.0, 100},
                      {100, 3.0, 24000},  // of two points at one frame, the later
                      {23999, 3.0, 24000},
                      {24000, 12.0, kNever},
                      {1000000, 12.0, kNever}});
}

// Pieces of 32 frames from the segment's first point, each at the line's
// value at the piece's first frame: v0 + (v1 - v0) * (p - t0) / (t1 - t0).
TEST(AutomationSchedule, LinearSegmentsGoInPiecesOf32Frames) {
    const auto s = schedule(R"({"Dust": {"points": [[10, 0.25], [110, 0.75], ["50%", 0.5]]}})");
    const auto line = [](double v0, double v1, std::int64_t p, std::int64_t t0, std::int64_t t1) {
        return v0 + (v1 - v0) * static_cast<double>(p - t0) / static_cast<double>(t1 - t0);
    };
    expectLane(s, 0, {{0, 0.25, 10},
                      {10, 0.25, 42},
                      {41, 0.25, 42},
                      {42, line(0.25, 0.75, 42, 10, 110), 74},
                      {106, line(0.25, 0.75, 106, 10, 110), 110},  // the last piece ends at the next point
                      {110, 0.75, 142},
                      {23999, line(0.75, 0.5, 110 + 32 * 746, 110, 24000), 24000},
                      {24000, 0.5, kNever}});
}

TEST(AutomationSchedule, SplitsAtTheEarliestChangeOfAnyLane) {
    const auto s = schedule(R"({"Dust": {"points": [[0, 0], [1000, 1]]},
                                "Dry/Wet": {"ramp": "step", "points": [[50, 1], [70, 0]]}})");
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.nextChange(0), 32);
    EXPECT_EQ(s.nextChange(40), 50);
    EXPECT_EQ(s.nextChange(50), 64);
    EXPECT_EQ(s.nextChange(64), 70);
    EXPECT_EQ(s.nextChange(999), 1000);
    EXPECT_EQ(s.nextChange(1000), kNever);
}

TEST(AutomationSchedule, PercentTimesNeedTheInputsLength) {
    const Automation automation = parseAutomation(std::string(R"({"Dust": {"points": [["10%", 1]]}})"), kParameters, "a.json");
    EXPECT_EQ(AutomationSchedule(automation, 44100.0, 1000, "a.json").nextChange(0), 100);
    try {
        AutomationSchedule(automation, 44100.0, std::nullopt, "a.json");
        ADD_FAILURE();
    } catch (const Failure& error) {
        EXPECT_STREQ(error.what(), "a.json: \"Dust\": a time in percent needs an input of known length");
    }
    // Units compare only once the rate and length are known.
    EXPECT_THROW(AutomationSchedule(parseAutomation(std::string(R"({"Dust": {"points": [["1s", 0], ["10%", 1]]}})"),
                                                    kParameters, "a.json"),
                                    48000.0, 1000, "a.json"),
                 Failure);
}

TEST(AutomationParsing, FindsParametersByIdOrNameInAnyCase) {
    const Automation automation = parseAutomation(
        std::string(R"({"7": {"points": [[0, 1]]}, "dry/wet": {"points": [[0, 1]]}})"), kParameters, "a.json");
    ASSERT_EQ(automation.size(), 2u);
    EXPECT_EQ(automation[0].parameter, 2u);
    EXPECT_EQ(automation[1].parameter, 1u);
    EXPECT_THROW(parseAutomation(std::string(R"({"7": {"points": [[0, 1]]}, "Gain": {"points": [[0, 2]]}})"), kParameters,
                                 "a.json"),
                 Failure);
}

}  // namespace
}  // namespace pellucine::engine
