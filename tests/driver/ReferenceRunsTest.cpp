// Golden runs: command lines with the report lines they print and the
// SHA-256 of the configuration file they write, computed independently from
// the same rules. Runs are bit-reproducible, so any difference is a fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/programRun.h"

namespace {
// Replays recorded command lines through the main program and compares what each run leaves:
// status, both streams, the files and the digest of the expected one. The table is read once,
// while gtest registers the parametrized tests and so before any test runs. No test could report a
// bad line at that moment, so such lines are kept as text, and a plain test later turns each into
// a failure.
struct ReferenceRun {
    std::string arguments;
    std::string reportLine1;
    std::string reportLine2;
    std::string outputFile;
    std::string sha256;
};

void PrintTo(const ReferenceRun& run, std::ostream* os) { *os << run.arguments; }

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    // Between tabs an empty part is kept, so that a blank field still counts towards the five;
    // between spaces it is dropped, as two in a row would hand the program an empty argument.
    for (std::string part; std::getline(in, part, separator);)
        if (separator != ' ' || !part.empty()) parts.push_back(part);
    return parts;
}

// The rows of the table, and its lines that are no row.
struct ReferenceTable {
    std::vector<ReferenceRun> runs;
    std::vector<std::string> malformed;
};

const ReferenceTable& referenceTable() {
    static const ReferenceTable table = [] {
        const std::string name = std::string(VORLANIX_SOURCE_DIR) + "/tests/data/reference-runs.tsv";
        ReferenceTable read;
        std::ifstream in(name);
        std::string line;
        // Drops the header, which is why numbering starts at 2; an empty file fails here too.
        if (!std::getline(in, line)) read.malformed.push_back(name + ": cannot be read");
        for (int number = 2; std::getline(in, line); ++number) {
            const auto fields = split(line, '\t');
            if (fields.size() == 5)
                read.runs.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
            else
                read.malformed.push_back(name + ":" + std::to_string(number) + ": " +
                                         std::to_string(fields.size()) + " fields, not 5");
        }
        return read;
    }();
    return table;
}

class ReferenceRunTest : public testing::TestWithParam<ReferenceRun> {};
}  // namespace

TEST_P(ReferenceRunTest, ReproducesReportAndFileBitForBit) {
    const ReferenceRun& reference = GetParam();
    ScratchDirectory directory;
    const ProgramRun run = runVorlanix(split(reference.arguments, ' '), directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, reference.reportLine1 + "\n" + reference.reportLine2 + "\n");
    EXPECT_EQ(directory.files(), std::vector<std::string>{reference.outputFile});
    EXPECT_EQ(sha256Of(directory / reference.outputFile), reference.sha256);
}

TEST(ReferenceRuns, EveryLineOfTheTableIsARow) {
    for (const std::string& line : referenceTable().malformed) ADD_FAILURE() << line;
    EXPECT_FALSE(referenceTable().runs.empty());
}

INSTANTIATE_TEST_SUITE_P(Golden, ReferenceRunTest, testing::ValuesIn(referenceTable().runs),
                         [](const testing::TestParamInfo<ReferenceRun>& info) {
                             std::string name;
                             // gtest refuses duplicate names and punctuation in them, so two rows
                             // must differ in more than punctuation: "-1" and "+1" both become
                             // "_1".
                             for (char c : info.param.arguments)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
