// Golden runs of vorlanix-hop and vorlanix-inspect: command lines with the
// report they print (without its `seconds:` line, the one that varies) and
// the SHA-256 of each file they write. Both engines' results are the same
// bits for every thread count and run, so any difference is a change of
// output: a fault, or a change to make on purpose, row by row. A failing
// row prints the row that the build now gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/programRun.h"

namespace {
struct GoldenRun {
    std::string program;    // vorlanix-hop or vorlanix-inspect
    std::string arguments;  // split at spaces; {data}/NAME is tests/data/golden/NAME
    std::string report;     // standard output, lines joined by " | "
    std::string files;      // "name sha256" pairs joined by " | ", sorted by name
};

void PrintTo(const GoldenRun& run, std::ostream* os) { *os << run.program << ' ' << run.arguments; }

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find(separator, begin)) != std::string::npos;
         begin = end + separator.size())
        parts.push_back(text.substr(begin, end - begin));
    parts.push_back(text.substr(begin));
    return parts;
}

const std::string kTable = std::string(VORLANIX_SOURCE_DIR) + "/tests/data/golden-runs.tsv";

// The rows of the table, and its lines that are no row.
struct GoldenTable {
    std::vector<GoldenRun> runs;
    std::vector<std::string> malformed;
};

const GoldenTable& goldenTable() {
    static const GoldenTable table = [] {
        GoldenTable read;
        std::ifstream in(kTable);
        std::string line;
        if (!std::getline(in, line)) read.malformed.push_back(kTable + ": cannot be read");
        for (int number = 2; std::getline(in, line); ++number) {
            const std::vector<std::string> fields = split(line, "\t");
            if (fields.size() == 4)
                read.runs.push_back({fields[0], fields[1], fields[2], fields[3]});
            else
                read.malformed.push_back(kTable + ":" + std::to_string(number) + ": " +
                                         std::to_string(fields.size()) + " fields, not 4");
        }
        return read;
    }();
    return table;
}

std::string executable(const std::string& program) {
    return program == "vorlanix-hop" ? VORLANIX_HOP_EXECUTABLE : VORLANIX_INSPECT_EXECUTABLE;
}

// The arguments, each {data}/NAME copied from tests/data/golden into the
// run's directory and named there as NAME, so that no output depends on
// where the sources are.
std::vector<std::string> argumentsIn(const GoldenRun& golden, const ScratchDirectory& directory,
                                     std::vector<std::string>& inputs) {
    std::vector<std::string> arguments;
    for (std::string word : split(golden.arguments, " ")) {
        if (word.empty()) continue;
        if (word.starts_with("{data}/")) {
            word = word.substr(7);
            std::filesystem::copy_file(
                std::filesystem::path(VORLANIX_SOURCE_DIR) / "tests/data/golden" / word,
                directory / word);
            inputs.push_back(word);
        }
        arguments.push_back(word);
    }
    return arguments;
}

std::string reportOf(const std::string& out) {
    std::string report;
    for (const std::string& line : split(out, "\n")) {
        if (line.empty() || line.starts_with("seconds:")) continue;
        report += (report.empty() ? "" : " | ") + line;
    }
    return report;
}

// The files written: every one in the directory but the inputs.
std::string filesOf(const ScratchDirectory& directory, const std::vector<std::string>& inputs) {
    std::string files;
    for (const std::string& name : directory.files())
        if (std::find(inputs.begin(), inputs.end(), name) == inputs.end())
            files += (files.empty() ? "" : " | ") + name + " " + sha256Of(directory / name);
    return files;
}

class GoldenRunTest : public testing::TestWithParam<GoldenRun> {};
}  // namespace

TEST_P(GoldenRunTest, ReproducesReportAndFilesBitForBit) {
    const GoldenRun& golden = GetParam();
    ScratchDirectory directory;
    std::vector<std::string> inputs;
    const ProgramRun run = runProgram(executable(golden.program),
                                      argumentsIn(golden, directory, inputs), directory.path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string report = reportOf(run.out), files = filesOf(directory, inputs);
    EXPECT_EQ(report, golden.report);
    EXPECT_EQ(files, golden.files);
    if (report != golden.report || files != golden.files)
        ADD_FAILURE() << "this build's row:\n"
                      << golden.program << '\t' << golden.arguments << '\t' << report << '\t'
                      << files;
}

TEST(GoldenRuns, EveryLineOfTheTableIsARow) {
    for (const std::string& line : goldenTable().malformed) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenRunTest, testing::ValuesIn(goldenTable().runs),
                         [](const testing::TestParamInfo<GoldenRun>& info) {
                             std::string name = info.param.program.substr(9) + "_";
                             for (char c : info.param.arguments)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
