/*
 * Checks the text progressLine builds from a ProgressState and a terminal width: a table lists
 * what each line must and must not hold, then two 80-column lines are measured for the bar's fill.
 */
#include "host/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, TheLineFitsTheTerminalAndShedsWhatDoesNotFit) {
    struct Case {
        ProgressState s;
        int columns;
        std::vector<std::string> shown;  // parts the line holds
        std::vector<std::string> notShown;
    };
    const ProgressState half{500, 1000, false, 30};
    // 900 frames took 90 s, so the last 100 are put at 100 * 90 / 900 = 10 s.
    const ProgressState tail{900, 1000, true, 90};
    // A total of 0 means the length is unknown, so no share or time left can be shown.
    const ProgressState unknown{123456, 0, false, 4000};
    const Case cases[] = {
        {half, 80, {"[#", "]  50% 0:30, 0:30 left"}, {"tail"}},
        {half, 200, {"]  50% 0:30, 0:30 left"}, {}},
        {half, 40, {"[", "]  50% 0:30, 0:30 left"}, {}},
        {half, 30, {"[###", "]  50% 0:30, 0:30 left"}, {}},
        {half, 26, {" 50% 0:30, 0:30 left"}, {"["}},  // no room for a bar beside the estimate
        {half, 16, {" 50% 0:30"}, {"left", "["}},
        {half, 4, {" 50"}, {}},
        {tail, 80, {" 90% tail 1:30, 0:10 left"}, {}},          // the tail moves the bar on
        {unknown, 80, {"123456 frames, 1:06:40"}, {"[", "%"}},  // no length: frames done
        {ProgressState{1000, 1000, true, 5}, 80, {"100% tail 0:05"}, {"left"}},
    };
    for (const Case& c : cases) {
        const std::string line = progressLine(c.s, c.columns);
        SCOPED_TRACE(line);
        // One column stays free: 4 columns leave 3 characters, just enough for " 50" without its
        // percent sign.
        EXPECT_LE(line.size(), std::size_t(c.columns - 1));
        for (const std::string& part : c.shown) EXPECT_NE(line.find(part), std::string::npos) << part;
        for (const std::string& part : c.notShown) EXPECT_EQ(line.find(part), std::string::npos) << part;
    }
    // The bar's fill follows the share done.
    const std::string quarter = progressLine({250, 1000, false, 1}, 80),
                      full = progressLine({1000, 1000, false, 1}, 80);
    // A full bar holds no blank, so the first space follows the bracket.
    EXPECT_EQ(full.find(' '), full.find(']') + 1);
    const std::size_t width = quarter.find(']') - 1;
    // The filled cells round down: a width of 50 would put the first blank at 1 + 12 = 13.
    EXPECT_EQ(quarter.find(' '), 1 + width / 4);
}

}  // namespace
