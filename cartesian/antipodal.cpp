/*
 * Turns a set of axes into the point set the pair engine works on, and brings energy and gradient
 * back to the axes. Both energy functions rely on the layout of antipodalPoints, where the
 * opposite of point i sits at n + i.
 */
#include "cartesian/antipodal.h"

namespace vorlanix {

UnitVectors antipodalPoints(const UnitVectors& directions) {
    const std::size_t n = directions.size();
    UnitVectors points(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        points.x[i] = directions.x[i];
        points.y[i] = directions.y[i];
        points.z[i] = directions.z[i];
        points.x[n + i] = -directions.x[i];
        points.y[n + i] = -directions.y[i];
        points.z[n + i] = -directions.z[i];
    }
    return points;
}

// Exact comparisons make -0.0 count as zero, so it passes the decision to the next coordinate.
bool inUpperHemisphere(double x, double y, double z) {
    if (z != 0) return z > 0;
    if (y != 0) return y > 0;
    return x > 0;
}

void toUpperHemisphere(UnitVectors& directions) {
    for (std::size_t i = 0; i < directions.size(); ++i) {
        if (inUpperHemisphere(directions.x[i], directions.y[i], directions.z[i])) continue;
        directions.x[i] = -directions.x[i];
        directions.y[i] = -directions.y[i];
        directions.z[i] = -directions.z[i];
    }
}

double antipodalEnergy(const UnitVectors& directions, PairEngine& engine) {
    return engine.energy(antipodalPoints(directions));
}

// For 6 directions the 12 points have 66 pairs; without the 6 opposite ones 60 remain, and half of
// them is 30, two terms for each of the 15 pairs i < j.
double pairSumForm(double energyOfPoints, std::size_t directions, const PairMetric& metric) {
    // The squared chord of a pair {d, -d} is 4.
    return (energyOfPoints - static_cast<double>(directions) * metric.pairEnergy(4)) / 2;
}

double AntipodalObjective::energyAndGradient(const UnitVectors& directions,
                                             UnitVectors& gradient) {
    const std::size_t n = directions.size();
    points_ = antipodalPoints(directions);
    const double energy = engine_.energyAndGradient(points_, pointGradient_);
    if (gradient.size() != n) gradient = UnitVectors(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The two gradients are opposite by symmetry, so they add up: 0.3 and -0.3 give 0.6.
        gradient.x[i] = pointGradient_.x[i] - pointGradient_.x[n + i];
        gradient.y[i] = pointGradient_.y[i] - pointGradient_.y[n + i];
        gradient.z[i] = pointGradient_.z[i] - pointGradient_.z[n + i];
    }
    return energy;
}

}  // namespace vorlanix
