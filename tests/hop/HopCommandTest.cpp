// vorlanix-hop end to end: its errors (a relaxation's and a search's, one
// table), normal runs from every start, the files it writes, and
// interruptions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <span>
#include <sstream>
#include <thread>

#include "cartesian/pairEngine.h"
#include "search/basinHopping.h"
#include "search/checkpoint.h"
#include "tests/support/programRun.h"

namespace {

// Runs vorlanix-hop as a child process in a scratch directory and checks what its user would see:
// the status, both streams and the files left behind. Command lines that must fail are rows of one
// table, some with a function that first puts an input file into the directory. The normal and
// interrupted runs are checked from the report, and several of them also from the coordinates the
// program wrote, whose energy is computed again in this process and compared with the reported
// one.
ProgramRun runHop(const std::vector<std::string>& arguments, const ScratchDirectory& directory) {
    return runProgram(VORLANIX_HOP_EXECUTABLE, arguments, directory.path());
}



// The match covers the whole report, so an added, missing or reordered line fails. The number
// classes hold no letter but e, so an energy of "nan" or "inf" fails as well. The last two lines
// are optional, but come together or not at all. The far field's extra line does not fit this
// shape, and its test looks for that line by itself.
void expectReportShape(const std::string& report) {
    EXPECT_TRUE(std::regex_match(report, std::regex("points: [0-9]+\n"
                                                    "search: one relaxation \\(a local minimum\\)\n"
                                                    "iterations: [0-9]+\n"
                                                    "evaluations: [0-9]+\n"
                                                    "energy: [-+.e0-9]+\n"
                                                    "gradient: [-+.e0-9]+\n"
                                                    "stop: [a-z ]+\n"
                                                    "seconds: [.0-9]+\n"
                                                    "(best known: [.0-9]+ \\([a-z]+\\)\n"
                                                    "gap: [-+.e0-9]+ \\([-+.e0-9]+ relative\\)\n)?")))
        << report;
}

// Takes the numbers three at a time, wherever the line breaks are: point 1 is numbers 3, 4 and 5.
// One or two numbers left over at the end are dropped by the division, so a cut file shows only in
// the number of points, which a caller has to check.
vorlanix::UnitVectors pointsOfXyz(const std::string& text) {
    const std::vector<double> numbers = numbersIn(text);
    vorlanix::UnitVectors points(numbers.size() / 3);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points.x[i] = numbers[3 * i];
        points.y[i] = numbers[3 * i + 1];
        points.z[i] = numbers[3 * i + 2];
    }
    return points;
}

// The engine's energy, which the command reports (the reference loops add
// in another order).
double energyOf(const vorlanix::UnitVectors& points, const char* metric) {
    // The parsed metric is dereferenced without a check, so the name must be a valid one; the
    // callers pass the literals "H" and "C".
    vorlanix::PairEngine engine(*vorlanix::PairMetric::parse(metric));
    return engine.energy(points);
}

// Six well separated points, two angles a line, for the rows and runs that need a start file with
// nothing wrong in it.
void sixPoints(const ScratchDirectory& d) {
    writeFile(d / "six.txt", "0 0.1\n1.5 0\n3.2 0\n4.7 -0.1\n0.3 1.4\n2 -1.5\n");
}
// The first and third lines are equal; the expected message counts from 0 and calls them points 0
// and 2.
void twoSamePoints(const ScratchDirectory& d) { writeFile(d / "same.txt", "0 0.5\n1 1\n0 0.5\n"); }
// One point, for a row that asks for two.
void shortFile(const ScratchDirectory& d) { writeFile(d / "short.txt", "0 0.5\n"); }
// The sixth number of the file, -1e7, is beyond the limit of 1e6 in magnitude; the message counts
// numbers from 1 and across lines.
void farAngle(const ScratchDirectory& d) { writeFile(d / "far.txt", "0 0.5\n1 1\n2 -1e7\n"); }
// Two points 1e-9 apart in the first angle, at 0.5 in the second: their distance is 1e-9 *
// cos(0.5) = 8.78e-10, the one in the expected message. To the power -50 that is more than 1e450,
// far beyond the largest double of about 1.8e308, although the points do not coincide.
void closePoints(const ScratchDirectory& d) { writeFile(d / "close.txt", "0 0.5\n1e-9 0.5\n2 -1\n"); }

