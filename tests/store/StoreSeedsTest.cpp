// A search with a store starts its first walkers from the store's minima of
// its size and of the sizes beside it: the same bits for every thread count
// given the same store, no end above the store's best, and a resume that
// goes on from the starts its checkpoint holds, though the store has moved on.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "store/minimaStore.h"
#include "tests/support/programRun.h"

using namespace vorlanix;

namespace {

ProgramRun hop(const std::vector<std::string>& arguments, const ScratchDirectory& directory) {
    return runProgram(VORLANIX_HOP_EXECUTABLE, arguments, directory.path());
}

// A store holding minima of 41, 42 and 43 points.
void fillStore(const ScratchDirectory& directory) {
    for (const char* n : {"41", "42", "43"}) {
        const ProgramRun run =
            hop({n, "C", "--hops", "3", "--walkers", "4", "--threads", "2", "--db", "s.db"}, directory);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
}

void copyStore(const ScratchDirectory& from, const ScratchDirectory& to) {
    std::filesystem::copy_file(from / "s.db", to / "s.db");
}

std::string withoutSeconds(const std::string& report) {
    return std::regex_replace(report, std::regex("seconds: .*\n"), "");
}

const std::vector<std::string> kSearch = {"42", "C", "--walkers", "8", "--db", "s.db"};

std::vector<std::string> searchWith(std::initializer_list<std::string> more) {
    std::vector<std::string> arguments = kSearch;
    arguments.insert(arguments.end(), more);
    return arguments;
}

TEST(StoreSeeds, TheStoresMinimaSeedTheFirstWalkersAlikeOnEveryThreadCount) {
    const ScratchDirectory filled;
    fillStore(filled);
    double storedBest = 0;
    {
        MinimaStore store(filled / "s.db", MinimaStore::Access::ReadOnly);
        ASSERT_GE(store.list("C", 42).size(), 2u);
        storedBest = store.best("C", 42)->energy;
    }
    std::string report, points;
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        const ScratchDirectory directory;
        copyStore(filled, directory);
        const ProgramRun run = hop(searchWith({"--hops", "2", "--threads", threads}), directory);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // Half the walkers seeded: two of the size, one of each neighbour.
        EXPECT_EQ(reported(run.out, "starts"),
                  "2 from the store's 42, 1 from the store's 41 grown, 1 from the store's 43 "
                  "shrunk, 4 uniform");
        EXPECT_LE(std::stod(reported(run.out, "energy")), storedBest);
        if (report.empty()) {
            report = withoutSeconds(run.out), points = readFile(directory / "S2C-42.hop");
            continue;
        }
        EXPECT_EQ(withoutSeconds(run.out), report);
        EXPECT_EQ(readFile(directory / "S2C-42.hop"), points);
    }
}

TEST(StoreSeeds, AResumeTakesTheStartsItsCheckpointHolds) {
    const ScratchDirectory filled;
    fillStore(filled);
    const ScratchDirectory parts, whole;
    copyStore(filled, parts);
    copyStore(filled, whole);
    const ProgramRun first = hop(searchWith({"--hops", "2", "--checkpoint", "c.chk"}), parts);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    // The store moves on: the first part added its minima, and another
    // search of the size beside it adds more.
    ASSERT_EQ(hop({"43", "C", "--hops", "3", "--walkers", "4", "--seed", "5", "--db", "s.db"}, parts)
                  .exitStatus,
              0);
    const ProgramRun resumed =
        hop(searchWith({"--hops", "5", "--checkpoint", "c.chk", "--resume", "c.chk"}), parts);
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    const ProgramRun uninterrupted = hop(searchWith({"--hops", "5"}), whole);
    ASSERT_EQ(uninterrupted.exitStatus, 0) << uninterrupted.err;
    for (const char* name : {"energy", "hops", "evaluations", "best hop", "best walker", "minima", "starts"})
        EXPECT_EQ(reported(resumed.out, name), reported(uninterrupted.out, name)) << name;
    EXPECT_EQ(readFile(parts / "S2C-42.hop"), readFile(whole / "S2C-42.hop"));
}

}  // namespace
