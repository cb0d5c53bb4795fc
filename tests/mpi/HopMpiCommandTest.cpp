// vorlanix-hop-mpi end to end, started by mpiexec on 1 to 4 ranks: the same
// files and report as vorlanix-hop, written and printed by rank 0 alone;
// errors as one line; an interruption that writes the best point; a rank
// that dies ends the job with a message that names it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/minimaStore.h"
#include "tests/support/programRun.h"

namespace {

// What CI needs of mpiexec (root, more ranks than cores, loopback only,
// MPI's own allocations passed over by the leak checker), set once for
// every mpiexec this test starts.
// Each test process also gets a session directory of its own: OpenMPI's
// launchers race to create the shared one under /tmp when several tests
// start at once (ctest -j), and the loser fails with "File exists".
class MpiEnvironment final : public testing::Environment {
public:
    void SetUp() override {
        for (const char* setting : {VORLANIX_MPI_ENVIRONMENT}) {
            const std::string s = setting;
            const std::size_t equals = s.find('=');
            setenv(s.substr(0, equals).c_str(), s.substr(equals + 1).c_str(), 1);
        }
        sessions_ = std::make_unique<ScratchDirectory>();
        setenv("OMPI_MCA_orte_tmpdir_base", sessions_->path().c_str(), 1);
    }
    void TearDown() override { sessions_.reset(); }

private:
    std::unique_ptr<ScratchDirectory> sessions_;
};
testing::Environment* const kMpiEnvironment =
    testing::AddGlobalTestEnvironment(new MpiEnvironment);

// mpiexec with rank count and the program's arguments.
std::vector<std::string> onRanks(int ranks, const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {"-n", std::to_string(ranks), VORLANIX_HOP_MPI_EXECUTABLE};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

ProgramRun runOnRanks(int ranks, const std::vector<std::string>& arguments,
                      const ScratchDirectory& directory) {
    return runProgram(VORLANIX_MPIEXEC, onRanks(ranks, arguments), directory.path());
}

// The report without its wall time, which no two runs share.
std::string reportWithoutTime(const std::string& report) {
    return std::regex_replace(report, std::regex("seconds: [^\n]*\n"), "");
}


// What a directory holds besides the harness's own captures of the output.
std::vector<std::string> filesWritten(const ScratchDirectory& directory) {
    std::vector<std::string> names;
    for (const std::string& name : directory.files())
        if (name != ".stdout" && name != ".stderr") names.push_back(name);
    return names;
}

// Every rank count gives the files and the report of one process, bit for
// bit; only rank 0 writes and prints. A relaxation (its evaluations spread
// over the ranks); one on the far field (its evaluations shared out by
// subtrees, and the report's far field line); a hop-limited search (the
// walkers shared out, on 4 ranks one rank holding none), with its minima
// and checkpoint.
TEST(HopMpiCommand, GivesTheFilesAndTheReportOfOneProcessOnEveryRankCount) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<int> rankCounts;
        std::string line, value;  // a line of the single process's report, and its value ("": any)
    };
    const Case cases[] = {
        {{"240", "C", "--hops", "0", "--seed", "9", "--threads", "2", "--out", "out.hop", "--vectors", "out.xyz"},
         {1, 2, 3, 4},
         "stop",
         "gradient below tolerance"},
        {{"2500", "C", "--hops", "0", "--far-field", "on", "--start", "fibonacci", "--max-iterations", "30",
          "--threads", "1", "--out", "out.hop"},
         {1, 3},
         "far field",
         ""},
        {{"30", "C", "--hops", "6", "--walkers", "3", "--seed", "2", "--threads", "2", "--out", "out.hop",
          "--vectors", "out.xyz", "--minima", "minima.txt", "--checkpoint", "search.ckpt"},
         {1, 2, 3, 4},
         "hops",
         "18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " points, " + c.line);
        ScratchDirectory alone;
        const ProgramRun one = runProgram(VORLANIX_HOP_EXECUTABLE, c.arguments, alone.path());
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        if (c.value.empty())
            EXPECT_NE(reported(one.out, c.line), "");
        else
            EXPECT_EQ(reported(one.out, c.line), c.value);
        for (const int ranks : c.rankCounts) {
            SCOPED_TRACE(testing::Message() << ranks << " ranks");
            ScratchDirectory directory;
            const ProgramRun run = runOnRanks(ranks, c.arguments, directory);
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(reportWithoutTime(run.out), reportWithoutTime(one.out));
            for (const std::string& file : filesWritten(alone))
                EXPECT_EQ(readFile(directory / file), readFile(alone / file)) << file;
            EXPECT_EQ(filesWritten(directory), filesWritten(alone));
        }
    }
}

// A store's minima of 30 points, as rank 0 finds them in the store after the
// run: all but where and when they were found, and by which command.
std::string storedMinima(const std::filesystem::path& file) {
    vorlanix::MinimaStore store(file, vorlanix::MinimaStore::Access::ReadOnly);
    std::ostringstream text;
    text.precision(17);
    for (const vorlanix::StoredMinimum& listed : store.list("C", 30)) {
        const vorlanix::StoredMinimum m = *store.byId(listed.id);
        text << m.id << " " << m.energy << " " << m.gradientNorm << " " << m.hits << " "
             << m.found.source << " " << m.found.hop << " " << m.found.walker << "\n";
        for (std::size_t i = 0; i < m.points.size(); ++i)
            text << m.points.x[i] << " " << m.points.y[i] << " " << m.points.z[i] << "\n";
    }
    return text.str();
}

// With a store on rank 0: the walkers seeded from its minima of 29, 30 and
// 31 points, or every walker from its best (--start db), and the minima
// that every rank's walkers found added to it; on every rank count the
// report, the files and the store of one process (on 3 ranks the walkers
// are shared out unequally; with 2 walkers on 4 ranks, each walker's
// relaxations are shared by a group of two, whose first rank alone speaks
// for it to the store).
TEST(HopMpiCommand, AStoreSeedsTheSearchAndKeepsItsMinimaAsOneProcessDoes) {
    ScratchDirectory filled;
    for (const char* n : {"29", "30", "31"}) {
        const ProgramRun run = runProgram(
            VORLANIX_HOP_EXECUTABLE, {n, "C", "--hops", "4", "--walkers", "4", "--threads", "1", "--db", "s.db"},
            filled.path());
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    struct Case {
        const char* walkers;
        std::vector<std::string> more;
        std::vector<int> ranks;
        const char* starts;
    };
    const std::vector<Case> cases = {
        {"8", {}, {1, 3, 4},
         "2 from the store's 30, 1 from the store's 29 grown, 1 from the store's 31 shrunk, 4 uniform"},
        {"8", {"--start", "db"}, {1, 3, 4}, "8 from the start given"},
        {"2", {}, {4}, "1 from the store's 30, 1 uniform"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"30", "C", "--hops", "4", "--walkers", c.walkers, "--seed", "4",
                                              "--threads", "1", "--db", "s.db", "--out", "out.hop"};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        SCOPED_TRACE(testing::Message() << c.walkers << " walkers" << (c.more.empty() ? ", seeded" : ", --start db"));
        ScratchDirectory alone;
        std::filesystem::copy_file(filled / "s.db", alone / "s.db");
        const ProgramRun one = runProgram(VORLANIX_HOP_EXECUTABLE, arguments, alone.path());
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        EXPECT_EQ(reported(one.out, "starts"), c.starts);
        EXPECT_NE(reported(one.out, "store"), "0 added, 0 improved, 0 known, 0 dropped");
        for (const int ranks : c.ranks) {
            SCOPED_TRACE(testing::Message() << ranks << " ranks");
            ScratchDirectory directory;
            std::filesystem::copy_file(filled / "s.db", directory / "s.db");
            const ProgramRun run = runOnRanks(ranks, arguments, directory);
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(reportWithoutTime(run.out), reportWithoutTime(one.out));
            EXPECT_EQ(readFile(directory / "out.hop"), readFile(alone / "out.hop"));
            EXPECT_EQ(storedMinima(directory / "s.db"), storedMinima(alone / "s.db"));
        }
    }
}

// A search checkpointed on one rank count goes on to the same end on another.
TEST(HopMpiCommand, ACheckpointResumesOnAnotherRankCount) {
    const std::vector<std::string> common = {"24", "C", "--walkers", "4", "--seed", "5",
                                             "--threads", "1", "--out", "out.hop"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = common;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    ScratchDirectory alone;
    const ProgramRun whole = runProgram(VORLANIX_HOP_EXECUTABLE, with({"--hops", "8"}), alone.path());
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;

    ScratchDirectory directory;
    const ProgramRun first =
        runOnRanks(3, with({"--hops", "4", "--checkpoint", "s.ckpt"}), directory);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const ProgramRun second = runOnRanks(2, with({"--hops", "8", "--resume", "s.ckpt"}), directory);
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(readFile(directory / "out.hop"), readFile(alone / "out.hop"));
    EXPECT_EQ(reported(second.out, "energy"), reported(whole.out, "energy"));
    EXPECT_EQ(reported(second.out, "minima"), reported(whole.out, "minima"));
}

// A time limit runs out on each rank's own clock; all ranks end at the
// same meeting, and the report names the time limit, whichever rank saw it.
TEST(HopMpiCommand, ATimeLimitEndsTheSearchOnEveryRank) {
    ScratchDirectory directory;
    const ProgramRun run = runOnRanks(
        3, {"60", "C", "--time", "1", "--walkers", "6", "--threads", "1", "--out", "out.hop"},
        directory);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(reported(run.out, "stop"), "time limit");
    EXPECT_EQ(filesWritten(directory), std::vector<std::string>{"out.hop"});
}

struct ErrorRow {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

const ErrorRow kErrorRows[] = {
    {"BadPointCount", {"abc", "C"}, "vorlanix-hop-mpi: NP must be a positive integer, got 'abc'"},
    {"UnknownOption", {"10", "C", "--nope"}, "vorlanix-hop-mpi: "},
    // Only rank 0 reads: the other ranks must learn of its failure.
    {"MissingStartFile", {"10", "C", "--start", "missing.txt"},
     "vorlanix-hop-mpi: cannot read 'missing.txt': No such file or directory"},
    // The store too is rank 0's alone.
    {"StoreThatCannotBeOpened", {"10", "C", "--hops", "2", "--db", "no/such/s.db"},
     "vorlanix-hop-mpi: cannot open the store 'no/such/s.db'"},
    // Rank 0 fails after the others have done their part.
    {"UnwritableOutput", {"10", "C", "--out", "no/such/dir.hop"},
     "vorlanix-hop-mpi: cannot write 'no/such/dir.hop': No such file or directory"},
    // Every rank's walkers, checked on rank 0 before the search.
    {"InfiniteEnergyOfTheDefaultStarts", {"15", "s=1e6", "--time", "1"},
     "vorlanix-hop-mpi: the energy s=1000000 of the starting configuration is not finite"},
    {"MoreMemoryThanTheMachineHas", {"700000000", "C", "--hops", "1"},
     "vorlanix-hop-mpi: 700000000 points in "},
    // A search keeps the direct sum, on one process as on many.
    {"FarFieldOnForASearch", {"10", "C", "--far-field", "on"},
     "vorlanix-hop-mpi: --far-field on is for one relaxation (--hops 0): a search evaluates by the "
     "direct sum"},
};

void PrintTo(const ErrorRow& row, std::ostream* out) { *out << row.name; }

class HopMpiErrors : public testing::TestWithParam<ErrorRow> {};

// One line from rank 0, not one per rank; status 2; no file; no rank left
// waiting (the test would time out).
TEST_P(HopMpiErrors, OneLineFromRankZeroAndStatusTwo) {
    const ErrorRow& row = GetParam();
    ScratchDirectory directory;
    const ProgramRun run = runOnRanks(3, row.arguments, directory);
    EXPECT_EQ(run.exitStatus, 2);
    const std::string first = run.err.substr(0, run.err.find('\n'));
    EXPECT_EQ(first.rfind(row.message, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("vorlanix-hop-mpi:", 1), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(filesWritten(directory), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, HopMpiErrors, testing::ValuesIn(kErrorRows),
                         [](const testing::TestParamInfo<ErrorRow>& info) {
                             return std::string(info.param.name);
                         });

// The results are written, and the status says that the checkpoint was not.
TEST(HopMpiCommand, ACheckpointThatCannotBeWrittenEndsInStatusThree) {
    ScratchDirectory directory;
    const ProgramRun run = runOnRanks(
        2, {"20", "C", "--hops", "2", "--walkers", "3", "--checkpoint", "/dev/full", "--minima", "m.txt"},
        directory);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_NE(run.err.find("vorlanix-hop-mpi: the results are written, but not the search state: "
                           "cannot write '/dev/full': No space left on device"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(reported(run.out, "stop"), "hop limit");
    EXPECT_EQ(filesWritten(directory), (std::vector<std::string>{"S2C-20.hop", "m.txt"}));
}

std::vector<int> childrenOf(int pid) {
    std::vector<int> children;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (int child; in >> child;) children.push_back(child);
    return children;
}

// Waits until mpiexec has started its ranks (they are its children), at
// most a minute: on a busy machine that alone may take seconds.
std::vector<int> waitForRanks(int mpiexec, std::size_t ranks) {
    for (int k = 0; k < 6000; ++k) {
        const std::vector<int> children = childrenOf(mpiexec);
        if (children.size() >= ranks) return children;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Waits until the ranks relax: every one has its handlers in place (MPI's
// start alone may take seconds on a busy machine) and has computed a while.
bool waitForTheRelaxation(const std::vector<int>& ranks) {
    if (!waitUntilCaught(ranks, SIGTERM)) return false;
    for (const int rank : ranks) waitForProcessorTime(rank, 0.5);
    return true;
}

// A relaxation of 10 000 points on 3 ranks with no tolerance to end it,
// started and under way (underWay false where its ranks did not come up).
struct RunningJob {
    StartedRun started;
    std::vector<int> ranks;
    bool underWay = false;
};
RunningJob startEndlessRelaxation(const ScratchDirectory& directory) {
    RunningJob job{startProgram(VORLANIX_MPIEXEC,
                                onRanks(3, {"10000", "H", "--hops", "0", "--gtol", "0", "--threads", "1",
                                            "--out", "out.hop"}),
                                directory.path()),
                   {}};
    job.ranks = waitForRanks(job.started.pid, 3);
    job.underWay = job.ranks.size() == 3 && waitForTheRelaxation(job.ranks);
    return job;
}

// SIGINT to mpiexec, which sends SIGTERM to every rank: they agree to stop
// at the same evaluation and rank 0 writes the best point.
TEST(HopMpiCommand, AnInterruptionWritesTheBestPoint) {
    ScratchDirectory directory;
    const RunningJob job = startEndlessRelaxation(directory);
    ASSERT_TRUE(job.underWay);
    ASSERT_EQ(kill(job.started.pid, SIGINT), 0);
    const ProgramRun run = waitForProgram(job.started);

    EXPECT_NE(run.exitStatus, 0);
    EXPECT_EQ(reported(run.out, "stop"), "interrupted") << run.out << run.err;
    EXPECT_NE(run.err.find("vorlanix-hop-mpi: interrupted; the configuration so far is in "
                           "'out.hop'"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(filesWritten(directory), std::vector<std::string>{"out.hop"});
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
              std::count(run.out.begin(), run.out.end(), ':'));
    const std::vector<double> numbers = numbersIn(readFile(directory / "out.hop"));
    EXPECT_EQ(numbers.size(), 20000u);
}

// A rank that dies: the job ends (no rank waits for ever), mpiexec names
// the rank, and no file is left, whole or half written.
TEST(HopMpiCommand, ARankThatDiesEndsTheJobWithAMessage) {
    ScratchDirectory directory;
    const RunningJob job = startEndlessRelaxation(directory);
    ASSERT_TRUE(job.underWay);
    ASSERT_EQ(kill(job.ranks[1], SIGKILL), 0);
    const ProgramRun run = waitForProgram(job.started);

    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("rank 1"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(filesWritten(directory), std::vector<std::string>{});
}

}  // namespace