// A checkpoint of a search with seed 2, which a run with the default seed 1
// must refuse.
void otherSeedCheckpoint(const ScratchDirectory& d) {
    vorlanix::SearchSettings settings;
    // The same number of points and the same metric as in the row that resumes from this file, so
    // that neither of them can be the reason for the refusal.
    settings.points = 12;
    settings.metric = *vorlanix::PairMetric::parse("C");
    settings.seed = 2;
    vorlanix::writeCheckpointFile((d / "other.chk").c_str(), settings,
                                  vorlanix::newSearch(settings, 0, settings.walkers));
}
// A readable file of plain numbers, so that the refusal comes from its contents and not from
// opening it.
void notACheckpoint(const ScratchDirectory& d) { writeFile(d / "junk.chk", "0 0.5\n1 1\n"); }
// A link whose target does not exist yet stands for that target.
void linkToMinima(const ScratchDirectory& d) {
    // The relative target is looked up in the link's own directory, so link.txt and m.txt are one
    // file there, which a comparison of the two names as text would miss.
    std::filesystem::create_symlink("m.txt", d / "link.txt");
}

// One command line that must fail. Rows that need no input file leave out prepare, which is then
// null and is not called.
struct ErrorRow {
    const char* arguments;
    const char* message;  // all of standard error after "vorlanix-hop: "
    void (*prepare)(const ScratchDirectory&) = nullptr;
};

// Without this gtest would print the bytes of the struct, which are three pointers and say nothing
// about the row that failed.
void PrintTo(const ErrorRow& row, std::ostream* os) { *os << row.arguments; }

