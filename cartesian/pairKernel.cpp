// The tile loops of pairRows.inc, compiled once per vector path.
//
// Each path is its own namespace with its own lane type, and the AVX2 and
// AVX-512 ones are compiled with their instructions enabled by a pragma over
// their whole region, so nothing of them can be inlined into, or shared with,
// the baseline code (a separate file built with -mavx2 could share inline
// functions of the standard library with the baseline through the linker).
// FMA stays off in all: the bits must not depend on the path. The energy
// kinds' definitions are included above those regions, so what the loops
// call of them is baseline code on every path.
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

// --- AVX-512: the eight lanes in one register ---------------------------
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

#include "cartesian/pairRows.inc"

}  // namespace
}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// --- AVX2: two registers of four ----------------------------------------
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

#include "cartesian/pairRows.inc"

}  // namespace
}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// --- Baseline x86-64 (SSE2): four registers of two ----------------------
namespace baseline {
namespace {

#include "cartesian/pairLanes.inc"
using Lanes = DoubledLanes<DoubledLanes<NativeLanes<2>>>;

#include "cartesian/pairRows.inc"

}  // namespace
}  // namespace baseline

double tileAvx512(const TileTask& task) { return avx512::tileOfTask(task); }
double tileBaseline(const TileTask& task) { return baseline::tileOfTask(task); }
double tileAvx2(const TileTask& task) { return avx2::tileOfTask(task); }

GuardedRow guardedRowBaseline(const double* x, const double* y, const double* z, std::size_t n,
                              const PairMetric& metric, std::size_t i) {
    return baseline::guardedRowOfTask(x, y, z, n, metric, i);
}

}  // namespace vorlanix::pairKernel
