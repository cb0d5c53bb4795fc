// Basin hopping with its walkers spread over the ranks against the same
// search in one process: with a hop limit, the same final state to the bit
// (every walker, generator, best and the record) for every rank count,
// including ranks that hold no walker.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpi/ranks.h"
#include "mpi/walkerExchange.h"
#include "mpi/walkerGroups.h"
#include "search/basinHopping.h"
#include "search/defectMoves.h"
#include "search/checkpoint.h"
#include "search/checkpoint.h"

namespace vorlanix {
namespace {

SearchSettings smallSearch(std::size_t points, const char* metric, int walkers) {
    SearchSettings s;
    s.points = points;
    s.metric = *PairMetric::parse(metric);
    s.seed = 5;
    s.walkers = walkers;
    // Frequent meetings and a short patience: a few hops exercise the
    // exchange of bests and the restarts from them.
    s.syncInterval = 2;
    s.patience = 1;
    return s;
}


SearchStops hopLimit(std::int64_t hops) {
    SearchStops stops;
    stops.hops = hops;
    return stops;
}

struct Case {
    std::size_t points;
    const char* metric;
    int walkers;  // 3: fewer walkers than ranks on 4 ranks
};

// Past 200 points the walkers take rungs of temperature and moves aimed at
// defects.
constexpr std::size_t kRungsFrom = kDefectMovesFrom + 29;

TEST(SearchOverRanks, GivesTheStateAndResultOfOneProcess) {
    const Ranks ranks;
    for (const Case c : {Case{18, "C", 3}, Case{14, "L", 5}, Case{kRungsFrom, "C", 5}}) {
        SCOPED_TRACE(testing::Message() << c.points << " " << c.metric << ", " << c.walkers
                                        << " walkers");
        const SearchSettings settings = smallSearch(c.points, c.metric, c.walkers);
        SearchControl control;
        control.threads = 1;

        SearchState alone = newSearch(settings, 0, c.walkers);
        LocalExchange local;
        const SearchResult expected = runSearch(settings, alone, hopLimit(5), local, control);

        const WalkerRange mine = walkersOfRank(c.walkers, ranks.rank(), ranks.size());
        SearchState shared = newSearch(settings, mine.first, mine.end);
        RanksExchange exchange(ranks);
        const SearchResult result =
            totalOverRanks(ranks, runSearch(settings, shared, hopLimit(5), exchange, control));

        EXPECT_EQ(result.stop, expected.stop);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(result.best.energy),
                  std::bit_cast<std::uint64_t>(expected.best.energy));
        EXPECT_EQ(result.bestFirstHop, expected.bestFirstHop);
        EXPECT_EQ(result.bestFirstWalker, expected.bestFirstWalker);
        EXPECT_EQ(result.hops, expected.hops);
        EXPECT_EQ(result.hops, 5 * c.walkers);
        EXPECT_EQ(result.accepted, expected.accepted);
        EXPECT_EQ(result.iterations, expected.iterations);
        EXPECT_EQ(result.evaluations, expected.evaluations);
        EXPECT_EQ(result.restarts, expected.restarts);
        EXPECT_EQ(result.distinct, expected.distinct);

        const SearchState whole = gatherSearch(ranks, settings, shared);
        if (ranks.isRoot()) {
            EXPECT_EQ(checkpointText(settings, whole), checkpointText(settings, alone));
        }
    }
}

// A checkpoint of the whole search, shared out again, goes on as the search
// in one process does.
TEST(SearchOverRanks, AGatheredCheckpointResumesOnAnyRankCount) {
    const Ranks ranks;
    const SearchSettings settings = smallSearch(16, "C", 4);
    SearchControl control;
    control.threads = 1;

    SearchState alone = newSearch(settings, 0, settings.walkers);
    LocalExchange local;
    runSearch(settings, alone, hopLimit(6), local, control);

    // Half the hops in one process, then the rest shared.
    SearchState first = newSearch(settings, 0, settings.walkers);
    runSearch(settings, first, hopLimit(3), local, control);
    const WalkerRange mine = walkersOfRank(settings.walkers, ranks.rank(), ranks.size());
    SearchState shared = shareSearch(ranks, settings, ranks.isRoot() ? checkpointText(settings, first) : "",
                                     "checkpoint", mine);
    RanksExchange exchange(ranks);
    runSearch(settings, shared, hopLimit(6), exchange, control);
    const SearchState whole = gatherSearch(ranks, settings, shared);
    if (ranks.isRoot()) {
        EXPECT_EQ(checkpointText(settings, whole), checkpointText(settings, alone));
    }
}

// More ranks than walkers: the ranks in a group a walker, each relaxation's
// evaluations spread over its group; on 3 ranks the groups are of 2 and 1.
TEST(SearchOverRanks, WalkersInGroupsOfRanksGiveTheStateOfOneProcess) {
    const Ranks ranks;
    const int walkers = 2;
    if (ranks.size() < walkers) GTEST_SKIP() << "needs at least " << walkers << " ranks";
    for (const std::size_t points : {std::size_t{40}, kRungsFrom}) {
        SCOPED_TRACE(testing::Message() << points << " points");
        const SearchSettings settings = smallSearch(points, "C", walkers);
        SearchControl control;
        control.threads = 1;
        // One walker after another, as from kParallelWalkersBelow points on.
        control.parallelWalkersBelow = 0;

        SearchState alone = newSearch(settings, 0, walkers);
        LocalExchange local;
        const SearchResult expected = runSearch(settings, alone, hopLimit(4), local, control);

        WalkerGroups groups(ranks, walkers);
        EXPECT_EQ(groups.walkers().first, walkerOfRank(walkers, ranks.rank(), ranks.size()));
        groups.shareRelaxations(control, settings.points);
        SearchState shared = newSearch(settings, groups.walkers().first, groups.walkers().end);
        const SearchResult result =
            groups.total(ranks, runSearch(settings, shared, hopLimit(4), groups.exchange(), control));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(result.best.energy),
                  std::bit_cast<std::uint64_t>(expected.best.energy));
        EXPECT_EQ(result.hops, expected.hops);
        EXPECT_EQ(result.iterations, expected.iterations);
        EXPECT_EQ(result.evaluations, expected.evaluations);
        EXPECT_EQ(result.restarts, expected.restarts);
        EXPECT_EQ(result.distinct, expected.distinct);
        const SearchState whole = gatherSearch(ranks, settings, groups.part(shared));
        if (ranks.isRoot()) {
            EXPECT_EQ(checkpointText(settings, whole), checkpointText(settings, alone));
        }
    }
}