// Where a command line has more than one fault, its row also fixes which is reported. With one
// name for three outputs it is the pair --out and --minima. With --resume c.chk --minima c.chk the
// clash is reported although no c.chk exists, so names are compared before the checkpoint is
// opened. In the lattice row, L:3,2 gives 10 * (9 + 6 + 4) + 2 = 192 points. In the s=993 row the
// gradient multiplies each term by s over the distance, 993 / 0.491 or about 2000 for the closest
// pair, which takes 4e306 past the largest double.
const ErrorRow kErrorRows[] = {
    {"", "NP is required (see --help)"},
    {"12", "METRIC is required (see --help)"},
    {"abc H", "NP must be a positive integer, got 'abc'"},
    {"0 H", "NP must be a positive integer, got '0'"},
    {"12x H", "NP must be a positive integer, got '12x'"},
    {"99999999999 H", "NP '99999999999' is too large: at most 715827882 points"},
    {"12 X", "METRIC must be L, H, G, C or s=<value> with a finite value > 0, got 'X'"},
    {"12 s=0", "METRIC must be L, H, G, C or s=<value> with a finite value > 0, got 's=0'"},
    {"12 H extra", "The following argument was not expected: extra (see --help)"},
    {"12 H --frobnicate", "The following argument was not expected: --frobnicate (see --help)"},
    {"12 H --gtol", "--gtol: 1 required NORM missing (see --help)"},
    {"12 H --gtol abc", "--gtol must be a finite number >= 0, got 'abc'"},
    {"12 H --gtol -1", "--gtol must be a finite number >= 0, got '-1'"},
    {"12 H --gtol inf", "--gtol must be a finite number >= 0, got 'inf'"},
    {"12 H --max-iterations -2", "--max-iterations must be an integer from 0 to 2147483647, got '-2'"},
    {"12 H --threads 0", "--threads must be an integer from 1 to 65536, got '0'"},
    {"12 H --seed 1.5", "--seed must be an integer from 0 to 18446744073709551615, got '1.5'"},
    {"12 H --hops x", "--hops must be an integer from 0 to 9223372036854775807, got 'x'"},
    {"12 H --start L:1", "the lattice start must be L:m,n with integers m, n >= 0, got 'L:1'"},
    {"12 H --start L:1,x", "the lattice start must be L:m,n with integers m, n >= 0, got 'L:1,x'"},
    {"100 H --start L:3,2",
     "the lattice L 3 2 has 192 points, but Np is 100 (Np must be 10*(m*m+m*n+n*n)+2)"},
    {"12 H --start missing.txt", "cannot read 'missing.txt': No such file or directory"},
    {"2 H --start short.txt", "cannot read 'short.txt': it holds 1 point, fewer than NP = 2", shortFile},
    {"3 H --start far.txt", "cannot read 'far.txt': number 6 is out of range (an angle of at most 1e6 radians)",
     farAngle},
    {"3 H --start same.txt",
     "points 0 and 2 of the starting configuration coincide, so its energy is infinite; choose "
     "another start",
     twoSamePoints},
    {"3 s=50 --start close.txt",
     "the energy s=50 of the starting configuration is not finite: its pair terms overflow the "
     "doubles (its closest points are 8.78e-10 apart); choose another start",
     closePoints},
    // A finite energy (4e306) whose gradient is beyond the doubles.
    {"6 s=993 --hops 0 --seed 2",
     "the energy s=993 of the starting configuration has a gradient that is not finite: its pair "
     "terms overflow the doubles (its closest points are 0.491 apart); choose another start"},
    // Points far apart whose terms overflow: the default start of a search
    // is checked as any other.
    {"3 s=1e6 --hops 0",
     "the energy s=1000000 of the starting configuration is not finite: its pair terms overflow "
     "the doubles (its closest points are 0.545 apart); choose another start"},
    {"15 s=1e6 --time 1",
     "the energy s=1000000 of the starting configuration is not finite: its pair terms overflow "
     "the doubles (its closest points are 0.641 apart); choose another start"},
    // The main program's random start from about 20 686 points on holds
    // pairs its own formula takes as one point: the main program's pair.
    {"30000 L --start R",
     "points 14447 and 20685 of the starting configuration coincide, so its energy is infinite; "
     "choose another start"},
    // Options that a single relaxation would ignore.
    {"12 H --hops 0 --minima m.txt", "--minima is an option of a search, but this run is one relaxation"},
    {"12 H --hops 0 --checkpoint c.chk",
     "--checkpoint is an option of a search, but this run is one relaxation"},
    {"12 H --hops 0 --walkers 3", "--walkers is an option of a search, but this run is one relaxation"},
    {"12 H --hops 0 --temperature 0",
     "--temperature is an option of a search, but this run is one relaxation"},
    {"12 H --hops 0 --target 3", "--target is an option of a search, but this run is one relaxation"},
    {"12 H --hops 0 --stall-rounds 2",
     "--stall-rounds is an option of a search, but this run is one relaxation"},
    {"6 H --start six.txt --out nodir/out.hop", "cannot write 'nodir/out.hop': No such file or directory",
     sixPoints},
    {"6 H --start six.txt --vectors nodir/p.xyz", "cannot write 'nodir/p.xyz': No such file or directory",
     sixPoints},
    {"6 H --format vectors", "--format is for a --start FILE"},
    {"6 H --vectors a.txt --xyz b.txt", "--xyz is the old spelling of --vectors: give one of them"},
    {"6 H --start six.txt --format xyzz", "--format must be one of angles|vectors|weighted|xyz|csv|npy, got 'xyzz'",
     sixPoints},
    {"12 H --start R --start P", "--start: At Most 1 required but received 2 (see --help)"},
    // A search's options and files.
    {"12 C --walkers 0", "--walkers must be an integer from 1 to 4096, got '0'"},
    {"12 C --walkers 2.5", "--walkers must be an integer from 1 to 4096, got '2.5'"},
    {"12 C --walkers", "--walkers: 1 required W missing (see --help)"},
    {"12 C --temperature -1", "--temperature must be a finite number >= 0, got '-1'"},
    {"12 C --temperature nan", "--temperature must be a finite number >= 0, got 'nan'"},
    {"12 C --time x", "--time must be a finite number >= 0, got 'x'"},
    {"12 C --time -3", "--time must be a finite number >= 0, got '-3'"},
    {"12 C --time 0", "the time limit came before the first relaxation ended; nothing was written"},
    {"12 C --target inf", "--target must be a finite number, got 'inf'"},
    {"12 C --stall-rounds 0", "--stall-rounds must be an integer from 1 to 2147483647, got '0'"},
    {"12 C --hops 3 --minima ''", "--minima must be a file name, got ''"},
    {"12 C --resume missing.chk", "cannot read 'missing.chk': No such file or directory"},
    {"12 C --resume other.chk",
     "other.chk: the checkpoint was written by a search with other settings",
     otherSeedCheckpoint},
    {"12 C --resume junk.chk", "junk.chk: not a usable checkpoint (no checkpoint header)",
     notACheckpoint},
    {"12 C --hops 2 --minima nodir/m.txt", "cannot write 'nodir/m.txt': No such file or directory"},
    {"12 C --hops 2 --checkpoint nodir/c.chk",
     "cannot write 'nodir/c.chk': No such file or directory"},
    {"12 C --resume .", "cannot read '.': Is a directory"},
    // Outputs that one name would give to one file, the one written last
    // replacing the others.
    {"12 C --hops 3 --out s.chk --checkpoint s.chk --minima s.chk",
     "--out and --minima would write one file 's.chk'"},
    {"12 C --hops 3 --vectors m.txt --minima ./m.txt", "--vectors and --minima would write one file './m.txt'"},
    {"12 C --hops 3 --minima m.txt --checkpoint link.txt",
     "--minima and --checkpoint would write one file 'link.txt'", linkToMinima},
    {"12 C --hops 3 --resume c.chk --minima c.chk",
     "--minima 'c.chk' would replace the checkpoint to resume from"},
    // The far field evaluates one relaxation.
    {"12 H --far-field maybe", "--far-field must be auto, on or off, got 'maybe'"},
    {"12 H --far-field on", "--far-field on is for one relaxation (--hops 0): a search evaluates by the direct sum"},
    // The same ranges as Python's hop().
    {"12 C --walkers 4097", "--walkers must be an integer from 1 to 4096, got '4097'"},
    {"12 C --target nan", "--target must be a finite number, got 'nan'"},
};

