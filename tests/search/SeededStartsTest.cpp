#include <gtest/gtest.h>

#include <cmath>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "search/basinHopping.h"
#include "search/latticeStarts.h"
#include "search/seededStarts.h"
#include "sphere/configurations.h"

namespace vorlanix {
namespace {

UnitVectors lattice(int m, int n) {
    UnitVectors u(static_cast<std::size_t>(latticePointCount(m, n)));
    latticeUnitPoints(m, n, u.x.data(), u.y.data(), u.z.data());
    return u;
}

double closestPair(const UnitVectors& u) {
    double closest = INFINITY;
    for (std::size_t i = 0; i < u.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            closest = std::min(closest, std::hypot(u.x[i] - u.x[j], u.y[i] - u.y[j], u.z[i] - u.z[j]));
    return closest;
}

bool holds(const UnitVectors& u, double x, double y, double z) {
    for (std::size_t i = 0; i < u.size(); ++i)
        if (u.x[i] == x && u.y[i] == y && u.z[i] == z) return true;
    return false;
}

// The icosahedron's largest holes are its faces: a point added goes to a
// face's centre, a face's circumradius (chord 0.6071) from its corners; the
// points removed leave the others where they were.
TEST(SeededStarts, ResizingGrowsIntoHolesAndShrinksInPlace) {
    const UnitVectors icosahedron = lattice(1, 0);
    const PairMetric coulomb = *PairMetric::parse("C");
    const UnitVectors grown = resizedConfiguration(icosahedron, 13, coulomb);
    ASSERT_EQ(grown.size(), 13u);
    const double faceChord = std::sqrt(2 - 2 * std::sqrt((5 + 2 * std::sqrt(5.0)) / 15));
    EXPECT_NEAR(closestPair(grown), faceChord, 1e-12);

    for (const std::size_t count : {12u, 11u, 7u}) {
        const UnitVectors shrunk = resizedConfiguration(icosahedron, count, coulomb);
        ASSERT_EQ(shrunk.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_TRUE(holds(icosahedron, shrunk.x[i], shrunk.y[i], shrunk.z[i]));
    }
    const UnitVectors again = resizedConfiguration(grown, 20, coulomb);
    EXPECT_EQ(resizedConfiguration(grown, 20, coulomb).x, again.x);
}

// The lattices of the size come first (272: L 3,3), then the nearest sizes
// (282 = L 4,2 before 252 = L 5,0 ...), all resized to the size asked.
TEST(SeededStarts, LatticesOfTheSizeFirstThenTheNearest) {
    const PairMetric coulomb = *PairMetric::parse("C");
    const std::vector<UnitVectors> starts = latticeStarts(272, coulomb, 3);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].x, lattice(3, 3).x);
    for (const UnitVectors& start : starts) EXPECT_EQ(start.size(), 272u);
    EXPECT_TRUE(holds(lattice(4, 2), starts[1].x[0], starts[1].y[0], starts[1].z[0]));
    EXPECT_TRUE(latticeStarts(11, coulomb, 8).empty());
    // Far from any lattice and too large to resize one: none.
    EXPECT_TRUE(latticeStarts(2300, coulomb, 8).empty());
}

// Minima of earlier runs come first, resized to the search's size, then
// the lattices; all within half of the walkers.
TEST(SeededStarts, EarlierMinimaFirstThenTheLattices) {
    SearchSettings settings;
    settings.points = 272;
    settings.metric = *PairMetric::parse("C");
    settings.walkers = 6;
    const std::vector<EarlierMinimum> earlier = {{282, lattice(4, 2)}, {252, lattice(5, 0)}};
    // 282 points shrunk and 252 grown to 272: the store's neighbours stand in.
    const SeededStartCounts counts = seedStructuredStarts(settings, earlier);
    EXPECT_EQ(counts.earlier, 2u);
    EXPECT_EQ(counts.lattices, 1u);
    EXPECT_EQ(counts.fibonacci, 0u);
    ASSERT_EQ(settings.seededStarts.size(), 3u);
    EXPECT_EQ(settings.earlierStartSizes, (std::vector<std::size_t>{282, 252}));
    EXPECT_EQ(settings.seededStarts[0].x, resizedConfiguration(lattice(4, 2), 272, settings.metric).x);
    EXPECT_EQ(settings.seededStarts[1].x, resizedConfiguration(lattice(5, 0), 272, settings.metric).x);
    EXPECT_EQ(settings.seededStarts[2].x, lattice(3, 3).x);
    for (const UnitVectors& start : settings.seededStarts) EXPECT_EQ(start.size(), 272u);

    settings.walkers = 2;
    EXPECT_EQ(seedStructuredStarts(settings, earlier).earlier, 1u);
    EXPECT_EQ(settings.earlierStartSizes, (std::vector<std::size_t>{282}));
}

// A search never ends above the relaxation of the lattice it seeds from.
TEST(SeededStarts, TheSearchEndsAtOrBelowItsRelaxedLattice) {
    SearchSettings settings;
    settings.points = 122;
    settings.metric = *PairMetric::parse("C");
    settings.walkers = 2;
    seedStructuredStarts(settings);
    ASSERT_EQ(settings.seededStarts.size(), 1u);

    PairEngine engine(settings.metric, 1);
    EngineObjective objective(engine);
    UnitVectors relaxed = lattice(2, 2);
    const double latticeEnergy = relax(relaxed, objective, settings.relax).energy;

    SearchState state = newSearch(settings, 0, settings.walkers);
    LocalExchange exchange;
    SearchStops stops;
    stops.hops = 1;
    const SearchResult result = runSearch(settings, state, stops, exchange, SearchControl{});
    EXPECT_LE(result.best.energy, latticeEnergy);
}

}  // namespace
}  // namespace vorlanix
