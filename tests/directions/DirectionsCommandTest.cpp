// vorlanix-directions through its command line: reports, files, errors.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/programRun.h"

namespace {

// Runs the command-line program with the scratch directory as its working directory, so relative
// file names in a command line land there. Each test then reads single values from the report by
// their label and the coordinates from the written files. Commands build on each other through
// these files: the scheme that split writes is the input of order and polarity. The last two tests
// cover refused input and a search stopped by a signal.
ProgramRun directions(const std::string& line, const ScratchDirectory& dir) {
    return runProgram(VORLANIX_DIRECTIONS_EXECUTABLE, words(line), dir.path());
}

}  // namespace

TEST(DirectionsCommand, FindWritesHalfTheIcosahedronInTheUpperHemisphere) {
    ScratchDirectory dir;
    const ProgramRun run = directions("find 6 --hops 2 --walkers 2 -o six.txt", dir);
    ASSERT_EQ(run.exitStatus, 0) << howItEnded(run);
    // The two values are one result in two conventions: the pair sum leaves out the six antipodal
    // pairs, each 1/2 at distance 2, and counts the rest half, so (49.165253058 - 6 * 0.5) / 2 =
    // 23.082626529.
    EXPECT_NEAR(std::stod(reported(run.out, "energy")), 49.165253058, 1e-9);
    EXPECT_NEAR(std::stod(reported(run.out, "pair sum")), 23.082626529, 1e-9);
    const std::vector<double> numbers = numbersIn(readFile(dir / "six.txt"));
    // Three coordinates for each of 6 directions; index 3 * i + 2 is the z of direction i.
    ASSERT_EQ(numbers.size(), 18u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_GT(numbers[3 * i + 2], 0);
    // The same run on one thread gives the same bits.
    const ProgramRun again = directions("find 6 --hops 2 --walkers 2 --threads 1 -o again.txt", dir);
    // The energies are compared as printed text, so a difference in the last digit shows.
    EXPECT_EQ(reported(again.out, "energy"), reported(run.out, "energy"));
    EXPECT_EQ(readFile(dir / "again.txt"), readFile(dir / "six.txt"));
}

TEST(DirectionsCommand, SplitOrderAndPolarityOnOneScheme) {
    ScratchDirectory dir;
    // This has to succeed first, as both later commands read scheme.txt.
    const ProgramRun split = directions("split 5 5 --starts 2 -o scheme.txt", dir);
    ASSERT_EQ(split.exitStatus, 0) << split.err;
    EXPECT_EQ(reported(split.out, "parts"), "5 5");
    EXPECT_EQ(reported(split.out, "weights"), "1 1 1");
    // Matching only the leading digits accepts a union up to just under 1.1 times its reference.
    EXPECT_NE(reported(split.out, "union").find("ratio 1.0"), std::string::npos) << split.out;

    const ProgramRun order = directions("order scheme.txt -o ordered.txt", dir);
    ASSERT_EQ(order.exitStatus, 0) << order.err;
    // Two parts of 5 make 10 directions, so prefix 10 is the whole set, and the ordered file holds
    // 10 * 3 = 30 numbers.
    EXPECT_NE(reported(order.out, "prefix 10"), "");
    EXPECT_EQ(numbersIn(readFile(dir / "ordered.txt")).size(), 30u);

    const ProgramRun polarity = directions("polarity scheme.txt --trials 50 -o signed.txt", dir);
    ASSERT_EQ(polarity.exitStatus, 0) << polarity.err;
    EXPECT_LE(std::stod(reported(polarity.out, "ratio to best random")), 1);
}

TEST(DirectionsCommand, BadInputIsOneLineAndStatusTwo) {
    ScratchDirectory dir;
    writeFile(dir / "empty.txt", "");
    const char* const lines[] = {
        "",
        "find 0 -o x.txt",
        "find 6",
        "find 6 -m Q -o x.txt",
        "split 5 -o x.txt",
        "split 5 5 --weights 1 1 -o x.txt",
        "order missing.txt -o x.txt",
        "order empty.txt -o x.txt",
        "polarity empty.txt --trials 0 -o x.txt",
        "find 6 -o no/such/dir/x.txt",
    };
    for (const char* line : lines) {
        const ProgramRun run = directions(line, dir);
        EXPECT_EQ(run.exitStatus, 2) << line;
        // One line break in all, together with the program's name at the very start, means that
        // the error is a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << line << ": " << run.err;
        EXPECT_EQ(run.err.rfind("vorlanix-directions: ", 0), 0u) << line << ": " << run.err;
    }
    // Checked after the whole list: no refused command may leave an output file behind.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"empty.txt"}));
}

TEST(DirectionsCommand, AnInterruptedSearchWritesItsBest) {
    ScratchDirectory dir;
    // The hop count is far too large to complete, so only the signal can end the search.
    const StartedRun started = startProgram(
        VORLANIX_DIRECTIONS_EXECUTABLE,
        words("find 40 --hops 1000000000 --walkers 2 --threads 1 -o best.txt"), dir.path());
    // Once it has computed for a while (two relaxations of 40 directions take
    // a few milliseconds), whatever the machine's load.
    waitForProcessorTime(started.pid, 0.3);
    ASSERT_EQ(kill(started.pid, SIGINT), 0);
    // The time limit keeps a run that misses the signal from blocking the tests for ever.
    const ProgramRun run = waitAtMost(started, std::chrono::seconds(60));
    // Unlike a process killed by the signal, the program exits by itself with 128 + SIGINT, after
    // writing all 40 * 3 = 120 coordinates and its report.
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    EXPECT_EQ(run.err, "vorlanix-directions: interrupted; the best result so far is in 'best.txt'\n");
    EXPECT_EQ(numbersIn(readFile(dir / "best.txt")).size(), 120u);
    EXPECT_NE(reported(run.out, "energy"), "");
}
