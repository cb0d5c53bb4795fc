#pragma once

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

// The total pair energy of a point set of unit vectors and its tangential
// gradient (the component along each u_i removed), over all pairs i < j.
//
// Deterministic: the same bits for every thread count and every run.
class PairEngine {
public:
    // maxThreads caps the threads an evaluation may use; 0 means OpenMP's
    // limit. The result never depends on it.
    explicit PairEngine(PairMetric metric, int maxThreads = 0);

    const PairMetric& metric() const { return metric_; }

    double energy(const UnitVectors& points);
    // Writes the tangential gradient into gradient (resized to the points).
    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient);

private:
    PairMetric metric_;
    int maxThreads_;
};

// The plain scalar loops over i < j, the reference that every other
// evaluation of the engine is tested against.
double referenceEnergy(const UnitVectors& points, const PairMetric& metric);
double referenceEnergyAndGradient(const UnitVectors& points, const PairMetric& metric,
                                  UnitVectors& gradient);

}  // namespace vorlanix