class HopErrors : public testing::TestWithParam<ErrorRow> {};

TEST_P(HopErrors, OneLineStatusTwoAndNoFile) {
    const ErrorRow& row = GetParam();
    ScratchDirectory directory;
    if (row.prepare) row.prepare(directory);
    // Listed after prepare has run, so that the input files it made do not count as output of the
    // program.
    const std::vector<std::string> before = directory.files();
    std::vector<std::string> arguments = words(row.arguments);
    // Two quote characters in a row of the table stand for an empty argument, which could not be
    // told from a gap between words otherwise.
    for (std::string& a : arguments)
        if (a == "''") a.clear();
    const ProgramRun run = runHop(arguments, directory);
    EXPECT_EQ(run.exitStatus, 2);
    // Compared whole, with the one line end, so a second line or a usage text after the message
    // fails.
    EXPECT_EQ(run.err, std::string("vorlanix-hop: ") + row.message + "\n");
    EXPECT_EQ(run.out, "");
    // Nothing written: every output is checked before the work.
    EXPECT_EQ(directory.files(), before);
}

// No name function is given, so gtest numbers the tests by their place in the table: a row
// inserted in the middle renames all those after it, which matters to a filter that names one by
// its number.
INSTANTIATE_TEST_SUITE_P(Rows, HopErrors, testing::ValuesIn(kErrorRows));

// Refused before the work, for a relaxation and for a search with every
// walker's workspace (the amount beyond any machine's memory; the line ends
// in this machine's).
TEST(HopCommand, MoreMemoryThanTheMachineHasIsRefusedAtOnce) {
    // The 700000000 points are below the limit of 715827882 on NP, so it is the memory check that
    // refuses them and not the range check. The amounts are proportional to the points but for a
    // small constant: 672000000000 is 960 bytes a point, one walker takes 1080, and four take
    // 1224, so each further walker adds 48. A change to what a relaxation or a walker stores
    // changes these numbers.
    const std::pair<const char*, const char*> rows[] = {
        {"700000000 C --hops 0 --far-field off", "700000000 points need 672000000000 bytes of memory, but "},
        // The far field's tree, nodes and sums beside the relaxation's; the
        // neighbour graph's preconditioner only where asked for at this size.
        {"700000000 C --hops 0", "700000000 points need 834400002048 bytes of memory, but "},
        {"700000000 C --hops 0 --preconditioner neighbours",
         "700000000 points need 2268000002047 bytes of memory, but "},
        // The default walkers cut to those that fit: here not even one.
        {"700000000 C", "700000000 points in 1 walker need 756000000000 bytes of memory, but "},
        {"700000000 C --hops 1 --walkers 1",
         "700000000 points in 1 walker need 756000000000 bytes of memory, but "},
        {"700000000 C --hops 1 --walkers 4",
         "700000000 points in 4 walkers need 856800000000 bytes of memory, but "}};
    for (const auto& [arguments, message] : rows) {
        // The rows share one test, so a failure has to name its command line itself.
        SCOPED_TRACE(arguments);
        ScratchDirectory directory;
        const ProgramRun run = runHop(words(arguments), directory);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_TRUE(run.err.starts_with(std::string("vorlanix-hop: ") + message)) << run.err;
        EXPECT_EQ(directory.files(), std::vector<std::string>{});
    }
}

