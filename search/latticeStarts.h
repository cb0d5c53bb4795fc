#pragma once

#include <cstddef>
#include <vector>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"
#include "search/basinHopping.h"

namespace vorlanix {

// Starts of `points` points from the icosahedral lattices 10 (m^2 + mn + n^2)
// + 2: the lattices of that size first, then those of the nearest sizes
// (up to a tenth of the points away, at least 10), grown by their largest
// holes or shrunk by their points of highest energy; at most `most`.
// Minima of these sizes are lattices with a few defects, which uniform
// starts rarely find by hopping.
std::vector<UnitVectors> latticeStarts(std::size_t points, const PairMetric& metric,
                                       std::size_t most);

// What seeded the first walkers, in their order.
struct SeededStartCounts {
    std::size_t earlier = 0, lattices = 0, fibonacci = 0;
};

// A minimum of an earlier run, of `size` points (this search's, or a
// neighbouring size's).
struct EarlierMinimum {
    std::size_t size;
    UnitVectors points;
};

// Seeds the search's first walkers (up to half of them, at least one):
// the minima of earlier runs first, in their order, each grown into its
// largest holes or shrunk by its points of highest energy to the search's
// size, then latticeStarts, then the spherical Fibonacci points; unless the
// search has a start of its own or is one of directions.
SeededStartCounts seedStructuredStarts(SearchSettings& settings,
                                       const std::vector<EarlierMinimum>& earlier = {});

}  // namespace vorlanix
