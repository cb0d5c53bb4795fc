#pragma once

// A far-field evaluation of the unit-vector engine's pair energies: a
// barycentric Lagrange treecode (Wang, Krasny & Tlupova 2020). The points are
// split into a fixed tree of boxes; a box far enough from a point (its
// radius below theta times the distance to its centre) acts on it through
// (degree + 1)^3 proxy charges at the Chebyshev points of its box, which
// interpolate the kernel; near boxes are summed pair by pair. The kernel is
// the engine's own definition of each kind (energyKinds.h), so one method
// serves C, L, H, G and every s.
//
// Every point's potential and field are summed by one thread in the tree's
// fixed order and the energy is added point by point in index order: the
// same bits for every thread count and run.
//
// Cost: O(N log N) kernel evaluations, (degree + 1)^3 per far box a point
// meets; memory: O(N) (the tree and the proxy charges of its large boxes).

#include <cstddef>
#include <vector>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

struct FarFieldSettings {
    // Interpolation degree in each direction of a box, and the opening
    // ratio (box radius over distance) below which a box is far. The
    // defaults keep C's energy within 1e-10 relative and the full gradient
    // within 1e-8 of its norm (docs/performance.md).
    int degree = 8;
    double theta = 0.45;
    // Boxes of at most this many points are not split.
    std::size_t leafSize = 0;  // 0: chosen from the degree
};

class FarFieldEngine {
public:
    explicit FarFieldEngine(PairMetric metric, FarFieldSettings settings = {}, int maxThreads = 0);

    const PairMetric& metric() const { return metric_; }
    const FarFieldSettings& settings() const { return settings_; }

    double energy(const UnitVectors& points);
    // The gradient before its projection on the tangent planes.
    double energyAndFullGradient(const UnitVectors& points, UnitVectors& gradient);
    // The tangential gradient, as PairEngine::energyAndGradient gives it.
    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient);

private:
    struct Box;
    struct Tree;

    double evaluate(const UnitVectors& points, UnitVectors* gradient);

    PairMetric metric_;
    FarFieldSettings settings_;
    int maxThreads_;
};

}  // namespace vorlanix
