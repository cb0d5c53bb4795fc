/*
 * Connects a search to the store at both ends. Before the search, the store gives a reference
 * energy and starting points, though a resumed search takes its starting points from the
 * checkpoint instead. Afterwards the run's minima are evaluated again and handed to the store one
 * by one, with the outcomes tallied. No state is kept here between calls.
 */
#include "store/searchStore.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "search/checkpoint.h"

namespace vorlanix {

namespace {

// The lowest relaxed minima of the store's kind and N, with their points.
void addLowest(MinimaStore& store, const PairMetric& metric, std::size_t size, std::size_t most,
               std::vector<EarlierMinimum>& seeds) {
    // Reached through the neighbouring sizes too: for N = 3 the request for N - 1 = 2 adds
    // nothing.
    if (size < 3) return;
    for (const StoredMinimum& listed : store.list(metric.name(), size, most)) {
        // No replacement is fetched for an entry skipped here, so fewer than `most` seeds may be
        // added.
        if (!listed.relaxed) continue;
        // The points are taken from the record looked up by id; an id that yields no record is
        // passed over.
        if (std::optional<StoredMinimum> minimum = store.byId(listed.id))
            seeds.push_back({size, std::move(minimum->points)});
    }
}

}  // namespace

std::optional<BestKnown> storedBest(MinimaStore& store, const PairMetric& metric,
                                    std::size_t points) {
    const std::optional<StoredMinimum> best = store.best(metric.name(), points);
    if (!best) return std::nullopt;
    // A purely relative margin would vanish for an energy near 0, so magnitudes below 1 count as
    // 1.
    return BestKnown{best->energy, ReferenceSource::Store,
                     kSameMinimumTolerance * std::max(std::abs(best->energy), 1.0)};
}

std::vector<EarlierMinimum> storeSeeds(MinimaStore& store, const PairMetric& metric,
                                       std::size_t points) {
    // The store's best of this N is its reference; its second is often the
    // same structure with one defect moved. A neighbour's best, grown or
    // shrunk, carries over the defect pattern that sizes next to each other
    // share.
    constexpr std::size_t kOfTheSize = 2;
    std::vector<EarlierMinimum> seeds;
    addLowest(store, metric, points, kOfTheSize, seeds);
    addLowest(store, metric, points - 1, 1, seeds);
    addLowest(store, metric, points + 1, 1, seeds);
    return seeds;
}

std::vector<EarlierMinimum> searchSeeds(MinimaStore& store, const PairMetric& metric, std::size_t points,
                                        const char* resumeFile) {
    return resumeFile ? checkpointEarlierStarts(resumeFile, points) : storeSeeds(store, metric, points);
}

std::string searchProvenance(int walkers, std::int64_t hops, bool resumed, bool fromStoresBest) {
    return "search: " + std::to_string(walkers) + " walkers, " + std::to_string(hops) + " hops" +
           (resumed ? ", resumed" : "") + (fromStoresBest ? ", from the store's best" : "");
}

StoreCounts addRunMinima(MinimaStore& store, const PairMetric& metric, const RunMinima& minima,
                         int threads, const Provenance& found) {
    PairEngine engine(metric, threads);
    StoreCounts counts;
    for (const RunMinima::Entry& entry : minima.entries()) {
        MinimumToStore minimum;
        minimum.metric = metric;
        minimum.points = entry.points;
        UnitVectors gradient;
        // Evaluated afresh rather than copied from the entry's record, so that energy and gradient
        // norm come from one evaluation of the very points being stored.
        minimum.energy = engine.energyAndGradient(entry.points, gradient);
        minimum.gradientNorm = tangentialNorm(gradient);
        minimum.found = found;
        // Has to follow the copy of the shared provenance, which would otherwise overwrite this
        // entry's own hop and walker.
        minimum.found.hop = entry.found.hop;
        minimum.found.walker = entry.found.walker;
        switch (store.add(minimum)) {
            case AddOutcome::Added: ++counts.added; break;
            case AddOutcome::Improved: ++counts.improved; break;
            case AddOutcome::Known: ++counts.known; break;
            case AddOutcome::Dropped: ++counts.dropped; break;
        }
    }
    return counts;
}

}  // namespace vorlanix
