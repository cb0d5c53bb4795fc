#pragma once

// The far field's one loop (internal to it): two parties of charges (a
// box's proxy charges at its nodes, or points of unit charge) far apart,
// each pair's term computed once and added to both: the potential and field
// that each party makes at the other's charges. Compiled once per vector
// path; every path holds the same eight lanes and adds them in the same
// order, and fused multiply-adds are never used: the bits do not depend on
// the path.

#include <cstddef>

#include "cartesian/pairEngine.h"
#include "cartesian/pairMetric.h"

namespace vorlanix::farFieldKernel {

// Charges at (x, y, z), each of charge[k] (null: unit charges), and where
// the other party's potential phi(|t - s|^2) and field 2 phi'(|t - s|^2)
// (t - s) at them are added.
struct Party {
    const double* x;
    const double* y;
    const double* z;
    const double* charge;
    std::size_t count;
    double* potential;
    double* fx;
    double* fy;
    double* fz;
};

// Rows and columns the same party (the same arrays): each pair within it
// once, its term added to both of its points.
void meet(VectorPath path, const PairMetric& metric, const Party& rows, const Party& columns);

// Charges spread on a chart's grid of nodes, source after source in their
// order: source i's charge times its basis along the rows (alongRows[i *
// rows + a]) and along the columns (alongColumns[i * kPaddedColumns + b], 0
// from `columns` on), added to grid[a * kPaddedColumns + b]: rows padded to
// whole chunks of lanes, the columns past `columns` to be ignored.
inline constexpr int kPaddedColumns = 24;
void spreadCharges(VectorPath path, int rows, int columns, const double* alongRows, const double* alongColumns,
                   const double* charge, std::size_t count, double* grid);

// The Lagrange bases of eight coordinates `at` on one axis of `count`
// Chebyshev nodes (at middle + halfWidth node[k], barycentric weights
// weight[k]): basis[k * 8 + lane], each lane as one coordinate alone gives
// it, except a lane on a node, whose bit in the mask returned is set (its
// basis to be made alone).
unsigned basesOfEight(VectorPath path, int count, const double* node, const double* weight, double middle,
                      double halfWidth, const double* at, double* basis);

// The potential and field known at a chart's grid of nodes (`columns` a row,
// row after row), interpolated at eight targets whose Lagrange bases are
// given node by node along each axis, eight values a node (a target a
// lane): each lane adds along the row first and then over the rows, in the
// nodes' order, as one target alone would. sums: the potential's eight,
// then those of the field's three components.
struct KnownField {
    const double* potential;
    const double* x;
    const double* y;
    const double* z;
    int rows, columns;
};
void interpolateEight(VectorPath path, const KnownField& known, const double* alongRows,
                      const double* alongColumns, double* sums);

}  // namespace vorlanix::farFieldKernel
