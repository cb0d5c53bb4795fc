#pragma once

#include <cstddef>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

// Structured configurations of another size made into starts of this one:
// a point added where the hole is largest, or the point of highest local
// energy removed, one at a time. Neither draws at random, so a walker's
// start stays a function of the settings alone.

struct SpherePoint {
    double x, y, z;
};

// The centre of the largest hole: among the centres of each point and two
// of its nearest neighbours (put back on the sphere), the one farthest from
// every point; ties to the earlier point.
SpherePoint largestHole(const UnitVectors& points);

// `points` grown or shrunk to `count` points.
UnitVectors resizedConfiguration(const UnitVectors& points, std::size_t count,
                                 const PairMetric& metric);

}  // namespace vorlanix
