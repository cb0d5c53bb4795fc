#include "search/latticeStarts.h"

#include <algorithm>
#include <cstdlib>

#include "cartesian/fibonacciPoints.h"
#include "cartesian/startChecks.h"
#include "search/seededStarts.h"
#include "sphere/configurations.h"

namespace vorlanix {

namespace {

// Past this size, growing or shrinking a lattice point by point (each step
// a pass over all pairs) costs more than the walker it seeds is likely to
// give back; only lattices of the exact size seed walkers.
constexpr std::size_t kResizedLatticesUpTo = 2000;

struct Lattice {
    int m, n;
    std::size_t points;
};

std::size_t windowOf(std::size_t points) {
    if (points > kResizedLatticesUpTo) return 0;
    return std::max<std::size_t>(10, points / 10);
}

// The lattices within `window` points of `points`, nearest first, then the
// smaller, then by m. m >= n: (n, m) is (m, n) mirrored, of the same energy.
std::vector<Lattice> nearbyLattices(std::size_t points, std::size_t window) {
    std::vector<Lattice> found;
    const auto distance = [&](std::size_t count) {
        return count > points ? count - points : points - count;
    };
    for (int m = 1;; ++m) {
        if (static_cast<std::size_t>(latticePointCount(m, 0)) > points + window) break;
        for (int n = 0; n <= m; ++n) {
            const auto count = static_cast<std::size_t>(latticePointCount(m, n));
            if (distance(count) <= window) found.push_back({m, n, count});
        }
    }
    std::stable_sort(found.begin(), found.end(), [&](const Lattice& a, const Lattice& b) {
        if (distance(a.points) != distance(b.points)) return distance(a.points) < distance(b.points);
        return a.points < b.points;
    });
    return found;
}

UnitVectors latticeUnitVectors(const Lattice& lattice) {
    UnitVectors u(lattice.points);
    latticeUnitPoints(lattice.m, lattice.n, u.x.data(), u.y.data(), u.z.data());
    return u;
}

}  // namespace

std::vector<UnitVectors> latticeStarts(std::size_t points, const PairMetric& metric,
                                       std::size_t most) {
    std::vector<UnitVectors> starts;
    if (points < 12) return starts;
    for (const Lattice& lattice : nearbyLattices(points, windowOf(points))) {
        if (starts.size() >= most) break;
        starts.push_back(resizedConfiguration(latticeUnitVectors(lattice), points, metric));
    }
    return starts;
}

SeededStartCounts seedStructuredStarts(SearchSettings& settings,
                                       const std::vector<EarlierMinimum>& earlier) {
    SeededStartCounts counts;
    if (settings.start.size() != 0 || settings.antipodal || settings.walkers < 1) return counts;
    requireRelaxationMemory(settings.points);
    const std::size_t most = std::max<std::size_t>(1, static_cast<std::size_t>(settings.walkers) / 2);
    settings.seededStarts.clear();
    settings.earlierStartSizes.clear();
    for (const EarlierMinimum& minimum : earlier) {
        if (settings.seededStarts.size() >= most) break;
        if (minimum.points.size() < 3) continue;
        settings.seededStarts.push_back(
            resizedConfiguration(minimum.points, settings.points, settings.metric));
        settings.earlierStartSizes.push_back(minimum.size);
    }
    counts.earlier = settings.seededStarts.size();
    for (UnitVectors& start :
         latticeStarts(settings.points, settings.metric, most - settings.seededStarts.size()))
        settings.seededStarts.push_back(std::move(start));
    counts.lattices = settings.seededStarts.size() - counts.earlier;
    if (settings.seededStarts.size() < most && settings.points >= 2) {
        settings.seededStarts.push_back(sphericalFibonacciPoints(settings.points));
        counts.fibonacci = 1;
    }
    return counts;
}

}  // namespace vorlanix
