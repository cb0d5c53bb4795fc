// The moves aimed at defects: each moves a few points near a defect and
// keeps them on the sphere; the choice among the moves follows the counts;
// a search that makes them keeps its bits for every thread count and across
// a checkpoint.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <sstream>

#include "cartesian/defectMap.h"
#include "cartesian/delaunay.h"
#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "common/runError.h"
#include "search/basinHopping.h"
#include "search/checkpoint.h"
#include "search/defectMoves.h"
#include "search/latticeStarts.h"
#include "search/seededStarts.h"
#include "sphere/configurations.h"

namespace vorlanix {
namespace {

// A minimum with scars: the 252-point lattice grown by ten points, relaxed.
const UnitVectors& scarredMinimum() {
    static const UnitVectors minimum = [] {
        const PairMetric coulomb = *PairMetric::parse("C");
        UnitVectors lattice(252);
        latticeUnitPoints(5, 0, lattice.x.data(), lattice.y.data(), lattice.z.data());
        UnitVectors u = resizedConfiguration(lattice, 262, coulomb);
        PairEngine engine(coulomb, 1);
        EngineObjective objective(engine);
        relax(u, objective, RelaxOptions{});
        return u;
    }();
    return minimum;
}

std::size_t pointsMoved(const UnitVectors& before, const UnitVectors& after) {
    std::size_t moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        moved += before.x[i] != after.x[i] || before.y[i] != after.y[i] || before.z[i] != after.z[i];
    return moved;
}

TEST(DefectMoves, EachMovesAFewPointsNearADefectOnTheSphere) {
    const UnitVectors& minimum = scarredMinimum();
    const SphericalDelaunay delaunay = *sphericalDelaunay(minimum).tessellation;
    bool scar = false;
    for (const DefectGroup& group : defectGroups(delaunay)) scar = scar || group.points.size() >= 2;
    ASSERT_TRUE(scar) << "the fixture should hold a scar, whose 5-7 pairs can glide";

    for (const MoveKind kind : {MoveKind::ReplaceScar, MoveKind::Glide, MoveKind::RotateCap}) {
        SCOPED_TRACE(static_cast<int>(kind));
        for (std::uint64_t stream = 0; stream < 4; ++stream) {
            SearchRandom random(3, stream);
            UnitVectors moved = minimum;
            EXPECT_EQ(moveDefects(moved, kind, 0.1, random), kind);
            const std::size_t count = pointsMoved(minimum, moved);
            EXPECT_GT(count, 0u);
            EXPECT_LT(count, minimum.size() / 5);
            for (std::size_t i = 0; i < moved.size(); ++i)
                EXPECT_NEAR(std::hypot(moved.x[i], moved.y[i], moved.z[i]), 1, 1e-15);
        }
    }
}

TEST(DefectMoves, TheChoiceFollowsTheCounts) {
    const MoveMix mix;
    // Without defect moves: one uniform against the share of re-placements,
    // as the search has always drawn.
    SearchRandom a(5, 0), b(5, 0);
    for (int k = 0; k < 200; ++k) {
        const MoveKind expected = b.uniform() < mix.replaceProbability ? MoveKind::Replace : MoveKind::Displace;
        EXPECT_EQ(chooseMove(mix, false, MoveTallies{}, a), expected);
    }

    const auto counts = [&](const MoveTallies& tallies) {
        SearchRandom random(5, 1);
        std::map<MoveKind, int> chosen;
        for (int k = 0; k < 4000; ++k) ++chosen[chooseMove(mix, true, tallies, random)];
        return chosen;
    };
    const std::map<MoveKind, int> fresh = counts(MoveTallies{});
    EXPECT_EQ(fresh.size(), kMoveKinds);
    EXPECT_GT(fresh.at(MoveKind::Displace), fresh.at(MoveKind::Glide));
    // A move that has often reached lower minima is made more often; one
    // that never has, less, but still.
    MoveTallies tallies;
    for (MoveTally& tally : tallies) tally = {60, 0};
    tallies[moveIndex(MoveKind::Glide)] = {60, 40};
    const std::map<MoveKind, int> weighted = counts(tallies);
    EXPECT_GT(weighted.at(MoveKind::Glide), weighted.at(MoveKind::Displace));
    EXPECT_GT(weighted.at(MoveKind::RotateCap), 0);
}

SearchSettings defectSearch() {
    SearchSettings settings;
    settings.points = kDefectMovesFrom + 29;
    settings.metric = *PairMetric::parse("C");
    settings.seed = 4;
    settings.walkers = 3;
    settings.syncInterval = 2;
    seedStructuredStarts(settings);
    return settings;
}

std::string finalState(const SearchSettings& settings, SearchState state, int threads,
                       std::size_t parallelBelow = kParallelWalkersBelow) {
    LocalExchange exchange;
    SearchControl control;
    control.threads = threads;
    control.parallelWalkersBelow = parallelBelow;
    SearchStops stops;
    stops.hops = 6;
    runSearch(settings, state, stops, exchange, control);
    return checkpointText(settings, state);
}

TEST(DefectMoves, ASearchMakingThemKeepsItsBitsOnEveryThreadCountAndAcrossACheckpoint) {
    const SearchSettings settings = defectSearch();
    const std::string reference = finalState(settings, newSearch(settings, 0, 3), 1);
    // The walkers' tallies show moves aimed at defects among the hops.
    std::istringstream lines(reference);
    std::int64_t aimed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("moves ")) continue;
        std::istringstream numbers(line.substr(6));
        std::int64_t tries, lower;
        for (std::size_t k = 0; numbers >> tries >> lower; ++k)
            if (k >= moveIndex(MoveKind::ReplaceScar)) aimed += tries;
    }
    EXPECT_GT(aimed, 0);

    EXPECT_EQ(finalState(settings, newSearch(settings, 0, 3), 3), reference);
    EXPECT_EQ(finalState(settings, newSearch(settings, 0, 3), omp_get_num_procs(), 0), reference);

    // Three hops, saved, read back and run on to six.
    SearchState half = newSearch(settings, 0, 3);
    {
        LocalExchange exchange;
        SearchStops stops;
        stops.hops = 3;
        runSearch(settings, half, stops, exchange, SearchControl{});
    }
    std::istringstream saved(checkpointText(settings, half));
    EXPECT_EQ(finalState(settings, readCheckpoint(saved, settings, "saved"), 2), reference);

    // A checkpoint of version 5 kept these walkers at one temperature.
    std::string five = checkpointText(settings, half);
    five.replace(0, five.find('\n'), "vorlanix-hop checkpoint 5");
    std::istringstream older(five);
    try {
        readCheckpoint(older, settings, "c.chk");
        ADD_FAILURE() << "a version-5 checkpoint of 230 points was resumed";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(), "c.chk: a checkpoint of version 5, whose searches past 200 points "
                               "kept every walker at one temperature; start the search again");
    }
}

}  // namespace
}  // namespace vorlanix
