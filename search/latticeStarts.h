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

// Seeds the search's first walkers (up to half of them, at least one) with
// latticeStarts and then the spherical Fibonacci points, unless the search
// has a start of its own or is one of directions.
void seedStructuredStarts(SearchSettings& settings);

}  // namespace vorlanix
