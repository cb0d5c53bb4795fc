/*
 * Compares the inverse-Hessian products and corrections bit for bit with plain loops, over several
 * matrix sizes and thread counts. The reference is computed once per size; each thread count then
 * gets new output vectors or a new copy of h, because the corrections change the matrix in place.
 * Floating-point addition is not associative, so the loop direction and the grouping of terms in
 * the plain loops are part of the expected result.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "optim/inverseHessian.h"
#include "threads/threadRule.h"

namespace {
// The passes as plain loops over one row-major block: the reference.
void plainDirection(const double* h, int n, const double* g, double* direction) {
    for (int i = n - 1; i >= 0; --i) {
        double sum = 0.0;
        // Subtracting from 0.0 gives -H g directly. Negating a finished sum could give -0.0 where
        // this gives 0.0, and sameBits tells the two apart.
        for (int j = n - 1; j >= 0; --j) sum = sum - h[i * n + j] * g[j];
        direction[i] = sum;
    }
}

void plainTimes(const double* h, int n, const double* y, double* hy) {
    for (int i = n - 1; i >= 0; --i) {
        double sum = 0.0;
        for (int j = n - 1; j >= 0; --j) sum += h[i * n + j] * y[j];
        hy[i] = sum;
    }
}

void plainDfp(double* h, int n, const double* x, const double* xBase, const double* hy,
              double sy, double yHy) {
    for (int i = n - 1; i >= 0; --i) {
        const double si = x[i] - xBase[i];
        for (int j = n - 1; j >= 0; --j) {
            const double sj = x[j] - xBase[j];
            // The two quotients are combined before the old entry is added; another grouping could
            // round differently.
            h[i * n + j] = (si * sj / sy - hy[i] * hy[j] / yHy) + h[i * n + j];
        }
    }
}

void plainBfgs(double* h, int n, const double* x, const double* xBase, const double* hy,
               double sy, double yHy) {
    // With the test's sy = 0.37 and yHy = 1.9, c is about 6.135.
    const double c = yHy / sy + 1;
    for (int i = n - 1; i >= 0; --i) {
        const double si = x[i] - xBase[i];
        for (int j = n - 1; j >= 0; --j) {
            const double sj = x[j] - xBase[j];
            h[i * n + j] = (c * si * sj / sy - (si * hy[j] + sj * hy[i]) / sy) + h[i * n + j];
        }
    }
}

std::vector<double> randomVector(std::size_t size, std::uint64_t seed, double scale) {
    std::vector<double> v(size);
    for (double& e : v) {
        // Unsigned arithmetic wraps modulo 2^64, so a seed gives the same sequence on every run.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits fit a double exactly and give a value in [0, 1); shifting and scaling
        // make it [-scale/2, scale/2), so scale 2 gives [-1, 1).
        e = (static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5) * scale;
    }
    return v;
}

// Sizes with fewer rows than threads and more, with and without a partial
// group of rows.
const int kSizes[] = {1, 2, 7, 8, 9, 100, 257, 301, 520};

std::vector<int> threadCounts() {
    std::vector<int> counts{1, 2, 3};
    // Counts up to 3 are already listed, so the processor count is added only from 4 on.
    if (omp_get_num_procs() > 3) counts.push_back(omp_get_num_procs());
    return counts;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    // Unlike ==, memcmp separates 0.0 from -0.0.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class InverseHessian : public ::testing::Test {};
}  // namespace

TEST_F(InverseHessian, ProductsAreBitIdenticalToThePlainRowSums) {
    for (int n : kSizes) {
        const std::size_t size = static_cast<std::size_t>(n) * n;
        const auto h = randomVector(size, n, 2.0);
        const auto v = randomVector(n, 3 * n + 1, 1e3);
        std::vector<double> expectedDirection(n), expectedTimes(n);
        plainDirection(h.data(), n, v.data(), expectedDirection.data());
        plainTimes(h.data(), n, v.data(), expectedTimes.data());
        for (int threads : threadCounts()) {
            const vorlanix::threads::FixedThreads fixed(threads);
            std::vector<double> direction(n), times(n);
            inverseHessianDirection(h.data(), n, v.data(), direction.data());
            inverseHessianTimes(h.data(), n, v.data(), times.data());
            EXPECT_TRUE(sameBits(direction, expectedDirection)) << n << " x " << n << ", " << threads;
            EXPECT_TRUE(sameBits(times, expectedTimes)) << n << " x " << n << ", " << threads;
        }
    }
}

TEST_F(InverseHessian, CorrectionsAreBitIdenticalToThePlainLoops) {
    for (int n : kSizes) {
        const std::size_t size = static_cast<std::size_t>(n) * n;
        const auto h = randomVector(size, n, 2.0);
        const auto x = randomVector(n, 5 * n, 10.0);
        const auto xBase = randomVector(n, 7 * n, 10.0);
        const auto hy = randomVector(n, 11 * n, 3.0);
        // Neither value is derived from the vectors: the test compares arithmetic, not a real
        // optimisation step. Both are divisors, so they must not be zero.
        const double sy = 0.37;
        const double yHy = 1.9;
        auto expectedDfp = h;
        auto expectedBfgs = h;
        plainDfp(expectedDfp.data(), n, x.data(), xBase.data(), hy.data(), sy, yHy);
        plainBfgs(expectedBfgs.data(), n, x.data(), xBase.data(), hy.data(), sy, yHy);
        for (int threads : threadCounts()) {
            const vorlanix::threads::FixedThreads fixed(threads);
            auto dfp = h;
            auto bfgs = h;
            correctDfp(dfp.data(), n, x.data(), xBase.data(), hy.data(), sy, yHy);
            correctBfgs(bfgs.data(), n, x.data(), xBase.data(), hy.data(), sy, yHy);
            EXPECT_TRUE(sameBits(dfp, expectedDfp)) << n << " x " << n << ", " << threads;
            EXPECT_TRUE(sameBits(bfgs, expectedBfgs)) << n << " x " << n << ", " << threads;
        }
    }
}
