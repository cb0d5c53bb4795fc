/*
 * Checks how an argument list becomes run settings, and what a whole run then prints and writes.
 * Parsing rules are tested in process through parseCommandLine, which returns a RunSettings or
 * throws RunError. Tests that need real output start the built program with runVorlanix in a fresh
 * ScratchDirectory, so input files must be written there first, and then compare status, streams
 * and files. Exit status 1 is the normal end, for help and version as well as for a finished run.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/runError.h"
#include "driver/commandLine.h"
#include "tests/support/programRun.h"
#include "vorlanixVersion.h"

namespace {
}  // namespace

TEST(Help, UsageTextOnStandardErrorAndStatusOne) {
    // The first argument alone decides: the last line goes on with the words of an ordinary run,
    // yet no out.txt may appear.
    for (const char* line : {"", "h", "help", "-h", "/h", "xh", "h 12 H init R out.txt"}) {
        SCOPED_TRACE(line);
        ScratchDirectory directory;
        const ProgramRun run = runVorlanix(words(line), directory.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, usageText);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(directory.files().empty());
    }
}

TEST(Help, UsageTextIsTheNineLines) {
    const std::string text = usageText;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(text.rfind("Syntax:\n   Vorlanix Np metric [optimization_method] [line_search_method] "
                         "[inital_configuration] [outfile]\n\nNp : Number of Points\n",
                         0),
              0u);
    EXPECT_NE(text.find("outfile : <output_file> \n\n\n Notice that in lattice points method you "
                        "must determine two numbers m and n which satisfy "
                        "Np=10*(m*m+m*n+n*n)+2\n"),
              std::string::npos);
}

TEST(Help, DoubleDashHelpIsNotHelp) {
    // The word is read as Np and has no leading integer.
    EXPECT_THROW(parseCommandLine({"--help"}), RunError);
}

// A first argument "--version" prints the version and ends normally, as the
// usage text does; anywhere else it is a word like any other.
TEST(Version, PrintedOnStandardOutputWithStatusOne) {
    ScratchDirectory directory;
    const ProgramRun run = runVorlanix({"--version"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, std::string("Vorlanix ") + vorlanixVersion + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(directory.files().empty());
    EXPECT_EQ(parseCommandLine({"12", "--version"}).pointCount, 12);
}

// Which argument names the output file, by the count of recognised words.
struct SettingsRow {
    const char* arguments;
    int metric;
    // A missing or unrecognised method gives 3, as does a missing or unrecognised line search; for
    // the metric it is 0.
    int method;
    int lineSearch;
    RunSettings::Start start;
    const char* inputFile;   // for a file start
    const char* outputFile;  // nullptr: the default name
};

using Start = RunSettings::Start;
// The output file is the argument whose index equals the number of recognised arguments, with Np
// at index 0 and a lattice counting as three; if there is none, the default name applies. In "192
// H none BSSEARCH R out.txt" four are recognised (192, H, BSSEARCH, R), so argument 4, "R", names
// the file although it also chose the random start. Metrics and starts go by their first letter
// (Hydrogen, Run1.txt), and case matters (g, DFP, rssearch).
const SettingsRow kSettingsRows[] = {
    {"192", 0, 3, 3, Start::Polar, "", nullptr},
    {"192 H", 1, 3, 3, Start::Polar, "", nullptr},
    {"192 out.txt", 0, 3, 3, Start::Polar, "", "out.txt"},
    {"192 H out.txt", 1, 3, 3, Start::Polar, "", "out.txt"},
    {"192 H bfgs out.txt", 1, 1, 3, Start::Polar, "", "out.txt"},
    {"192 H bfgs BSSEARCH out.txt", 1, 1, 1, Start::File, "out.txt", nullptr},
    {"192 H bfgs BSSEARCH R out.txt", 1, 1, 1, Start::Random, "", "out.txt"},
    {"192 H bfgs BSSEARCH L 3 2 out.txt", 1, 1, 1, Start::Lattice, "", "out.txt"},
    {"192 X dfp", 0, 0, 3, Start::Polar, "", "dfp"},
    {"192 G DFP", 2, 3, 3, Start::Polar, "", "DFP"},
    {"192 H none BSSEARCH R out.txt", 1, 3, 1, Start::Random, "", "R"},
    {"192 Hydrogen", 1, 3, 3, Start::Polar, "", nullptr},
    {"192 g init", 0, 6, 3, Start::Polar, "", "init"},
    {"192 G init SSEARCH P", 2, 6, 2, Start::Polar, "", nullptr},
    {"192 G init SSEARCH Run1.txt", 2, 6, 2, Start::Random, "", nullptr},
    {"192 G init rssearch start.txt", 2, 6, 3, Start::File, "start.txt", "start.txt"},
    {"  +192abc G frr GOLDENSEARCH Lattice 3 2", 2, 5, 0, Start::Lattice, "", nullptr},
};

TEST(CommandLine, EveryRowOfTheOutputFileRule) {
    for (const SettingsRow& row : kSettingsRows) {
        SCOPED_TRACE(row.arguments);
        const RunSettings s = parseCommandLine(words(row.arguments));
        EXPECT_FALSE(s.help);
        // The rows share 192 because it fits their lattice 3 2: 10*(9+6+4)+2.
        EXPECT_EQ(s.pointCount, 192);
        EXPECT_EQ(s.metric, row.metric);
        EXPECT_EQ(s.method, row.method);
        EXPECT_EQ(s.lineSearch, row.lineSearch);
        EXPECT_EQ(s.start, row.start);
        EXPECT_EQ(s.inputFile, row.inputFile);
        if (row.outputFile == nullptr)
            EXPECT_FALSE(s.outputFile.has_value());
        else
            EXPECT_EQ(s.outputFile.value_or("(default)"), row.outputFile);
    }
}

TEST(CommandLine, LatticeNumbersAreReadLikeNp) {
    // Passed as a list because " 1" must keep its leading space; 10*(1+1+1)+2 = 32.
    const RunSettings s = parseCommandLine({"32", "H", "init", "RSSEARCH", "L", "1x", " 1"});
    EXPECT_EQ(s.latticeM, 1);
    EXPECT_EQ(s.latticeN, 1);
}

TEST(CommandLine, LeadingIntegerOfTheFirstArgument) {
    // The leading white space of the argument itself (a shell cannot pass it
    // through words()) and a sign are read the standard way.
    EXPECT_EQ(parseCommandLine({" \t+12abc"}).pointCount, 12);
    // The limit lies at 2^30: 1073741824 is refused and one less is accepted below. The
    // twenty-digit number does not fit in 64 bits either.
    for (const char* bad : {"0", "-5", "abc", "", "1073741824", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseCommandLine({bad}), RunError);
    }
    EXPECT_EQ(parseCommandLine({"1073741823"}).pointCount, 1073741823);
}

TEST(Run, ReportLinesAndTheNamedFile) {
    ScratchDirectory directory;
    writeFile(directory / "two.txt", "0 0\n3.141592653589793 0\n");
    const ProgramRun run =
        runVorlanix({"2", "H", "init", "RSSEARCH", "two.txt", "out.txt"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, initReport(0.25));
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"out.txt", "two.txt"}));
    // Each number is right-aligned in 30 columns with up to 25 significant digits, so pi shows the
    // digits of its nearest double.
    EXPECT_EQ(readFile(directory / "out.txt"),
              "                             0                              0\n"
              "    3.141592653589793115997963                              0\n");
}

TEST(Run, DefaultNameAfterInit) {
    ScratchDirectory directory;
    writeFile(directory / "start", "0 0 1 1 2 2");
    // "start" is taken as the input file, which leaves no argument for the output; the default
    // name holds G, not the whole word Gauss.
    const ProgramRun run = runVorlanix({"3", "Gauss", "init", "SSEARCH", "start"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"S2G-3.opt.init", "start"}));
}

TEST(Run, DeviceTargetIsWrittenDirectly) {
    // A device cannot be replaced by a renamed file; it is written in place.
    ScratchDirectory directory;
    writeFile(directory / "one", "0.5 0.25");
    // A temporary file left beside the device would raise this count.
    const auto devBefore = std::distance(std::filesystem::directory_iterator("/dev"), {});
    const ProgramRun run =
        runVorlanix({"1", "H", "init", "SSEARCH", "one", "/dev/null"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/dev"), {}), devBefore);
}
