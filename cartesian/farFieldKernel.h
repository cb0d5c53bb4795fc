#pragma once

// The far field's one loop (internal to it): the potential and field that a
// set of sources (points of unit charge, or a box's proxy charges) makes at
// one target, in lanes of eight over the sources, once per vector path.
// Every path holds the same eight lanes and adds them in the same order, and
// fused multiply-adds are never used: the bits do not depend on the path.

#include <cstddef>

#include "cartesian/pairEngine.h"
#include "cartesian/pairMetric.h"

namespace vorlanix::farFieldKernel {

struct Sources {
    const double* x;
    const double* y;
    const double* z;
    const double* charge;  // null: unit charges
    std::size_t begin, end;  // the sources [begin, end) of these arrays
};

// phi(|t - s|^2) and 2 phi'(|t - s|^2) (t - s), summed over the sources.
struct Sums {
    double potential = 0, fx = 0, fy = 0, fz = 0;
};

Sums sumsAt(VectorPath path, const PairMetric& metric, double x, double y, double z,
            const Sources& sources);

}  // namespace vorlanix::farFieldKernel
