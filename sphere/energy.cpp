/*
 * Sums the pair energies of points on the sphere, and the gradient of that sum, visiting the pairs
 * i < j in one fixed order. The two entry points check the metric code and pick a template
 * instance once, so the loops only chain pairAngles with the pairKernel formulas. No state
 * outlives a call.
 */
#include "sphere/energy.h"

#include "sphere/pairKernel.h"

namespace {
template <int metric>
double energyInOrder(const double* x, int n) {
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        for (int j = i + 1; j < n; ++j) {
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            // Opposite points have d2 = 4 and add -log 2, 1/4 or 1/16 for L, H and G; d2 = 0 makes
            // the sum infinite.
            f = pairKernel::addEnergyTerm<metric>(f, pairKernel::energyTerm<metric>(p.d2));
        }
    }
    return f;
}

template <int metric>
void gradientInOrder(const double* x, int n, double* gradient) {
    // Rows add to the entries of later points, so all must be zero before the first row.
    for (int k = 0; k < 2 * n; ++k) gradient[k] = 0.0;
    for (int i = 0; i < n; ++i) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        // Row i's own entries are touched by no other pair of the row.
        double longitudeSum = gradient[2 * i];
        // Earlier rows have already added to point i: with three points, point 2 gets everything
        // from rows 0 and 1.
        double latitudeSum = gradient[2 * i + 1];
        for (int j = i + 1; j < n; ++j) {
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            const pairKernel::GradientTerms t = pairKernel::gradientTerms<metric>(p);
            pairKernel::addToFirstPoint(longitudeSum, latitudeSum, t.longitude, t.firstLatitude);
            pairKernel::addToSecondPoint(gradient[2 * j], gradient[2 * j + 1], t.longitude,
                                         t.secondLatitude);
        }
        gradient[2 * i] = longitudeSum;
        gradient[2 * i + 1] = latitudeSum;
    }
}
}  // namespace

// The kernels take the code itself as their template argument.
double sequentialEnergy(const double* x, int pointCount, int metric) {
    switch (exactMetricOfCode(metric)) {
        case ExactMetric::L: return energyInOrder<0>(x, pointCount);
        case ExactMetric::H: return energyInOrder<1>(x, pointCount);
        case ExactMetric::G: return energyInOrder<2>(x, pointCount);
    }
    __builtin_unreachable();  // exactMetricOfCode admits no other
}

void sequentialGradient(const double* x, int pointCount, int metric, double* gradient) {
    // A bad code throws here, before gradient is written.
    switch (exactMetricOfCode(metric)) {
        case ExactMetric::L: gradientInOrder<0>(x, pointCount, gradient); break;
        case ExactMetric::H: gradientInOrder<1>(x, pointCount, gradient); break;
        case ExactMetric::G: gradientInOrder<2>(x, pointCount, gradient); break;
    }
}
