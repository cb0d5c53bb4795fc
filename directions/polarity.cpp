#include "directions/polarity.h"

#include <algorithm>
#include <limits>

#include "cartesian/pairEngine.h"
#include "common/runError.h"
#include "search/searchRandom.h"

namespace vorlanix {

namespace {

// Streams of the random signs, apart from the references' and the splits'.
constexpr std::uint64_t kStartStreams = std::uint64_t{2} << 32;
constexpr std::uint64_t kTrialStream = std::uint64_t{3} << 32;

// phi(|u - v|) - phi(|u + v|) for points u = p_i and v = p_j: what pair
// (i, j) loses when either of its points flips.
double flipLoss(const UnitVectors& p, std::size_t i, std::size_t j, const PairMetric& metric) {
    const double dx = p.x[i] - p.x[j], dy = p.y[i] - p.y[j], dz = p.z[i] - p.z[j];
    const double sx = p.x[i] + p.x[j], sy = p.y[i] + p.y[j], sz = p.z[i] + p.z[j];
    return metric.pairEnergy(dx * dx + dy * dy + dz * dz) -
           metric.pairEnergy(sx * sx + sy * sy + sz * sz);
}

void flip(UnitVectors& p, std::size_t i) {
    p.x[i] = -p.x[i];
    p.y[i] = -p.y[i];
    p.z[i] = -p.z[i];
}

void randomSigns(UnitVectors& p, SearchRandom& random) {
    for (std::size_t i = 0; i < p.size(); ++i)
        if (random.below(2) == 1) flip(p, i);
}

}  // namespace

std::vector<double> flipChanges(const UnitVectors& points, const PairMetric& metric) {
    const std::size_t n = points.size();
    std::vector<double> change(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double loss = flipLoss(points, i, j, metric);
            change[i] -= loss;
            change[j] -= loss;
        }
    return change;
}

int descendByFlips(UnitVectors& points, const PairMetric& metric) {
    const std::size_t n = points.size();
    std::vector<double> change = flipChanges(points, metric);
    // Each flip lowers the energy, so no set of signs comes twice; the bound
    // only guards against the sums' rounding, which could otherwise let a
    // change of rounding size flip back and forth.
    const int bound = static_cast<int>(std::min<std::size_t>(100 * n + 100, 1 << 30));
    int flips = 0;
    while (flips < bound) {
        const auto lowest = std::min_element(change.begin(), change.end());
        if (lowest == change.end() || !(*lowest < 0)) break;
        const std::size_t k = static_cast<std::size_t>(lowest - change.begin());
        // Each pair (j, k) changes sign in j's flip change as k flips.
        for (std::size_t j = 0; j < n; ++j)
            if (j != k) change[j] += 2 * flipLoss(points, j, k, metric);
        flip(points, k);
        change[k] = -change[k];
        ++flips;
    }
    return flips;
}

PolarityResult choosePolarity(const UnitVectors& directions, const PolaritySettings& settings) {
    const std::size_t n = directions.size();
    if (n == 0) throw RunError("there are no directions to sign");
    if (settings.starts < 0) throw RunError("the number of starts must be >= 0");
    if (settings.trials < 1) throw RunError("the number of random trials must be at least 1");
    const DirectionSettings& common = settings.directions;

    struct Start {
        UnitVectors points;
        double energy;
        int flips;
    };
    std::vector<Start> starts(static_cast<std::size_t>(settings.starts) + 1);
    const double seconds = 2e-7 * static_cast<double>(n) * static_cast<double>(n) * starts.size();
    runSideBySide(starts.size(), threadsFor(seconds, common.threads), [&](std::size_t s) {
        UnitVectors points = directions;
        if (s > 0) {
            SearchRandom random(common.seed, kStartStreams + s);
            randomSigns(points, random);
        }
        const int flips = descendByFlips(points, common.metric);
        PairEngine engine(common.metric, 1);
        const double energy = engine.energy(points);
        starts[s] = {std::move(points), energy, flips};
    });
    const auto best = std::min_element(starts.begin(), starts.end(),
                                       [](const Start& a, const Start& b) { return a.energy < b.energy; });

    PolarityResult result;
    result.points = std::move(best->points);
    result.energy = best->energy;
    result.flips = best->flips;

    // The comparison: uniform random signs, one generator for all trials.
    PairEngine engine(common.metric, common.threads);
    SearchRandom random(common.seed, kTrialStream);
    std::vector<double> energies;
    for (int t = 0; t < settings.trials; ++t) {
        UnitVectors points = directions;
        randomSigns(points, random);
        energies.push_back(engine.energy(points));
    }
    std::sort(energies.begin(), energies.end());
    result.bestRandom = energies.front();
    result.medianRandom = energies[energies.size() / 2];
    return result;
}

}  // namespace vorlanix
