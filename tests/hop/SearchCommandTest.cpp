// vorlanix-hop's basin hopping end to end (its errors are in the table of
// HopCommandTest.cpp): the same bits for every thread count, a search
// interrupted and resumed from its checkpoint, each stop, and the record of
// minima.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "search/basinHopping.h"
#include "search/checkpoint.h"
#include "tests/support/programRun.h"

namespace {

ProgramRun runHop(const std::vector<std::string>& arguments, const ScratchDirectory& directory) {
    return runProgram(VORLANIX_HOP_EXECUTABLE, arguments, directory.path());
}




TEST(SearchCommand, SameBitsForEveryThreadCountAndRun) {
    const std::vector<std::string> search = {"30", "C", "--hops", "6", "--seed", "3",
                                             "--walkers", "5", "--minima", "minima.txt"};
    std::string out, minima, report;
    const std::string all = std::to_string(omp_get_num_procs());
    for (const char* threads : {"1", "1", "2", all.c_str()}) {
        SCOPED_TRACE(threads);
        ScratchDirectory directory;
        std::vector<std::string> arguments = search;
        arguments.insert(arguments.end(), {"--threads", threads});
        const ProgramRun run = runHop(arguments, directory);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(reported(run.out, "stop"), "hop limit");
        EXPECT_EQ(reported(run.out, "hops"), "30");
        const std::string thisOut = readFile(directory / "S2C-30.hop");
        const std::string thisMinima = readFile(directory / "minima.txt");
        // Everything but the wall time.
        const std::string thisReport = std::regex_replace(run.out, std::regex("seconds: .*\n"), "");
        if (out.empty()) {
            out = thisOut, minima = thisMinima, report = thisReport;
            continue;
        }
        EXPECT_EQ(thisOut, out);
        EXPECT_EQ(thisMinima, minima);
        EXPECT_EQ(thisReport, report);
    }
}

// The interrupted run has a hop limit it cannot reach before the signal; the
// resumed and the uninterrupted runs stop at a limit beyond the hops it made
// (each walker made at most the total), so the interruption falls inside the
// compared search wherever the signal lands.
TEST(SearchCommand, InterruptedAndResumedEqualsUninterrupted) {
    const std::vector<std::string> search = {"60", "C", "--walkers", "2", "--threads", "1",
                                             "--minima", "minima.txt"};
    auto with = [&](std::initializer_list<std::string> more) {
        std::vector<std::string> arguments = search;
        arguments.insert(arguments.end(), more);
        return arguments;
    };
    ScratchDirectory parts;
    const StartedRun started = startProgram(
        VORLANIX_HOP_EXECUTABLE, with({"--hops", "100000000", "--checkpoint", "search.chk"}),
        parts.path());
    // Its handlers in place, and a while into the search, whatever the load.
    ASSERT_TRUE(waitUntilCaught({started.pid}, SIGINT));
    waitForProcessorTime(started.pid, 0.5);
    ASSERT_EQ(kill(started.pid, SIGINT), 0);
    const ProgramRun interrupted = waitForProgram(started);
    ASSERT_EQ(interrupted.exitStatus, 128 + SIGINT) << interrupted.err;
    EXPECT_EQ(interrupted.err,
              "vorlanix-hop: interrupted; the best configuration so far is in 'S2C-60.hop', the "
              "search in 'search.chk'\n");
    EXPECT_EQ(reported(interrupted.out, "stop"), "interrupted");
    const std::string limit = std::to_string(std::stoll(reported(interrupted.out, "hops")) + 3);

    const ProgramRun resumed =
        runHop(with({"--hops", limit, "--checkpoint", "search.chk", "--resume", "search.chk"}),
               parts);
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    ScratchDirectory whole;
    const ProgramRun uninterrupted = runHop(with({"--hops", limit}), whole);
    ASSERT_EQ(uninterrupted.exitStatus, 0) << uninterrupted.err;
    EXPECT_EQ(reported(resumed.out, "stop"), "hop limit");
    for (const char* name : {"energy", "hops", "evaluations", "best hop", "best walker", "minima"})
        EXPECT_EQ(reported(resumed.out, name), reported(uninterrupted.out, name)) << name;
    EXPECT_EQ(readFile(parts / "S2C-60.hop"), readFile(whole / "S2C-60.hop"));
    EXPECT_EQ(readFile(parts / "minima.txt"), readFile(whole / "minima.txt"));
}

TEST(SearchCommand, EachStopEndsTheRun) {
    ScratchDirectory directory;
    const ProgramRun byTime = runHop({"200", "C", "--time", "0.5"}, directory);
    ASSERT_EQ(byTime.exitStatus, 0) << byTime.err;
    EXPECT_EQ(reported(byTime.out, "stop"), "time limit");

    // N = 16 has two minima, 92.9117 and 92.9204: a target between them.
    const ProgramRun byTarget = runHop({"16", "C", "--target", "92.915", "--hops", "1000"}, directory);
    ASSERT_EQ(byTarget.exitStatus, 0) << byTarget.err;
    EXPECT_EQ(reported(byTarget.out, "stop"), "target reached");
    EXPECT_LE(std::stod(reported(byTarget.out, "energy")), 92.915);
    EXPECT_LT(std::stoi(reported(byTarget.out, "hops")), 8000);

    const ProgramRun byHops = runHop({"16", "C", "--hops", "3", "--walkers", "2"}, directory);
    ASSERT_EQ(byHops.exitStatus, 0) << byHops.err;
    EXPECT_EQ(reported(byHops.out, "stop"), "hop limit");
    EXPECT_EQ(reported(byHops.out, "hops"), "6");
}

// Without --hops, --time or --target the command searches until a stated
// number of rounds finds no lower minimum; the report says which search it
// was, and --stall-rounds sets that number.
TEST(SearchCommand, TheDefaultIsASearchWithABudgetInRounds) {
    ScratchDirectory directory;
    const ProgramRun run = runHop({"20", "C", "--minima", "m.txt"}, directory);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(reported(run.out, "search"),
              "basin hopping, until 10 rounds of 10 hops find no lower minimum (the default budget)");
    EXPECT_EQ(reported(run.out, "stop"), "rounds without a lower minimum");
    EXPECT_EQ(reported(run.out, "walkers"), "16");
    // The best was first found in some round r >= 1; the search ended at
    // the meeting of round r + 10.
    const long long hops = std::stoll(reported(run.out, "hops"));
    const long long bestHop = std::stoll(reported(run.out, "best hop"));
    EXPECT_EQ(hops, 16 * 10 * (std::max(1LL, (bestHop + 9) / 10) + 10));
    // One energy for one minimum: the report's is the minima file's.
    std::istringstream lines(readFile(directory / "m.txt"));
    std::string header, lowest;
    std::getline(lines, header);
    lines >> lowest;
    EXPECT_EQ(lowest, reported(run.out, "energy"));

    const ProgramRun shorter =
        runHop({"20", "C", "--stall-rounds", "2", "--walkers", "2", "--hops", "1000"}, directory);
    ASSERT_EQ(shorter.exitStatus, 0) << shorter.err;
    EXPECT_EQ(reported(shorter.out, "search"),
              "basin hopping, 1000 hops a walker, until 2 rounds of 10 hops find no lower minimum");
    EXPECT_EQ(reported(shorter.out, "stop"), "rounds without a lower minimum");
}

TEST(SearchCommand, MinimaFileListsTheKnownMinima) {
    ScratchDirectory directory;
    const ProgramRun run =
        runHop({"16", "C", "--hops", "10", "--walkers", "4", "--minima", "m.txt"}, directory);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The third is walker 0's start: the icosahedron with four points added.
    EXPECT_EQ(reported(run.out, "minima"), "3");
    std::istringstream lines(readFile(directory / "m.txt"));
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header, "# energy first_hop first_walker hits");
    long long hits = 0;
    for (const double expected : {92.911655302, 92.920353962, 93.200305562}) {
        double energy;
        long long hop, count;
        int walker;
        ASSERT_TRUE(lines >> energy >> hop >> walker >> count);
        EXPECT_NEAR(energy, expected, 1e-8);
        EXPECT_TRUE(walker >= 0 && walker < 4 && hop >= 0 && hop <= 10);
        hits += count;
    }
    EXPECT_EQ(hits, 4 * 10 + 4);  // every hop and every walker's start
    EXPECT_NEAR(std::stod(reported(run.out, "energy")), 92.911655302, 1e-8);
}

