// The far field's loop, compiled once per vector path as the pair engine's
// tile loops are (vectorPaths.inc).
#include "cartesian/farFieldKernel.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cartesian/energyKinds.h"

namespace vorlanix::farFieldKernel {

#define VORLANIX_VECTOR_ROWS "cartesian/farFieldRows.inc"
#include "cartesian/vectorPaths.inc"
#undef VORLANIX_VECTOR_ROWS

Sums sumsAt(VectorPath path, const PairMetric& metric, double x, double y, double z,
            const Sources& sources) {
    switch (path) {
        case VectorPath::Avx512: return avx512::sumsOfTask(metric, x, y, z, sources);
        case VectorPath::Avx2: return avx2::sumsOfTask(metric, x, y, z, sources);
        case VectorPath::Baseline:
        case VectorPath::Automatic: break;
    }
    return baseline::sumsOfTask(metric, x, y, z, sources);
}

}  // namespace vorlanix::farFieldKernel
