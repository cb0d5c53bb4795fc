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
            f = pairKernel::addEnergyTerm<metric>(f, pairKernel::energyTerm<metric>(p.d2));
        }
    }
    return f;
}

template <int metric>
void gradientInOrder(const double* x, int n, double* gradient) {
    for (int k = 0; k < 2 * n; ++k) gradient[k] = 0.0;
    for (int i = 0; i < n; ++i) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        // Row i's own entries are touched by no other pair of the row.
        double longitudeSum = gradient[2 * i];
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

double sequentialEnergy(const double* x, int pointCount, int metric) {
    switch (metric) {
        case 0: return energyInOrder<0>(x, pointCount);
        case 1: return energyInOrder<1>(x, pointCount);
        default: return energyInOrder<2>(x, pointCount);
    }
}

void sequentialGradient(const double* x, int pointCount, int metric, double* gradient) {
    switch (metric) {
        case 0: gradientInOrder<0>(x, pointCount, gradient); break;
        case 1: gradientInOrder<1>(x, pointCount, gradient); break;
        default: gradientInOrder<2>(x, pointCount, gradient); break;
    }
}
