#include "directions/directionSets.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <functional>

#include "cartesian/pairEngine.h"
#include "common/runError.h"
#include "search/searchRandom.h"
#include "threads/team.h"
#include "threads/threadRule.h"

namespace vorlanix {

namespace {

UnitVectors uniformStart(std::size_t n, std::uint64_t seed, std::uint64_t stream) {
    SearchRandom random(seed, stream);
    UnitVectors points(n);
    for (std::size_t i = 0; i < n; ++i) random.pointOnSphere(points.x[i], points.y[i], points.z[i]);
    return points;
}

RelaxedDirections relaxedWith(std::size_t n, int starts, const DirectionSettings& settings,
                              int threads) {
    if (n == 0) throw RunError("a set of directions needs at least one direction");
    PairEngine engine(settings.metric, threads);
    AntipodalObjective objective(engine);
    InterruptionMonitor monitor(settings.interrupted);
    RelaxedDirections best;
    best.energy = std::numeric_limits<double>::infinity();
    for (int start = 0; start < std::max(starts, 1); ++start) {
        // The start's number is the stream: the references of one size do
        // not depend on how many starts another size had.
        UnitVectors directions = uniformStart(n, settings.seed, static_cast<std::uint64_t>(start));
        const RelaxResult relaxed = relax(directions, objective, settings.relax, &monitor);
        if (relaxed.energy < best.energy) best = {std::move(directions), relaxed.energy};
        if (relaxed.stop == RelaxStop::Interrupted) break;
    }
    toUpperHemisphere(best.directions);
    return best;
}

}  // namespace

RelaxedDirections relaxedDirections(std::size_t n, int starts, const DirectionSettings& settings) {
    return relaxedWith(n, starts, settings, settings.threads);
}

std::vector<double> referenceEnergies(const std::vector<std::size_t>& sizes, int starts,
                                      const DirectionSettings& settings) {
    // Many small sets: each on one thread, the largest first.
    std::vector<std::size_t> distinct = sizes;
    std::sort(distinct.begin(), distinct.end(), std::greater<>());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<double> energyOf(distinct.size());
    double seconds = 0;
    for (std::size_t n : distinct) seconds += relaxationSeconds(n) * std::max(starts, 1);
    runSideBySide(distinct.size(), threadsFor(seconds, settings.threads), [&](std::size_t k) {
        energyOf[k] = relaxedWith(distinct[k], starts, settings, 1).energy;
    });
    std::vector<double> energies;
    for (std::size_t n : sizes) {
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), n, std::greater<>());
        energies.push_back(energyOf[at - distinct.begin()]);
    }
    return energies;
}

double relaxationSeconds(std::size_t directions) {
    // About 200 evaluations of (2n)^2 pair visits at 2 ns (the engine's
    // one-thread cost, a little rounded up).
    const double points = 2.0 * static_cast<double>(directions);
    return 200 * points * points * 2e-9;
}

int threadsFor(double seconds, int limit) {
    int threads = threads::threadsForSeconds(seconds);
    if (limit > 0) threads = std::min(threads, limit);
    return std::max(threads, 1);
}

void runSideBySide(std::size_t tasks, int threads, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(std::min<std::size_t>(tasks, 4096))));
    // The team's work must not throw: the first error is carried out of it
    // and thrown again on the calling thread; the other tasks still end.
    threads::runOnThreads(threads, [&](int) {
        for (std::size_t k = next++; k < tasks; k = next++) {
            try {
                task(k);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
}

double nearestAxisAngle(const UnitVectors& d) {
    // From the shorter chord c: the angle 2 asin(c / 2) keeps its digits
    // for close axes, where an arc cosine of the dot product loses them.
    double shortest = std::sqrt(2.0);
    for (std::size_t i = 0; i < d.size(); ++i)
        for (std::size_t j = i + 1; j < d.size(); ++j) {
            const double dx = d.x[i] - d.x[j], dy = d.y[i] - d.y[j], dz = d.z[i] - d.z[j];
            const double sx = d.x[i] + d.x[j], sy = d.y[i] + d.y[j], sz = d.z[i] + d.z[j];
            const double chord2 = std::min(dx * dx + dy * dy + dz * dz, sx * sx + sy * sy + sz * sz);
            shortest = std::min(shortest, std::sqrt(chord2));
        }
    return 2 * std::asin(std::min(shortest / 2, 1.0));
}

UnitVectors slice(const UnitVectors& directions, std::size_t first, std::size_t count) {
    UnitVectors part(count);
    std::copy_n(directions.x.begin() + first, count, part.x.begin());
    std::copy_n(directions.y.begin() + first, count, part.y.begin());
    std::copy_n(directions.z.begin() + first, count, part.z.begin());
    return part;
}

}  // namespace vorlanix
