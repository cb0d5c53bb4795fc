#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cartesian/antipodal.h"
#include "cartesian/pairMetric.h"
#include "cartesian/relaxation.h"
#include "cartesian/unitVectors.h"

// Sets of directions (axes) and how they are judged: by the antipodal energy
// of their 2N points (cartesian/antipodal.h), as a ratio to that of a relaxed
// set of the same size. Ratios near 1 are near-uniform sets; a ratio below 1
// means the relaxed reference found a higher minimum than the set's.

namespace vorlanix {

struct DirectionSettings {
    PairMetric metric{PairMetric::Kind::C, 1};
    std::uint64_t seed = 1;
    RelaxOptions relax;
    int threads = 0;  // 0: OpenMP's limit; no result depends on it
    // Asked between relaxations and their iterations: true ends the work
    // early (an interruption).
    std::function<bool()> interrupted;
};

// A relaxation's view of DirectionSettings::interrupted.
class InterruptionMonitor final : public RelaxMonitor {
public:
    explicit InterruptionMonitor(const std::function<bool()>& interrupted)
        : interrupted_(interrupted) {}
    bool stopRequested() const override { return interrupted_ && interrupted_(); }

private:
    const std::function<bool()>& interrupted_;
};

// A set's antipodal energy beside that of a relaxed set of its size.
struct SetEnergy {
    std::size_t size = 0;
    double energy = 0;
    double reference = 0;
    double ratio() const { return energy / reference; }
};

// A relaxed antipodal set of n directions: the lowest of `starts`
// relaxations from uniform random starts (seeded by settings.seed and the
// start's number), in the upper hemisphere. The reference of the ratios.
struct RelaxedDirections {
    UnitVectors directions;
    double energy = 0;
};
RelaxedDirections relaxedDirections(std::size_t n, int starts, const DirectionSettings& settings);

// The references of many sizes at once (each size once), side by side on
// the threads.
std::vector<double> referenceEnergies(const std::vector<std::size_t>& sizes, int starts,
                                      const DirectionSettings& settings);

// How long one relaxation of n directions takes on one thread, roughly; and
// the threads for work of that many seconds under the program's thread
// rule, at most `limit` (0: no limit of the caller's).
double relaxationSeconds(std::size_t directions);
int threadsFor(double seconds, int limit);

// task(0) ... task(tasks - 1), each on one thread, on up to `threads`
// threads; the tasks' results must not depend on which thread runs them.
// The first exception of a task is thrown again here once all have ended.
void runSideBySide(std::size_t tasks, int threads, const std::function<void(std::size_t)>& task);

// The smallest angle between two axes of the set, radians: over i < j the
// smaller of the angles between d_i and +d_j or -d_j (pi/2 at most); for
// fewer than two directions pi/2.
double nearestAxisAngle(const UnitVectors& directions);

// Directions [first, first + count) of a set.
UnitVectors slice(const UnitVectors& directions, std::size_t first, std::size_t count);

}  // namespace vorlanix
