// The status line of every command that draws one: on a terminal it is
// drawn in place and erased at the end, and the report still goes to
// standard output alone.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/programRun.h"

namespace {

struct StatusLineRow {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    const char* start;  // the contents of start.txt, or nullptr
    int exitStatus;
    // Each must be found in what reached the terminal.
    std::vector<const char*> shown;
    const char* reportStart;  // how standard output begins
};

void PrintTo(const StatusLineRow& row, std::ostream* os) { *os << row.name; }

// A start whose first iterations take a line search each: six points, four
// on the equator.
constexpr const char* kSixPoints = "0 0\n1 0\n2 0\n3 0\n0 1\n0 -1\n";

const StatusLineRow kRows[] = {
    {"Minimisation", VORLANIX_EXECUTABLE, {"6", "H", "prr", "RSSEARCH", "start.txt", "out.txt"}, kSixPoints, 1,
     {R"(^\r\x1b\[K[0-9]+\.[0-9] s  iteration 1  energy )", R"(  decrease [-+.e0-9]+  f [0-9]+  g [0-9]+\r)"},
     "Total iteration: "},
    {"Relaxation", VORLANIX_HOP_EXECUTABLE, {"40", "C", "--hops", "0"}, nullptr, 0,
     {R"(^\r\x1b\[K[0-9]+\.[0-9] s  iteration 1  energy [-+.e0-9]+  gradient [-+.e0-9]+  evaluations [0-9]+)"},
     "points: 40\nsearch: one relaxation (a local minimum)\n"},
    // A search with a hop limit: hops done of the limit and the time left.
    {"SearchWithAHopLimit", VORLANIX_HOP_EXECUTABLE, {"40", "C", "--hops", "5"}, nullptr, 0,
     {R"([0-9.]+ s  hops [0-9]+ of 80  left ~[.0-9]+ s  best [-+.e0-9]+  minima [0-9]+  acceptance [.0-9]+)"},
     "points: 40\nsearch: basin hopping, 5 hops a walker\n"},
    // One with a time limit: the time of the limit.
    {"SearchWithATimeLimit", VORLANIX_HOP_EXECUTABLE, {"40", "C", "--time", "0.3"}, nullptr, 0,
     {R"([0-9.]+ s of 0.3 s  hops [0-9]+  left [.0-9]+ s  best )"}, "points: 40\nsearch: basin hopping"},
};

class StatusLine : public testing::TestWithParam<StatusLineRow> {};

TEST_P(StatusLine, OnATerminalIsDrawnAndErased) {
    const StatusLineRow& row = GetParam();
    ScratchDirectory directory;
    if (row.start) writeFile(directory / "start.txt", row.start);
    const TerminalRun run = runWithErrorsOnATerminal(row.program, row.arguments, directory.path());
    EXPECT_EQ(run.exitStatus, row.exitStatus);
    for (const char* pattern : row.shown)
        EXPECT_TRUE(std::regex_search(run.shown, std::regex(pattern))) << pattern << "\n" << run.shown;
    ASSERT_GE(run.shown.size(), 4u);
    EXPECT_EQ(run.shown.substr(run.shown.size() - 4), "\r\033[K") << run.shown;
    const std::string report = readFile(directory / ".stdout");
    EXPECT_EQ(report.rfind(row.reportStart, 0), 0u) << report;
    EXPECT_EQ(report.find_first_of("\r\033"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Commands, StatusLine, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<StatusLineRow>& info) { return info.param.name; });

}  // namespace
