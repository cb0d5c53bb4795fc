#include "search/seededStarts.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "search/takeStep.h"

namespace vorlanix {

namespace {

// A hole of a near-uniform set is a triangle of neighbours: its centre is
// among those of a point and two of its few nearest.
constexpr std::size_t kHoleNeighbours = 6;

double distance2(const UnitVectors& u, std::size_t i, const SpherePoint& p) {
    const double dx = u.x[i] - p.x, dy = u.y[i] - p.y, dz = u.z[i] - p.z;
    return dx * dx + dy * dy + dz * dz;
}

// The nearest `count` points to point i (itself excluded), nearest first.
std::vector<std::size_t> nearestTo(const UnitVectors& u, std::size_t i, std::size_t count) {
    const SpherePoint p{u.x[i], u.y[i], u.z[i]};
    std::vector<std::size_t> order;
    for (std::size_t j = 0; j < u.size(); ++j)
        if (j != i) order.push_back(j);
    count = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + count, order.end(),
                      [&](std::size_t a, std::size_t b) {
                          const double da = distance2(u, a, p), db = distance2(u, b, p);
                          return da < db || (da == db && a < b);
                      });
    order.resize(count);
    return order;
}

// The nearest distance (squared) from p to a point of the set.
double clearance2(const UnitVectors& u, const SpherePoint& p) {
    double nearest = INFINITY;
    for (std::size_t i = 0; i < u.size(); ++i) nearest = std::min(nearest, distance2(u, i, p));
    return nearest;
}

std::optional<SpherePoint> onSphere(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0)) return std::nullopt;
    return SpherePoint{x / length, y / length, z / length};
}

void append(UnitVectors& u, const SpherePoint& p) {
    u.x.push_back(p.x);
    u.y.push_back(p.y);
    u.z.push_back(p.z);
}

void erase(UnitVectors& u, std::size_t i) {
    u.x.erase(u.x.begin() + static_cast<std::ptrdiff_t>(i));
    u.y.erase(u.y.begin() + static_cast<std::ptrdiff_t>(i));
    u.z.erase(u.z.begin() + static_cast<std::ptrdiff_t>(i));
}

std::size_t highestLocalEnergy(const UnitVectors& u, const PairMetric& metric) {
    const std::vector<double> energy = localEnergies(u, metric);
    return static_cast<std::size_t>(std::max_element(energy.begin(), energy.end()) -
                                    energy.begin());
}

}  // namespace

SpherePoint largestHole(const UnitVectors& u) {
    // Fewer than three points leave the whole sphere open: the point
    // opposite the first is as far from them as any.
    if (u.size() < 3) return u.size() == 0 ? SpherePoint{0, 0, 1} : SpherePoint{-u.x[0], -u.y[0], -u.z[0]};
    SpherePoint best{0, 0, 1};
    double bestClearance = -1;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const std::vector<std::size_t> near = nearestTo(u, i, kHoleNeighbours);
        for (std::size_t a = 0; a < near.size(); ++a)
            for (std::size_t b = a + 1; b < near.size(); ++b) {
                const std::size_t j = near[a], k = near[b];
                const std::optional<SpherePoint> centre =
                    onSphere(u.x[i] + u.x[j] + u.x[k], u.y[i] + u.y[j] + u.y[k],
                             u.z[i] + u.z[j] + u.z[k]);
                if (!centre) continue;
                const double clearance = clearance2(u, *centre);
                if (clearance > bestClearance) {
                    bestClearance = clearance;
                    best = *centre;
                }
            }
    }
    return best;
}

UnitVectors resizedConfiguration(const UnitVectors& points, std::size_t count,
                                 const PairMetric& metric) {
    UnitVectors u = points;
    while (u.size() < count) append(u, largestHole(u));
    while (u.size() > count) erase(u, highestLocalEnergy(u, metric));
    return u;
}

}  // namespace vorlanix