// A checkpoint that cannot be written loses nothing else: the best
// configuration, the minima and the report are written, the failure is
// said, and the status says that only the checkpoint is missing.
TEST(SearchCommand, ACheckpointThatCannotBeWrittenEndsInStatusThree) {
    ScratchDirectory directory;
    const ProgramRun run = runHop(
        {"20", "C", "--hops", "3", "--out", "best", "--checkpoint", "/dev/full", "--minima", "m.txt"},
        directory);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.err,
              "vorlanix-hop: the results are written, but not the search state: cannot write "
              "'/dev/full': No space left on device\n");
    EXPECT_EQ(reported(run.out, "stop"), "hop limit");
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"best", "m.txt"}));
}

// Nothing to save before the first relaxation ends: an existing checkpoint
// stays as it was, and a start cut off by the iteration limit is no minimum.
TEST(SearchCommand, WritesNothingThatIsNotAResult) {
    ScratchDirectory directory;
    writeFile(directory / "c.chk", "an earlier search\n");
    const ProgramRun early =
        runHop({"200", "C", "--time", "1e-9", "--checkpoint", "c.chk"}, directory);
    EXPECT_EQ(early.exitStatus, 2);
    EXPECT_EQ(readFile(directory / "c.chk"), "an earlier search\n");
    EXPECT_EQ(directory.files(), std::vector<std::string>{"c.chk"});

    // 13 points: no walker starts from a lattice that is a minimum already.
    const ProgramRun unrelaxed = runHop(
        {"13", "C", "--hops", "2", "--walkers", "3", "--max-iterations", "0", "--minima", "m.txt"},
        directory);
    ASSERT_EQ(unrelaxed.exitStatus, 0) << unrelaxed.err;
    EXPECT_EQ(readFile(directory / "m.txt"), "# energy first_hop first_walker hits\n");
    EXPECT_EQ(reported(unrelaxed.out, "minima"), "0");
}

}  // namespace

// The writer writes a FIFO directly, so opening one that nobody reads waits
// for a reader: a signal must end the program there, with the search's
// points already written and nothing else left behind.
TEST(SearchCommand, AFifoOfMinimaThatNobodyReadsCanBeStopped) {
    for (const int signal : {SIGINT, SIGTERM}) {
        ScratchDirectory directory;
        ASSERT_EQ(mkfifo((directory / "m").c_str(), 0644), 0);
        const StartedRun started = startProgram(
            VORLANIX_HOP_EXECUTABLE, {"12", "C", "--hops", "1", "--minima", "m"}, directory.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!blockedInOpen(started.pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(kill(started.pid, signal), 0);
        const ProgramRun run = waitAtMost(started, std::chrono::seconds(10));
        EXPECT_EQ(run.signal, signal) << "status " << run.exitStatus;
        EXPECT_EQ(directory.files(), (std::vector<std::string>{"S2C-12.hop", "m"}));
    }
}