TEST(HopCommand, RelaxesToTheIcosahedronAndWritesFilesThatVorlanixReads) {
    ScratchDirectory directory;
    const ProgramRun run = runHop({"12", "H", "--hops", "0", "--vectors", "points.txt"}, directory);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectReportShape(run.out);
    EXPECT_EQ(reported(run.out, "points"), "12");
    EXPECT_EQ(reported(run.out, "stop"), "gradient below tolerance");
    const double energy = std::stod(reported(run.out, "energy"));
    // An icosahedron in the unit sphere has 30 pairs at squared distance 2 - 2/sqrt(5), 30 at 2 +
    // 2/sqrt(5) and 6 at 4. The inverse squares add up to 30 * 4 / 3.2 + 6 / 4 = 37.5 + 1.5 = 39.
    EXPECT_NEAR(energy, 39, 1e-12 * 39);
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"S2H-12.hop", "points.txt"}));

    // The x y z lines are the points themselves: the same energy, bit for bit.
    const vorlanix::UnitVectors points = pointsOfXyz(readFile(directory / "points.txt"));
    // Stops here on a wrong count, since an energy of other points would only add a confusing
    // second failure.
    ASSERT_EQ(points.size(), 12u);
    char printed[40];
    // Seventeen significant digits tell any two doubles apart, so equal text means equal bits. It
    // holds only if the coordinates in the file also read back exactly and the report prints its
    // energy in this same format.
    std::snprintf(printed, sizeof printed, "%.17g", energyOf(points, "H"));
    EXPECT_EQ(reported(run.out, "energy"), printed);

    // The angle file as a start of the main program.
    const ProgramRun init =
        runVorlanix({"12", "H", "init", "RSSEARCH", "S2H-12.hop", "init.txt"}, directory.path());
    // The main program ends these runs with 1, as the golden runs expect too, while vorlanix-hop
    // ends a normal run with 0.
    EXPECT_EQ(init.exitStatus, 1) << init.err;
    // The last word of the output is the energy. It is compared within a tolerance and not by
    // bits, because this start goes through angles, from which the points have to be computed
    // again.
    EXPECT_NEAR(std::stod(words(init.out).back()), 39, 1e-12 * 39);
}

