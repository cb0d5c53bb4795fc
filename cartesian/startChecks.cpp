#include "cartesian/startChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/runError.h"
#include "common/memory.h"

namespace vorlanix {

namespace {

bool allFinite(const AlignedDoubles& values) {
    return std::all_of(values.begin(), values.end(), [](double c) { return std::isfinite(c); });
}

// The chord of the closest pair: only on the way to an error, where its
// O(N^2) costs no more than the energy evaluation that found the overflow.
double closestChord(const UnitVectors& points) {
    double closest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const double dx = points.x[i] - points.x[j], dy = points.y[i] - points.y[j],
                         dz = points.z[i] - points.z[j];
            closest = std::min(closest, dx * dx + dy * dy + dz * dz);
        }
    return std::sqrt(closest);
}

}  // namespace

// Sorted by coordinates, equal points are neighbours: O(N log N), where the
// pair test of every pair would take longer than a relaxation at large N. The
// message names the first pair (i, j), i < j, in the order of the pairs.
void checkNoCoincidentPoints(const UnitVectors& points) {
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = [&](std::size_t i) { return std::tuple(points.x[i], points.y[i], points.z[i], i); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    const auto same = [&](std::size_t i, std::size_t j) {
        return points.x[i] == points.x[j] && points.y[i] == points.y[j] && points.z[i] == points.z[j];
    };
    std::optional<std::pair<std::size_t, std::size_t>> first;
    for (std::size_t k = 1; k < order.size(); ++k) {
        const std::size_t i = order[k - 1], j = order[k];
        // Within a run of equal points the indices increase: its first two
        // make its first pair, and only a run's first element starts one.
        const bool runStart = k == 1 || !same(order[k - 2], i);
        if (same(i, j) && runStart && (!first || i < first->first)) first = std::pair(i, j);
    }
    if (first) throw coincidentStartPoints(first->first, first->second);
}

// Distinct points can still overflow the energy (d^-s for a large s, at
// points close together or not), and a finite energy can still have a
// gradient beyond the doubles (s=993 at an energy of 4e306): no relaxation
// can take a step from either.
void checkFiniteEnergy(PairEngine& engine, const UnitVectors& points) {
    EngineObjective objective(engine);
    checkFiniteEnergy(objective, engine.metric(), points);
}

void checkFiniteEnergy(Objective& objective, const PairMetric& metric, const UnitVectors& points) {
    UnitVectors gradient;
    const double energy = objective.energyAndGradient(points, gradient);
    if (std::isfinite(energy) && allFinite(gradient.x) && allFinite(gradient.y) &&
        allFinite(gradient.z))
        return;
    char closest[64];
    std::snprintf(closest, sizeof closest, "%.3g", closestChord(points));
    throw RunError("the energy " + metric.name() + " of the starting configuration " +
                   (std::isfinite(energy) ? "has a gradient that is" : "is") +
                   " not finite: its pair terms overflow the doubles (its closest points are " +
                   closest + " apart); choose another start");
}

void checkUsableStart(PairEngine& engine, const UnitVectors& points) {
    checkNoCoincidentPoints(points);
    checkFiniteEnergy(engine, points);
}

long double configurationBytes(std::size_t points) {
    return 3.0L * sizeof(double) * static_cast<long double>(points);
}

void requireConfigurationMemory(long double configurations, std::size_t points,
                                const std::string& what) {
    const long double bytes = configurations * configurationBytes(points);
    const auto most = static_cast<long double>(std::numeric_limits<unsigned long long>::max());
    requireMemory(static_cast<unsigned long long>(std::min(bytes, most)), what);
}

void requireRelaxationMemory(std::size_t points, std::size_t evaluationBytes) {
    const long double configurations =
        kConfigurationsPerRelaxation +
        (points ? static_cast<long double>(evaluationBytes) / configurationBytes(points) : 0);
    requireConfigurationMemory(configurations, points, std::to_string(points) + " points need");
}

}  // namespace vorlanix
