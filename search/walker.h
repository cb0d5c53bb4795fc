#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "cartesian/unitVectors.h"
#include "search/defectMoves.h"
#include "search/minimaRecord.h"
#include "search/searchRandom.h"
#include "search/takeStep.h"

namespace vorlanix {

// A configuration that was the lowest of a walker or of the search, with the
// hop and walker that reached it.
struct BestMinimum {
    double energy = std::numeric_limits<double>::infinity();
    std::int64_t hop = -1;
    int walker = -1;
    UnitVectors points;
};

// The lower of two bests: the lower energy, then the earlier find.
inline bool lowerBest(const BestMinimum& a, const BestMinimum& b) {
    if (a.energy != b.energy) return a.energy < b.energy;
    return foundEarlier({a.energy, a.hop, a.walker}, {b.energy, b.hop, b.walker});
}

// One basin-hopping chain, everything it needs to go on: its trajectory
// depends on nothing else between two synchronisation points, which is what
// lets walkers run on any threads, ranks or in any order.
struct Walker {
    Walker(int index, SearchRandom random, AdaptiveStepSize step)
        : index(index), random(std::move(random)), step(step) {}

    int index;  // global: 0 .. walkers - 1
    SearchRandom random;
    AdaptiveStepSize step;
    MoveTallies moves{};

    bool started = false;  // the start relaxed (hop 0 done)
    UnitVectors current;
    double currentEnergy = 0;
    BestMinimum best;
    std::int64_t lastImprovementHop = 0;

    std::int64_t hops = 0;  // hops completed after the start
    std::int64_t accepted = 0;
    std::int64_t iterations = 0, evaluations = 0;  // of every relaxation
    // Minima reached since the last synchronisation, not yet in the record;
    // their points too (in the same order) when the search hands minima on.
    std::vector<FoundMinimum> pending;
    std::vector<UnitVectors> pendingPoints;
};

}  // namespace vorlanix
