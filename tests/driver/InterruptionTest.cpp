// SIGINT and SIGTERM sent to a real minimisation, and standard error when it
// is not a terminal (on one: commands/StatusLineTest.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>
#include <regex>
#include <thread>

#include "common/signals.h"
#include "sphere/uniS2.h"
#include "tests/support/programRun.h"

namespace {
// Large enough that a run lasts far longer than the test waits, even with a
// multi-threaded evaluation; small enough that the iteration under way when
// the signal comes ends soon.
constexpr int kPointCount = 2000;
constexpr int kCoulomb = 1;
constexpr int kPrr = 3;
constexpr int kRsSearch = 3;
// Time for the program to read its start and reach the minimisation.
constexpr auto kRunningTime = std::chrono::milliseconds(1500);

// Waits until the minimisation runs: its interruption handlers are in place
// (on a busy machine reading the start alone may take longer than
// kRunningTime), and then kRunningTime more.
void waitForTheMinimisation(int pid) {
    waitUntilCaught({pid}, SIGINT);
    std::this_thread::sleep_for(kRunningTime);
}

// A spiral of points, each moved a little at random: far enough from a
// minimum to take thousands of iterations, close enough that the first line
// search needs only a few trials (from a wholly random start it needs dozens).
void writeScatteredStart(const std::filesystem::path& file) {
    std::mt19937 generator(20261222);
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    for (int k = 0; k < kPointCount; ++k) {
        const double height = -1 + (2 * k + 1.0) / kPointCount;
        const double longitude = std::fmod(k * 2.399963229728653, 2 * M_PI) + noise(generator);
        const double latitude = std::asin(height) + noise(generator);
        std::fprintf(out, "%30.25lg %30.25lg\n", longitude, latitude);
    }
    std::fclose(out);
}

double energyOfFile(const std::filesystem::path& file) {
    uniS2 points(kPointCount, kCoulomb, kPrr, kRsSearch);
    points.readConfiguration(file.c_str());
    points.evaluateF();
    return points.fx;
}

const std::vector<std::string> kArguments = {std::to_string(kPointCount), "H", "prr", "RSSEARCH",
                                             "start.txt", "out.txt"};
}  // namespace

class Interruption : public testing::TestWithParam<int> {};

TEST_P(Interruption, EndsAfterTheIterationWithFileReportAndStatus) {
    const int signal = GetParam();
    ScratchDirectory directory;
    writeScatteredStart(directory / "start.txt");
    const StartedRun started = startVorlanix(kArguments, directory.path());
    waitForTheMinimisation(started.pid);
    ASSERT_EQ(kill(started.pid, signal), 0);
    const ProgramRun run = waitForVorlanix(started);

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 128 + signal);
    EXPECT_EQ(run.err, "Vorlanix: interrupted; the configuration so far is in 'out.txt'\n");
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"out.txt", "start.txt"}));

    std::smatch report;
    ASSERT_TRUE(std::regex_match(run.out, report,
                                 std::regex("Total iteration: ([0-9]+)   f evaluation: [0-9]+   "
                                            "g evaluation: [0-9]+\n( Object: .*\n)")))
        << run.out;
    EXPECT_GE(std::stoi(report[1]), 1);
    // The file holds the point whose energy the report shows, and the run
    // went downhill from its start.
    const double reached = energyOfFile(directory / "out.txt");
    EXPECT_EQ(report[2].str(), objectLine(reached));
    EXPECT_LE(reached, energyOfFile(directory / "start.txt"));
}