TEST(HopCommand, HelpAndVersionEndNormally) {
    ScratchDirectory directory;
    const ProgramRun help = runHop({"--help"}, directory);
    EXPECT_EQ(help.exitStatus, 0);
    // Looks for two fragments instead of the whole text, so that options can be added or reworded
    // without a change here.
    EXPECT_NE(help.out.find("Usage: vorlanix-hop [OPTIONS] NP METRIC"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--gtol"), std::string::npos);
    const ProgramRun version = runHop({"--version"}, directory);
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vorlanix-hop [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    EXPECT_TRUE(directory.files().empty());
}

// The expected values are text, since the number of points is compared with the report as printed.
// It can differ from the NP of the arguments, and the default file name follows the number found.
struct StartRow {
    const char* arguments;
    const char* points;
    const char* file;
};

// Every start the main program has, and the uniform one with its seed. P at
// 34 finds the ring layout of 35 points and goes on with it, as Vorlanix does.
TEST(HopCommand, RunsFromEveryStart) {
    // The seed 12345678901234567890 is above 9223372036854775807, the largest signed 64-bit
    // integer, so it passes only where seeds are read as unsigned. L:2,0 gives 10 * 4 + 2 = 42
    // points, which has to equal the NP beside it.
    const StartRow rows[] = {
        {"30 C --hops 0", "30", "S2C-30.hop"},
        {"30 C --hops 0 --seed 12345678901234567890", "30", "S2C-30.hop"},
        {"30 L --hops 0 --start R", "30", "S2L-30.hop"},
        {"34 L --hops 0 --start P", "35", "S2L-35.hop"},
        {"42 G --hops 0 --start L:2,0", "42", "S2G-42.hop"},
        {"40 C --hops 0 --start fibonacci", "40", "S2C-40.hop"},
        {"6 s=3 --hops 0 --start six.txt --out six.hop", "6", "six.hop"},
    };
    for (const StartRow& row : rows) {
        ScratchDirectory directory;
        // Written for every row, though only the last one reads it.
        sixPoints(directory);
        const ProgramRun run = runHop(words(row.arguments), directory);
        // Not an assertion that ends the test, so one failing start does not hide the results of
        // the others.
        EXPECT_EQ(run.exitStatus, 0) << row.arguments << ": " << run.err;
        expectReportShape(run.out);
        EXPECT_EQ(reported(run.out, "points"), row.points) << row.arguments;
        EXPECT_TRUE(std::filesystem::exists(directory / row.file)) << row.arguments;
    }
}

TEST(HopCommand, TheSameBitsForEveryThreadCountAndSeedsThatDiffer) {
    ScratchDirectory directory;
    std::string firstReport, firstFile;
    for (const char* threads : {"1", "3"}) {
        const ProgramRun run = runHop({"300", "C", "--hops", "0", "--threads", threads}, directory);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // Cuts the report before the wall time, which differs from run to run; whatever follows
        // that line is left out of the comparison too.
        const std::string report = run.out.substr(0, run.out.find("seconds:"));
        // Read inside the loop, because the next run writes the same name in the same directory.
        const std::string file = readFile(directory / "S2C-300.hop");
        if (firstReport.empty()) {
            firstReport = report;
            firstFile = file;
        } else {
            EXPECT_EQ(report, firstReport);
            EXPECT_EQ(file, firstFile);
        }
    }
    // The counterpart of the loop above: if the seed were ignored, equal files there would prove
    // little, so another seed has to give another file.
    const ProgramRun other = runHop({"300", "C", "--hops", "0", "--seed", "2"}, directory);
    ASSERT_EQ(other.exitStatus, 0) << other.err;
    EXPECT_NE(readFile(directory / "S2C-300.hop"), firstFile);
}

// On the far field: a line of its own, the same bits for every thread
// count, and the direct engine's energy of the result within its error.
TEST(HopCommand, RelaxesOnTheFarField) {
    ScratchDirectory directory;
    std::string first;
    for (const char* threads : {"1", "3"}) {
        const ProgramRun run = runHop({"1500", "C", "--hops", "0", "--start", "fibonacci", "--far-field",
                                       "on", "--threads", threads, "--vectors", "p.txt"},
                                      directory);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // The line breaks at both ends of the pattern pin the whole line, while the gradient floor
        // and the number of graphs may vary.
        EXPECT_TRUE(std::regex_search(run.out, std::regex("\nfar field: degree 12, theta 0.4, gradient floor [.e0-9-]+, neighbour preconditioner \\([0-9]+ graphs?\\)\n")))
            << run.out;
        const std::string report = run.out.substr(0, run.out.find("seconds:"));
        // In the first pass the report is compared with itself; the check counts from the second
        // thread count on.
        if (first.empty()) first = report;
        EXPECT_EQ(report, first);
        const double energy = std::stod(reported(run.out, "energy"));
        const double direct = energyOf(pointsOfXyz(readFile(directory / "p.txt")), "C");
        // A relative bound: the far field approximates the sum, so its energy agrees with the
        // direct one to about ten digits and not bit for bit as in the icosahedron test.
        EXPECT_LT(std::abs(energy - direct), 1e-10 * direct);
    }
}

TEST(HopCommand, StopsAtTheGivenToleranceOrIterationLimit) {
    ScratchDirectory directory;
    // Seven iterations are too few for 50 points to reach the default tolerance, so the limit is
    // what ends the run.
    const ProgramRun limited = runHop({"50", "H", "--hops", "0", "--max-iterations", "7"}, directory);
    ASSERT_EQ(limited.exitStatus, 0) << limited.err;
    EXPECT_EQ(reported(limited.out, "iterations"), "7");
    EXPECT_EQ(reported(limited.out, "stop"), "iteration limit");

    const ProgramRun loose = runHop({"50", "H", "--hops", "0", "--gtol", "10"}, directory);
    ASSERT_EQ(loose.exitStatus, 0) << loose.err;
    EXPECT_EQ(reported(loose.out, "stop"), "gradient below tolerance");
    EXPECT_LT(std::stod(reported(loose.out, "gradient")), 10);

    // 0: until the line search can make no more progress.
    const ProgramRun floor = runHop({"50", "H", "--hops", "0", "--gtol", "0"}, directory);
    ASSERT_EQ(floor.exitStatus, 0) << floor.err;
    EXPECT_EQ(reported(floor.out, "stop"), "no further progress at rounding level");
    // Both runs begin at the same default seed, so the one that goes on until rounding stops it
    // must not end higher than the one stopped early.
    EXPECT_LE(std::stod(reported(floor.out, "energy")), std::stod(reported(loose.out, "energy")));

    // A time limit on the relaxation: one that is up at once ends it after
    // its first iteration, as a normal end.
    const ProgramRun timed = runHop({"50", "H", "--hops", "0", "--time", "0"}, directory);
    // A relaxation has a configuration to report after one iteration, hence status 0. A search
    // with --time 0 ends in status 2 instead, as the error table has it, since none of its
    // relaxations has ended.
    ASSERT_EQ(timed.exitStatus, 0) << timed.err;
    EXPECT_EQ(timed.err, "");
    EXPECT_EQ(reported(timed.out, "stop"), "time limit");
    EXPECT_EQ(reported(timed.out, "iterations"), "1");
}

// Not on a terminal, standard error stays empty (the normal runs above);
// on one, commands/StatusLineTest.cpp.

// Long enough that the signal comes during the relaxation, on one thread and
// under the sanitizers alike.
class HopInterruption : public testing::TestWithParam<int> {};

TEST_P(HopInterruption, WritesTheBestPointReportsAndEndsWithTheSignalStatus) {
    const int signal = GetParam();
    ScratchDirectory directory;
    const StartedRun started =
        startProgram(VORLANIX_HOP_EXECUTABLE,
                     {"6000", "H", "--hops", "0", "--threads", "1", "--out", "out.hop", "--vectors", "out.txt"},
                     directory.path());
    // Its handlers in place, and a while into the relaxation, whatever the
    // machine's load.
    ASSERT_TRUE(waitUntilCaught({started.pid}, signal));
    // Measured in the child's processor time, so that on a busy machine the signal still comes
    // after real work; the check below for at least one iteration depends on it.
    waitForProcessorTime(started.pid, 1.0);
    ASSERT_EQ(kill(started.pid, signal), 0);
    const ProgramRun run = waitForProgram(started);

    // The program must catch the signal, write its files and exit by itself, not die of the
    // signal. The status then follows the shell's convention: 128 + 2 = 130 for SIGINT, 128 + 15 =
    // 143 for SIGTERM.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 128 + signal);
    EXPECT_EQ(run.err, "vorlanix-hop: interrupted; the configuration so far is in 'out.hop'\n");
    // Both outputs and nothing else, so a temporary file left by the interrupted run would fail
    // here.
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"out.hop", "out.txt"}));
    expectReportShape(run.out);
    EXPECT_EQ(reported(run.out, "stop"), "interrupted");
    EXPECT_GE(std::stoi(reported(run.out, "iterations")), 1);
    const vorlanix::UnitVectors points = pointsOfXyz(readFile(directory / "out.txt"));
    ASSERT_EQ(points.size(), 6000u);
    char printed[40];
    std::snprintf(printed, sizeof printed, "%.17g", energyOf(points, "H"));
    // The coordinates and the reported energy must belong to one and the same point: a file
    // written from a later or earlier step than the report would differ in these digits.
    EXPECT_EQ(reported(run.out, "energy"), printed);
}

INSTANTIATE_TEST_SUITE_P(BySignal, HopInterruption, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             // Every value but SIGINT is named SIGTERM, so a third signal needs a
                             // name of its own here, or gtest refuses the duplicate.
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

}  // namespace
