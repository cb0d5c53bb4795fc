// The far field's loop, compiled once per vector path in the manner of the
// pair engine's tile loops (pairKernel.cpp): each path a namespace with its
// own eight-lane type, the wider ones under a target pragma over their whole
// region, FMA off in all.
#include "cartesian/farFieldKernel.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cartesian/energyKinds.h"

namespace vorlanix::farFieldKernel {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
#endif
namespace avx512 {
namespace {
#include "cartesian/pairLanes.inc"
using Lanes = NativeLanes<8>;
#include "cartesian/farFieldRows.inc"
}  // namespace
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
namespace {
#include "cartesian/pairLanes.inc"
using Lanes = DoubledLanes<NativeLanes<4>>;
#include "cartesian/farFieldRows.inc"
}  // namespace
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace baseline {
namespace {
#include "cartesian/pairLanes.inc"
using Lanes = DoubledLanes<DoubledLanes<NativeLanes<2>>>;
#include "cartesian/farFieldRows.inc"
}  // namespace
}  // namespace baseline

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
