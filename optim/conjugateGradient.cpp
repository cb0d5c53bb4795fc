// Nonlinear conjugate gradients: Fletcher-Reeves and Polak-Ribiere, each in a
// plain form (uphill directions replaced by steepest descent) and a restarting
// form (steepest descent every dim iterations, no uphill test).
#include <cmath>

#include "optim/UnconstrainedOptim.h"

namespace {
// Both sums run from the last entry to the first; another order could round differently and change
// the iterates.
double sumOfSquares(const double* v, int n) {
    double sum = 0.0;
    for (int i = n - 1; i >= 0; --i) sum += v[i] * v[i];
    return sum;
}

double dotProduct(const double* u, const double* v, int n) {
    double sum = 0.0;
    for (int i = n - 1; i >= 0; --i) sum += u[i] * v[i];
    return sum;
}
}  // namespace

int UnconstrainedOptim::fletcherReeves(int lineSearch, int restart) {
    if (restart) return fletcherReevesRestart(lineSearch);
    return conjugateGradient(lineSearch, false, false);
}

int UnconstrainedOptim::polakRibiere(int lineSearch, int restart) {
    if (restart) return polakRibiereRestart(lineSearch);
    return conjugateGradient(lineSearch, true, false);
}

int UnconstrainedOptim::fletcherReevesRestart(int lineSearch) {
    return conjugateGradient(lineSearch, false, true);
}

int UnconstrainedOptim::polakRibiereRestart(int lineSearch) {
    return conjugateGradient(lineSearch, true, true);
}

// Each pass builds a direction from the gradient and the previous one, searches along it, then
// derives beta for the next pass. A stop test only records its reason: the rest of the pass still
// runs, so the monitor sees the last iteration too.
int UnconstrainedOptim::conjugateGradient(int lineSearch, bool polakRibiereCoefficient,
                                          bool restarting) {
    double step = 0.0;
    double slope = 0.0;
    double previousValue;
    startMethod(previousValue);

    double* d = direction.data();
    const double* g = gx.data();
    double gSquared = sumOfSquares(g, dim);
    // The first pass multiplies d by a zero beta, yet an infinity or NaN left by an earlier run
    // would survive that product, hence the clearing. The restarting form overwrites d when k is
    // 0.
    if (!restarting)
        for (int i = dim - 1; i >= 0; --i) d[i] = 0.0;
    double beta = 0.0;
    int k = 0;  // place in the restart cycle
    std::optional<MethodStop> stop;

    while (!stop) {
        if (restarting) {
            if (k != 0) {
                for (int i = dim - 1; i >= 0; --i) d[i] = beta * d[i] - g[i];
            } else {
                for (int i = dim - 1; i >= 0; --i) d[i] = -g[i];
            }
            k += 1;
            // For dim 3, k runs 0, 1, 2, 0, so iterations 1, 4 and 7 take steepest descent; for
            // dim 1 every iteration does.
            if (k == dim) k = 0;
            slope = directionalDerivative();
        } else {
            for (int i = dim - 1; i >= 0; --i) d[i] = beta * d[i] - g[i];
            slope = directionalDerivative();
            // Uphill: fall back to steepest descent. A NaN slope keeps the direction.
            if (slope > 0) {
                for (int i = dim - 1; i >= 0; --i) d[i] = -g[i];
                // Along -g the slope is -|g|^2, and gSquared already belongs to this g, so no new
                // product is needed.
                slope = -gSquared;
            }
        }

        searchAlongDirection(lineSearch, step, slope, previousValue);
        if (decreaseTooSmall(previousValue)) stopFor(stop, MethodStop::DecreaseTooSmall);
        refreshGradient();

        const double gSquaredNew = sumOfSquares(g, dim);
        // gBase still holds the gradient from the start of this search, as saveBase stored it.
        const double gCross = polakRibiereCoefficient ? dotProduct(g, gBase.data(), dim) : 0.0;
        // The coefficient divides by the squared gradient norm at xBase.
        if (std::fabs(gSquared) >= epsilon) {
            // With gSquared 4, gSquaredNew 1 and gCross 0.5, Polak-Ribiere gives 0.125 and
            // Fletcher-Reeves 0.25.
            beta = polakRibiereCoefficient ? (gSquaredNew - gCross) / gSquared
                                           : gSquaredNew / gSquared;
            gSquared = gSquaredNew;
        } else {
            // A NaN gSquared fails the comparison and ends the run here as well.
            stopFor(stop, MethodStop::GradientTooSmall);
        }
        if (monitorStops(previousValue)) stopFor(stop, MethodStop::MonitorStopped);
    }
    return finishMethod(previousValue, *stop);
}
