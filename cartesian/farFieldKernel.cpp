// The far field's loop, compiled once per vector path as the pair engine's
// tile loops are (vectorPaths.inc).
#include "cartesian/farFieldKernel.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cartesian/energyKinds.h"

namespace vorlanix::farFieldKernel {

// Each function below hands its arguments unchanged to one of three builds of the same loop, in
// the namespaces avx512, avx2 and baseline, chosen by the caller's path. The loops are in the rows
// file named here, so a change to the arithmetic belongs there and reaches every path at once.
#define VORLANIX_VECTOR_ROWS "cartesian/farFieldRows.inc"
#include "cartesian/vectorPaths.inc"
#undef VORLANIX_VECTOR_ROWS

// The path must be one the processor can run, as nothing here checks it.
void meet(VectorPath path, const PairMetric& metric, const Party& rows, const Party& columns) {
    switch (path) {
        case VectorPath::Avx512: return avx512::meetOfTask(metric, rows, columns);
        case VectorPath::Avx2: return avx2::meetOfTask(metric, rows, columns);
        case VectorPath::Baseline:
        // Automatic is not resolved here: it runs the baseline loop, so a caller wanting wider
        // vectors passes a path already chosen.
        case VectorPath::Automatic: break;
    }
    baseline::meetOfTask(metric, rows, columns);
}

// The grid is added to, so it must hold its starting values beforehand. Its stride is 24 whatever
// `columns` is: row 2, column 5 is at 2 * 24 + 5 = 53.
void spreadCharges(VectorPath path, int rows, int columns, const double* alongRows, const double* alongColumns,
                   const double* charge, std::size_t count, double* grid) {
    switch (path) {
        case VectorPath::Avx512: return avx512::spreadOfTask(rows, columns, alongRows, alongColumns, charge, count, grid);
        case VectorPath::Avx2: return avx2::spreadOfTask(rows, columns, alongRows, alongColumns, charge, count, grid);
        case VectorPath::Baseline:
        case VectorPath::Automatic: break;
    }
    baseline::spreadOfTask(rows, columns, alongRows, alongColumns, charge, count, grid);
}

// A coordinate on a node would divide by zero in the barycentric formula, hence the mask, which
// the caller must look at before using `basis`.
unsigned basesOfEight(VectorPath path, int count, const double* node, const double* weight, double middle,
                      double halfWidth, const double* at, double* basis) {
    switch (path) {
        case VectorPath::Avx512: return avx512::basesOfTask(count, node, weight, middle, halfWidth, at, basis);
        case VectorPath::Avx2: return avx2::basesOfTask(count, node, weight, middle, halfWidth, at, basis);
        case VectorPath::Baseline:
        case VectorPath::Automatic: break;
    }
    return baseline::basesOfTask(count, node, weight, middle, halfWidth, at, basis);
}

// The known grid's stride is `columns`, not the padded 24 of spreadCharges. `sums` needs room for
// 4 * 8 = 32 doubles.
void interpolateEight(VectorPath path, const KnownField& known, const double* alongRows,
                      const double* alongColumns, double* sums) {
    switch (path) {
        case VectorPath::Avx512: return avx512::interpolateOfTask(known, alongRows, alongColumns, sums);
        case VectorPath::Avx2: return avx2::interpolateOfTask(known, alongRows, alongColumns, sums);
        case VectorPath::Baseline:
        case VectorPath::Automatic: break;
    }
    baseline::interpolateOfTask(known, alongRows, alongColumns, sums);
}

}  // namespace vorlanix::farFieldKernel
