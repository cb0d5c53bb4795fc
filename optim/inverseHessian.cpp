#include "optim/inverseHessian.h"

#include "threads/team.h"
#include "threads/threadRule.h"

#include <cstddef>

namespace {
using vorlanix::threads::WorkKind;

// Rows whose sums are accumulated side by side. Each row's sum is a chain of
// dependent additions; eight independent chains keep the adder busy, so a
// pass runs at the speed of reading H rather than at the latency of one
// addition per element.
constexpr int kRowGroup = 8;

// Each thread takes one contiguous share of the rows (static schedule): it
// then streams through one region of memory. Handing out rows one group at a
// time halved the speed of the products on all cores.

int threadsFor(int n, WorkKind kind) {
    return vorlanix::threads::threadsForWork(
        static_cast<std::size_t>(n) * static_cast<std::size_t>(n), kind);
}

// body(i) for i = 0 ... count-1, in static shares over the threads that the
// thread rule gives an n x n pass of `kind`.
template <typename Body>
void forRows(int count, int n, WorkKind kind, Body body) {
    const int threads = threadsFor(n, kind);
    vorlanix::threads::runOnThreads(threads, [&](int thread) {
        const auto share = vorlanix::threads::staticShare(count, threads, thread);
        for (long long i = share.begin; i < share.end; ++i) body(static_cast<int>(i));
    });
}

const double* rowOf(const double* h, int n, int i) {
    return h + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
}

// out_i = sum over j = n-1 ... 0 of (sum - H_ij v_j) when Negate, else
// (sum + H_ij v_j), for the rows i0 ... i0 + kRowGroup - 1.
template <bool Negate>
void rowGroupSums(const double* h, int n, int i0, const double* v, double* out) {
    const double* r[kRowGroup];
    double s[kRowGroup];
#pragma GCC unroll 8
    for (int t = 0; t < kRowGroup; ++t) {
        r[t] = rowOf(h, n, i0 + t);
        s[t] = 0.0;
    }
    for (int j = n - 1; j >= 0; --j) {
        const double vj = v[j];
#pragma GCC unroll 8
        for (int t = 0; t < kRowGroup; ++t) {
            if constexpr (Negate)
                s[t] = s[t] - r[t][j] * vj;
            else
                s[t] += r[t][j] * vj;
        }
    }
#pragma GCC unroll 8
    for (int t = 0; t < kRowGroup; ++t) out[i0 + t] = s[t];
}

template <bool Negate>
void rowSum(const double* h, int n, int i, const double* v, double* out) {
    const double* row = rowOf(h, n, i);
    double sum = 0.0;
    for (int j = n - 1; j >= 0; --j) {
        if constexpr (Negate)
            sum = sum - row[j] * v[j];
        else
            sum += row[j] * v[j];
    }
    out[i] = sum;
}

template <bool Negate>
void matrixTimes(const double* h, int n, const double* v, double* out) {
    const int groups = n / kRowGroup;
    forRows(groups, n, WorkKind::matrixProduct,
            [&](int group) { rowGroupSums<Negate>(h, n, group * kRowGroup, v, out); });
    for (int i = groups * kRowGroup; i < n; ++i) rowSum<Negate>(h, n, i, v, out);
}
}  // namespace

void inverseHessianDirection(const double* h, int n, const double* g, double* direction) {
    matrixTimes<true>(h, n, g, direction);
}

void inverseHessianTimes(const double* h, int n, const double* y, double* hy) {
    matrixTimes<false>(h, n, y, hy);
}

void correctDfp(double* h, int n, const double* x, const double* xBase, const double* hy,
                double sy, double yHy) {
    forRows(n, n, WorkKind::matrixCorrection, [&](int i) {
        double* row = h + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
        const double si = x[i] - xBase[i];
        const double hyi = hy[i];
#pragma omp simd
        for (int j = 0; j < n; ++j) {
            const double sj = x[j] - xBase[j];
            row[j] = (si * sj / sy - hyi * hy[j] / yHy) + row[j];
        }
    });
}

void correctBfgs(double* h, int n, const double* x, const double* xBase, const double* hy,
                 double sy, double yHy) {
    const double c = yHy / sy + 1;
    forRows(n, n, WorkKind::matrixCorrection, [&](int i) {
        double* row = h + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
        const double si = x[i] - xBase[i];
        // c s_i s_j associates as (c s_i) s_j.
        const double csi = c * si;
        const double hyi = hy[i];
#pragma omp simd
        for (int j = 0; j < n; ++j) {
            const double sj = x[j] - xBase[j];
            row[j] = (csi * sj / sy - (si * hy[j] + sj * hyi) / sy) + row[j];
        }
    });
}
