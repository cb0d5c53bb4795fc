// The far-field evaluation against the direct sum, and its bits over
// thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cartesian/energyKinds.h"
#include "cartesian/farField.h"
#include "cartesian/fibonacciPoints.h"
#include "cartesian/randomPoints.h"

namespace vorlanix {
namespace {

// The direct sum over every pair, with the full gradient.
double directEnergy(const PairMetric& metric, const UnitVectors& u, UnitVectors& g) {
    g = UnitVectors(u.size());
    double energy = 0;
    for (std::size_t i = 0; i < u.size(); ++i)
        for (std::size_t j = i + 1; j < u.size(); ++j) {
            const double dx = u.x[i] - u.x[j], dy = u.y[i] - u.y[j], dz = u.z[i] - u.z[j];
            const PairTerm<double> term = pairTermOf(metric, dx * dx + dy * dy + dz * dz);
            energy += term.value;
            const double f = 2 * term.slope;
            g.x[i] += f * dx, g.y[i] += f * dy, g.z[i] += f * dz;
            g.x[j] -= f * dx, g.y[j] -= f * dy, g.z[j] -= f * dz;
        }
    return energy;
}

double norm(const UnitVectors& g) {
    double sum = 0;
    for (std::size_t i = 0; i < g.size(); ++i) sum += g.x[i] * g.x[i] + g.y[i] * g.y[i] + g.z[i] * g.z[i];
    return std::sqrt(sum);
}

double distance(const UnitVectors& a, const UnitVectors& b) {
    UnitVectors d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        d.x[i] = a.x[i] - b.x[i], d.y[i] = a.y[i] - b.y[i], d.z[i] = a.z[i] - b.z[i];
    return norm(d);
}

struct AccuracyRow {
    const char* metric;
    double energyBound, gradientBound;
};

// Leaves of 64 points, so that at this size most pairs go through the far
// field at the default degree and opening ratio. The bounds are the default
// accuracy's: 1e-10 for C's energy and 1e-8 of the full gradient's norm.
TEST(FarField, MeetsItsBoundsAgainstTheDirectSum) {
    const AccuracyRow rows[] = {
        {"C", 1e-10, 1e-8}, {"s=1.5", 1e-10, 1e-8}, {"H", 1e-10, 1e-8},
        {"L", 1e-10, 1e-8}, {"G", 1e-9, 1e-7},
    };
    const UnitVectors points = UniformSpherePoints(5).draw(3000);
    for (const AccuracyRow& row : rows) {
        const PairMetric metric = *PairMetric::parse(row.metric);
        UnitVectors direct, far;
        const double exact = directEnergy(metric, points, direct);
        FarFieldSettings settings;
        settings.leafSize = 64;
        const double energy = FarFieldEngine(metric, settings).energyAndFullGradient(points, far);
        EXPECT_LT(std::abs(energy - exact) / std::abs(exact), row.energyBound) << row.metric;
        EXPECT_LT(distance(far, direct) / norm(direct), row.gradientBound) << row.metric;
    }
}

TEST(FarField, TheSameBitsForEveryThreadCount) {
    const UnitVectors points = sphericalFibonacciPoints(4000);
    FarFieldSettings settings;
    settings.leafSize = 100;
    UnitVectors first, other;
    const double energy = FarFieldEngine(*PairMetric::parse("C"), settings, 1).energyAndGradient(points, first);
    for (int threads : {2, 5}) {
        const double again =
            FarFieldEngine(*PairMetric::parse("C"), settings, threads).energyAndGradient(points, other);
        EXPECT_EQ(again, energy) << threads;
        EXPECT_EQ(distance(first, other), 0.0) << threads;
    }
}

}  // namespace
}  // namespace vorlanix
