// Temporary files and signals: nothing left behind by any signal that ends
// the program, nor by an exit that the program did not choose.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "common/fatalExit.h"
#include "common/signals.h"
#include "common/temporaryFile.h"
#include "tests/support/programRun.h"

namespace {
// Checks that a temporary file is gone after each way a process can end early, and that an ended
// run reports itself truthfully. Where the process must die, EXPECT_EXIT runs the statement in a
// child, while the parent owns the scratch directory and looks into it afterwards. The cases of an
// ignored signal and of a renamed file run in the test process itself. The last tests call
// reportUnfinishedExits first and then compare the exit status and error text with and without
// markFinished.
class TerminatingSignal : public testing::TestWithParam<int> {};

std::string signalName(int signal) {
    // sigabbrev_np gives null for real-time signals, which are named by their distance from
    // SIGRTMIN instead: SIGRTMIN itself becomes RT0. The suite needs a distinct name for each
    // parameter.
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? name : "RT" + std::to_string(signal - SIGRTMIN);
}
}  // namespace

TEST_P(TerminatingSignal, RemovesTheTemporaryFile) {
    const int signal = GetParam();
    ScratchDirectory directory;
    // Neither death by a signal nor std::exit runs the destructors of local objects, so the file's
    // own destructor cannot be what removes it here. KilledBySignal also demands that the signal
    // itself ends the child: a handler that exits with a status fails, and so does reaching
    // exit(0).
    EXPECT_EXIT(
        {
            TemporaryFile file(directory.path().string(), "vorlanix");
            std::fputs("points\n", file.stream());
            std::raise(signal);
            std::exit(0);
        },
        testing::KilledBySignal(signal), "");
    EXPECT_EQ(directory.files(), std::vector<std::string>{});
}

// SIGKILL and SIGSTOP cannot be caught; the synchronous faults (SIGSEGV and
// the like) are left to the sanitizers where they take them.
INSTANTIATE_TEST_SUITE_P(BySignal, TerminatingSignal,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                                         SIGTERM, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL,
                                         SIGPWR, SIGRTMIN, SIGRTMAX),
                         [](const testing::TestParamInfo<int>& info) { return signalName(info.param); });

TEST(TemporaryFileSignals, ASecondInterruptionRemovesItToo) {
    ScratchDirectory directory;
    // The handlers are installed before the file is created, so the file meets signals that are
    // already handled. Status 3 would mean that the first signal was not recorded. The second is a
    // different signal, and it must end the child as SIGTERM.
    EXPECT_EXIT(
        {
            const InterruptionHandlers handlers;
            TemporaryFile file(directory.path().string(), "vorlanix");
            std::raise(SIGINT);  // the first only sets the flag
            if (InterruptionHandlers::signalReceived() != SIGINT) std::exit(3);
            std::raise(SIGTERM);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(directory.files(), std::vector<std::string>{});
}

TEST(TemporaryFileSignals, AnIgnoredSignalStaysIgnored) {
    ScratchDirectory directory;
    // Ignoring has to be set before the file is created, as that is the disposition the file must
    // respect. The signal is raised in the test process, so if it were not ignored the whole test
    // program would end.
    std::signal(SIGHUP, SIG_IGN);
    {
        TemporaryFile file(directory.path().string(), "vorlanix");
        std::raise(SIGHUP);
        EXPECT_EQ(directory.files().size(), 1u);
    }
    // Dispositions belong to the whole process, and the next test expects to find the default for
    // SIGHUP.
    std::signal(SIGHUP, SIG_DFL);
    EXPECT_EQ(directory.files(), std::vector<std::string>{});
}

TEST(TemporaryFileSignals, RenamedFileIsKeptAndDispositionsComeBack) {
    ScratchDirectory directory;
    {
        TemporaryFile file(directory.path().string(), "vorlanix");
        std::fputs("points\n", file.stream());
        // Closing comes before the rename, so the buffered text is in the file when it takes its
        // final name. The end of the scope then runs the destructor, which must leave out.txt
        // alone.
        ASSERT_EQ(file.close(), 0);
        ASSERT_EQ(file.renameOver((directory / "out.txt").string()), 0);
    }
    EXPECT_EQ(directory.files(), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(readFile(directory / "out.txt"), "points\n");
    struct sigaction hangUp {};
    // With a null new action, sigaction only reads the current disposition.
    sigaction(SIGHUP, nullptr, &hangUp);
    EXPECT_EQ(hangUp.sa_handler, SIG_DFL);
}

TEST(FatalExitDeathTest, AnExitBeforeTheEndIsAFailureWithALine) {
    ScratchDirectory directory;
    // The child asks for status 1 but must end with 2, because markFinished was not called before
    // the exit.
    EXPECT_EXIT(
        {
            reportUnfinishedExits("Vorlanix");
            TemporaryFile file(directory.path().string(), "vorlanix");
            // As the OpenMP runtime does when it cannot create a thread.
            std::fputs("\nlibgomp: Thread creation failed\n", stderr);
            std::exit(1);
        },
        testing::ExitedWithCode(2),
        "\nlibgomp: Thread creation failed\nVorlanix: ended early by a fatal error \\(see the "
        "message above\\); the run is incomplete\n$");
    EXPECT_EQ(directory.files(), std::vector<std::string>{});
}

TEST(FatalExitDeathTest, AnExitAfterTheEndKeepsItsStatus) {
    // The pattern ^$ accepts only an empty error stream.
    EXPECT_EXIT(
        {
            reportUnfinishedExits("Vorlanix");
            markFinished();
            std::exit(1);
        },
        testing::ExitedWithCode(1), "^$");
}

TEST(FatalExitDeathTest, TerminateNamesTheException) {
    EXPECT_EXIT(
        {
            reportUnfinishedExits("Vorlanix");
            try {
                throw std::bad_alloc();
            } catch (...) {
                // Called inside the catch block, while bad_alloc is still the current exception,
                // so that a terminate handler can find out its type.
                std::terminate();
            }
        },
        testing::ExitedWithCode(2), "^Vorlanix: out of memory; the run is incomplete\n$");
}
