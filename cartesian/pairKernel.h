#pragma once

// The pair engine's row loops, one per vector path (internal to the engine).

#include <cstddef>

#include "cartesian/pairMetric.h"

namespace vorlanix::pairKernel {

// Rows [begin, end) of the n points (x, y, z): for each row i the sum of the
// pair energies over all j != i, and with a gradient the tangential gradient
// row i of the total energy. rowEnergy is indexed from begin, the gradient
// arrays by row.
struct RowTask {
    const double* x;
    const double* y;
    const double* z;
    std::size_t n;
    PairMetric metric;
    std::size_t begin, end;
    double* rowEnergy;
    double* gx = nullptr;  // null: the energy alone
    double* gy = nullptr;
    double* gz = nullptr;
};

void rowsBaseline(const RowTask& task);
void rowsAvx2(const RowTask& task);

}  // namespace vorlanix::pairKernel
