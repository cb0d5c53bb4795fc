// Variable-metric methods: DFP and BFGS with a dense inverse-Hessian
// approximation H, the identity at the start of every run.
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "common/runError.h"
#include "optim/UnconstrainedOptim.h"
#include "optim/inverseHessian.h"
#include "common/memory.h"

namespace {
std::string matrixOf(const char* methodName, unsigned long long n) {
    return std::string("the method ") + methodName + " with its " + std::to_string(n) + " x " +
           std::to_string(n) + " matrix";
}

// H as one contiguous block, row i at [i * n, (i + 1) * n).
std::vector<double> identityMatrix(int n, const char* methodName) {
    // Both factors are widened before multiplying, since an int product would overflow from n =
    // 46341 on.
    const auto size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::string what = matrixOf(methodName, n);
    // The check comes before the allocation; the catch below covers an allocation that fails even
    // so, and reports it as a MemoryShortage too.
    requireInverseHessianMemory(methodName, n);
    std::vector<double> h;
    try {
        h.assign(size, 0.0);
    } catch (const std::bad_alloc&) {
        throw MemoryShortage(what + " needs " + std::to_string(size * sizeof(double)) +
                       " bytes of memory, which cannot be allocated");
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) h[i * n + i] = 1.0;
    return h;
}
}  // namespace

void requireInverseHessianMemory(const char* methodName, unsigned long long n) {
    // With 8-byte doubles, n = 1000 asks for 8,000,000 bytes.
    requireMemory(n * n * sizeof(double), matrixOf(methodName, n) + " needs");
}

int UnconstrainedOptim::dfp(int lineSearch) { return variableMetric(lineSearch, false); }

int UnconstrainedOptim::bfgs(int lineSearch) { return variableMetric(lineSearch, true); }

// Each pass takes the direction from H, searches along it, and corrects H from the change in point
// and gradient. The matrix is allocated before startMethod, so a shortage throws before any
// evaluation is made or a counter is reset.
int UnconstrainedOptim::variableMetric(int lineSearch, bool bfgsCorrection) {
    const int n = dim;
    std::vector<double> y(static_cast<std::size_t>(n));
    std::vector<double> hy(static_cast<std::size_t>(n));
    std::vector<double> h = identityMatrix(n, bfgsCorrection ? "bfgs" : "dfp");

    double step = 0.0;
    double slope = 0.0;
    double previousValue;
    startMethod(previousValue);
    std::optional<MethodStop> stop;

    while (!stop) {
        // direction = -H gx, each entry subtracting the products one by one.
        inverseHessianDirection(h.data(), n, gx.data(), direction.data());
        // With H still the identity, the first direction is -gx and this slope is -|gx|^2.
        slope = directionalDerivative();

        searchAlongDirection(lineSearch, step, slope, previousValue);
        if (decreaseTooSmall(previousValue)) stopFor(stop, MethodStop::DecreaseTooSmall);
        // gx must belong to the new x before y is formed; a search that already evaluated it there
        // costs nothing more.
        refreshGradient();

        // sy is the product of the step x - xBase with the gradient change y, summed while y is
        // filled.
        double sy = 0.0;
        for (int i = n - 1; i >= 0; --i) {
            y[i] = gx[i] - gBase[i];
            sy += (x[i] - xBase[i]) * y[i];
        }
        // hy has to come from H as it was before this pass's correction, because both correction
        // formulas use the old product.
        inverseHessianTimes(h.data(), n, y.data(), hy.data());
        double yHy = 0.0;
        for (int i = n - 1; i >= 0; --i) yHy += y[i] * hy[i];

        // Curvature guard, written so that a NaN fails it.
        const bool guardPasses = bfgsCorrection
                                     ? std::fabs(sy) >= epsilon
                                     : std::fabs(sy) >= epsilon && std::fabs(yHy) >= epsilon;
        // BFGS divides by sy alone, DFP by yHy as well, so each tests just its own divisors. When
        // no search ran, x equals xBase and sy is 0, so the guard fails too, but DecreaseTooSmall
        // was recorded first and stays the reason.
        if (!guardPasses) {
            stopFor(stop, MethodStop::CurvatureGuard);
        } else if (bfgsCorrection) {
            correctBfgs(h.data(), n, x.data(), xBase.data(), hy.data(), sy, yHy);
        } else {
            correctDfp(h.data(), n, x.data(), xBase.data(), hy.data(), sy, yHy);
        }
        if (monitorStops(previousValue)) stopFor(stop, MethodStop::MonitorStopped);
    }
    // The loop ends only once stop holds a reason, so the dereference is valid.
    return finishMethod(previousValue, *stop);
}