INSTANTIATE_TEST_SUITE_P(BySignal, Interruption, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST(Interruption, SecondSignalEndsAtOnceWithoutWriting) {
    ScratchDirectory directory;
    writeScatteredStart(directory / "start.txt");
    writeFile(directory / "out.txt", "the previous run\n");
    const StartedRun started = startVorlanix(kArguments, directory.path());
    waitForTheMinimisation(started.pid);
    // Two different signals: two of one kind could merge into one while the
    // first is still pending.
    ASSERT_EQ(kill(started.pid, SIGINT), 0);
    ASSERT_EQ(kill(started.pid, SIGTERM), 0);
    const ProgramRun run = waitForVorlanix(started);

    EXPECT_TRUE(run.signal == SIGINT || run.signal == SIGTERM) << "exit status " << run.exitStatus;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(directory / "out.txt"), "the previous run\n");
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"out.txt", "start.txt"}));
}

// Not on a terminal: nothing at all on standard error.
TEST(Progress, NothingWhenNotATerminal) {
    ScratchDirectory directory;
    writeFile(directory / "start.txt", "0 0\n1 0\n2 0\n3 0\n0 1\n0 -1\n");
    const ProgramRun run =
        runVorlanix({"6", "H", "prr", "RSSEARCH", "start.txt", "out.txt"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
}

// While the output file is written, signals wait and then go where they
// would have gone.
TEST(SignalsHeld, OneSignalReachesTheInterruptionHandlerAfterTheWrite) {
    const InterruptionHandlers handlers;
    {
        const SignalsHeld held;
        std::raise(SIGTERM);
        EXPECT_EQ(InterruptionHandlers::signalReceived(), 0);
    }
    EXPECT_EQ(InterruptionHandlers::signalReceived(), SIGTERM);
}

TEST(SignalsHeldDeathTest, SecondSignalEndsTheProgramAfterTheWrite) {
    EXPECT_EXIT(
        {
            const InterruptionHandlers handlers;
            {
                const SignalsHeld held;
                std::raise(SIGINT);
                std::raise(SIGTERM);
                std::fputs("written\n", stderr);
            }
            std::fputs("not reached\n", stderr);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "^written\n$");
}

TEST(SignalsHeldDeathTest, WithoutHandlersTheDefaultActionFollowsTheWrite) {
    EXPECT_EXIT(
        {
            {
                const SignalsHeld held;
                std::raise(SIGINT);
                std::fputs("written\n", stderr);
            }
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "^written\n$");
}


// Opening a FIFO for writing waits for a reader. Nobody reads this one: the
// signal must end the program there, as it would any program, and with
// nothing created.
TEST(Interruption, AFifoThatNobodyReadsCanBeStopped) {
    for (const char* method : {"prr", "init"}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            ScratchDirectory directory;
            ASSERT_EQ(mkfifo((directory / "ff").c_str(), 0644), 0);
            const StartedRun started =
                startVorlanix({"12", "H", method, "RSSEARCH", "R", "ff"}, directory.path());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!blockedInOpen(started.pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(kill(started.pid, signal), 0);
            const ProgramRun run = waitAtMost(started, std::chrono::seconds(10));
            EXPECT_EQ(run.signal, signal) << method << " status " << run.exitStatus;
            EXPECT_EQ(run.out, "") << method;
            EXPECT_EQ(directory.files(), std::vector<std::string>{"ff"}) << method;
        }
    }
}

// SIGXFSZ, sent by the kernel itself when the file outgrows the size limit,
// comes in the middle of the write: the temporary file goes, the old file
// stays.
TEST(Interruption, ASignalDuringTheWriteLeavesNoTemporaryFile) {
    ScratchDirectory directory;
    writeFile(directory / "out.txt", "the previous run\n");
    const ProgramRun run =
        runVorlanix({"1000", "H", "init", "RSSEARCH", "P", "out.txt"}, directory.path(), [] {
            const rlimit size{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &size);
        });
    EXPECT_EQ(run.signal, SIGXFSZ) << "exit status " << run.exitStatus << " " << run.err;
    EXPECT_EQ(readFile(directory / "out.txt"), "the previous run\n");
    EXPECT_EQ(directory.files(), std::vector<std::string>{"out.txt"});
}
