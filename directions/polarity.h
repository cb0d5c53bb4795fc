#pragma once

#include <cstddef>
#include <vector>

#include "directions/directionSets.h"

// The signs of an antipodal scheme for acquisitions that are not symmetric
// under d -> -d (eddy currents, gradient nonlinearity): of each axis +-d_i
// one point s_i d_i is chosen, so that the unipolar set {s_i d_i} (N points)
// has the lowest energy it can. Search: from several starts (the signs as
// given, then uniform random ones) single signs are flipped, each time the
// flip that lowers the energy most, until no flip lowers it.

namespace vorlanix {

struct PolaritySettings {
    int starts = 16;      // random starts besides the signs as given
    int trials = 1000;    // random sign choices to compare with
    DirectionSettings directions;
};

struct PolarityResult {
    UnitVectors points;     // s_i d_i
    double energy = 0;      // of the N points
    double bestRandom = 0;  // the lowest of the random sign choices
    double medianRandom = 0;
    int flips = 0;          // of the winning start
};

// The energy change of flipping each point of a unipolar set.
std::vector<double> flipChanges(const UnitVectors& points, const PairMetric& metric);

// The steepest single flips from `points` until none lowers the energy;
// returns how many were made.
int descendByFlips(UnitVectors& points, const PairMetric& metric);

PolarityResult choosePolarity(const UnitVectors& directions, const PolaritySettings& settings);

}  // namespace vorlanix
