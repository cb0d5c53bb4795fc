#pragma once

// The pair engine's tile loops, one per vector path (internal to the engine).

#include <cstddef>

#include "cartesian/pairMetric.h"

namespace vorlanix::pairKernel {

// The pairs (i, j) of the n points (x, y, z) with i in the tile's rows and j
// in its columns; on a diagonal tile (the columns are the rows) those with
// i < j, so that every pair is met once. The rows and columns start at
// multiples of 8, the loops' lane count.
//
// With a gradient, rowSums gets for each row i the sum over its pairs of
// w (u_i - u_j) and columnSums for each column j the sum of w (u_j - u_i),
// each as three arrays (x, y, z); a gradient row is gradientScale times the
// sum of its tiles' parts. The tile's energy is returned.
struct TileTask {
    const double* x;
    const double* y;
    const double* z;
    std::size_t n;
    PairMetric metric;
    std::size_t rowBegin, rowEnd;
    std::size_t columnBegin, columnEnd;
    double* rowSums = nullptr;     // 3 (rowEnd - rowBegin); null: the energy alone
    double* columnSums = nullptr;  // 3 columnStride()

    bool diagonal() const { return rowBegin == columnBegin; }
    // The columns rounded up to whole chunks of 8.
    std::size_t columnStride() const { return (columnEnd - columnBegin + 7) / 8 * 8; }
};

double tileBaseline(const TileTask& task);
double tileAvx2(const TileTask& task);
double tileAvx512(const TileTask& task);

// Row i's gradient (not yet projected on the tangent plane) term by term in
// a form whose factors overflow only where the term does: for the rows whose
// tile sums came out not finite.
struct GuardedRow {
    double gx, gy, gz;
};
GuardedRow guardedRowBaseline(const double* x, const double* y, const double* z, std::size_t n,
                              const PairMetric& metric, std::size_t i);

// 2 phi'(d2) = gradientScale(metric) w for the lane forms' weight w.
inline double gradientScale(const PairMetric& metric) {
    switch (metric.kind) {
        case PairMetric::Kind::L: return -2;
        case PairMetric::Kind::H: return -2;
        case PairMetric::Kind::G: return -4;
        case PairMetric::Kind::C: return -1;
        case PairMetric::Kind::Riesz: return -metric.s;
    }
    return 0;
}

}  // namespace vorlanix::pairKernel
