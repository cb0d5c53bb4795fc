#pragma once

#include <vector>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

// The energy and the tangential gradient in long double (a 64-bit mantissa,
// 11 bits beyond double), pair by pair, each row summed over all its
// partners: the yardstick of the engine's accuracy tests and of
// bench/cartesianAccuracy. Rows are spread over OpenMP's threads; each row is
// summed by one thread in a fixed order, so the result does not depend on
// their number.
struct PreciseEvaluation {
    long double energy = 0;
    std::vector<long double> gx, gy, gz;

    // |g - this gradient| / |this gradient|, 2-norms.
    double gradientError(const UnitVectors& g) const;
    double energyError(double e) const;
};

PreciseEvaluation preciseReference(const UnitVectors& points, const PairMetric& metric);

}  // namespace vorlanix
