/*
 * Perturbs a walker's points and tunes how far displacements reach. Both moves change the points
 * in place and draw from the caller's generator in a fixed order, so that order is part of what a
 * seed reproduces. replaceHighest ranks points by localEnergies, while AdaptiveStepSize learns
 * only from the outcomes passed to record.
 */
#include "search/takeStep.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "cartesian/antipodal.h"

namespace vorlanix {

// Equating the two areas gives a^2 = 8 pi / (sqrt 3 n); n = 100 gives about 0.381.
double neighbourDistance(std::size_t n) {
    return std::sqrt(8 * std::numbers::pi / (std::numbers::sqrt3 * static_cast<double>(n)));
}

// The division truncates: 100 points give 4, fewer than 50 give 1, and 200 or more give 8.
std::size_t replacedPoints(std::size_t n) { return std::clamp<std::size_t>(n / 25, 1, 8); }

void displaceAll(UnitVectors& points, double step, SearchRandom& random) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        points.x[i] += step * random.uniformSigned();
        points.y[i] += step * random.uniformSigned();
        points.z[i] += step * random.uniformSigned();
    }
    normalise(points);
}

std::vector<double> localEnergies(const UnitVectors& u, const PairMetric& metric) {
    std::vector<double> energy(u.size(), 0.0);
    // Visits each pair once and credits both points, so the entries sum to twice the total energy.
    for (std::size_t i = 0; i < u.size(); ++i)
        for (std::size_t j = i + 1; j < u.size(); ++j) {
            const double dx = u.x[i] - u.x[j], dy = u.y[i] - u.y[j], dz = u.z[i] - u.z[j];
            const double e = metric.pairEnergy(dx * dx + dy * dy + dz * dz);
            energy[i] += e;
            energy[j] += e;
        }
    return energy;
}

void replaceHighest(UnitVectors& points, const PairMetric& metric, std::size_t count,
                    SearchRandom& random, bool antipodal) {
    // Energies are taken before any point moves. Only the first points.size() entries are ranked,
    // so antipodalPoints must list the +u_i first, in order.
    const std::vector<double> energy =
        localEnergies(antipodal ? antipodalPoints(points) : points, metric);
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    count = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + count, order.end(),
                      [&](std::size_t a, std::size_t b) {
                          return energy[a] > energy[b] || (energy[a] == energy[b] && a < b);
                      });
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = order[k];
        random.pointOnSphere(points.x[i], points.y[i], points.z[i]);
    }
}

AdaptiveStepSize::AdaptiveStepSize(double initial, double minimum, double maximum,
                                   double targetAcceptance, int interval)
    : step_(initial), minimum_(minimum), maximum_(maximum), target_(targetAcceptance),
      interval_(interval) {}

void AdaptiveStepSize::record(bool accepted) {
    ++trials_;
    if (accepted) ++accepted_;
    if (trials_ < interval_) return;
    // With interval 10 and target 0.5, 6 acceptances divide the step by 0.9, while exactly 5
    // multiply it by 0.9.
    const bool tooOften = accepted_ > target_ * trials_;
    step_ = std::clamp(tooOften ? step_ / kFactor : step_ * kFactor, minimum_, maximum_);
    trials_ = accepted_ = 0;
}

// Checks nothing itself; canHold is the test for a state from outside.
void AdaptiveStepSize::setState(const State& state) {
    step_ = state.step;
    trials_ = state.trials;
    accepted_ = state.accepted;
}

bool AdaptiveStepSize::canHold(const State& state) const {
    // trials stays below the interval because record resets it there; a NaN step fails both
    // bounds.
    return state.step >= minimum_ && state.step <= maximum_ && state.trials >= 0 &&
           state.trials < interval_ && state.accepted >= 0 && state.accepted <= state.trials;
}

}  // namespace vorlanix
