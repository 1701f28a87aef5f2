// The progress bar's line: never wider than the terminal leaves it, the bar
// taking what the figures leave and the least needed figures going first.
#include <gtest/gtest.h>

#include "tools/pellucine/progress.h"

namespace pellucine::tool {
namespace {

// A quarter of 40 s of audio in 5 s: twice real time, 15 s left.
std::string lineAt(int columns, int files = 1) { return progressLine(10'000'000, 40'000'000, 1, files, 5.0, columns); }

TEST(ProgressLine, ShowsEverythingWhereThereIsRoom) {
    const std::string line = lineAt(120, 3);
    EXPECT_EQ(line.size(), 119u);
    EXPECT_TRUE(line.starts_with("[")) << line;
    EXPECT_TRUE(line.ends_with("]   25.0%  10.0 of 40.0 s  1 of 3 files  0:15 left  2.0x real time")) << line;
    const std::string bar = line.substr(1, line.find(']') - 1);
    EXPECT_EQ(bar.size(), 52u);
    EXPECT_EQ(bar, std::string(13, '#') + std::string(39, '.'));  // a quarter
}

TEST(ProgressLine, LeavesOutWhatDoesNotFitTheLeastNeededFirst) {
    struct Case {
        int columns;
        std::string ending;
    };
    const Case cases[]{
        {70, "  25.0%  10.0 of 40.0 s  1 of 3 files  0:15 left"},
        {50, "  25.0%  10.0 of 40.0 s"},
        {30, "  25.0%"},
        {12, " 25.0%"},
        {3, " 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string line = lineAt(c.columns, 3);
        EXPECT_LT(static_cast<int>(line.size()), c.columns) << line;
        EXPECT_TRUE(line.ends_with(c.ending)) << line;
    }
}

TEST(ProgressLine, TellsHoursLeftAndSpeedsAboveTen) {
    // An hour of a five-hour file in 360 s: ten times real time, 24 min left.
    EXPECT_TRUE(progressLine(3600'000'000, 18000'000'000, 0, 1, 360.0, 200).ends_with("24:00 left  10x real time"));
    EXPECT_TRUE(progressLine(1'000'000, 36000'000'000, 0, 1, 1.0, 200).ends_with("9:59:59 left  1.0x real time"));
}

}  // namespace
}  // namespace pellucine::tool
