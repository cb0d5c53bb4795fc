// The tile loops of pairRows.inc, compiled once per vector path
// (vectorPaths.inc says how and why).
#include "cartesian/pairKernel.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "cartesian/energyKinds.h"

namespace vorlanix::pairKernel {

// vectorPaths.inc takes the loop file's name from this macro and yields the namespaces avx512,
// avx2 and baseline that the wrappers below call into.
#define VORLANIX_VECTOR_ROWS "cartesian/pairRows.inc"
#include "cartesian/vectorPaths.inc"
#undef VORLANIX_VECTOR_ROWS

// The processor must have AVX-512 F, DQ and VL; nothing here checks for them, so the caller picks
// the path.
double tileAvx512(const TileTask& task) { return avx512::tileOfTask(task); }
double tileBaseline(const TileTask& task) { return baseline::tileOfTask(task); }
double tileAvx2(const TileTask& task) { return avx2::tileOfTask(task); }

// Takes all n points instead of a tile, because row i's gradient runs over all its partners.
GuardedRow guardedRowBaseline(const double* x, const double* y, const double* z, std::size_t n,
                              const PairMetric& metric, std::size_t i) {
    return baseline::guardedRowOfTask(x, y, z, n, metric, i);
}

}  // namespace vorlanix::pairKernel