TEST(SearchOverRanks, EveryRankHasAWalkerAndTheGroupsDifferByOneRankAtMost) {
    for (int ranks = 2; ranks <= 9; ++ranks)
        for (int walkers = 1; walkers <= ranks; ++walkers) {
            std::vector<int> sizes(walkers, 0);
            int previous = 0;
            for (int r = 0; r < ranks; ++r) {
                const int w = walkerOfRank(walkers, r, ranks);
                ASSERT_GE(w, previous);
                ++sizes[w];
                previous = w;
            }
            const auto [low, high] = std::minmax_element(sizes.begin(), sizes.end());
            EXPECT_GE(*low, 1) << ranks << " ranks, " << walkers << " walkers";
            EXPECT_LE(*high - *low, 1) << ranks << " ranks, " << walkers << " walkers";
        }
}

TEST(SearchOverRanks, WalkersAreSharedOutWhole) {
    for (int ranks = 1; ranks <= 9; ++ranks) {
        int next = 0;
        for (int r = 0; r < ranks; ++r) {
            const WalkerRange range = walkersOfRank(8, r, ranks);
            EXPECT_EQ(range.first, next);
            EXPECT_LE(range.end - range.first, (8 + ranks - 1) / ranks);
            next = range.end;
        }
        EXPECT_EQ(next, 8);
    }
}

}  // namespace
}  // namespace vorlanix
