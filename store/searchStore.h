#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/pairMetric.h"
#include "search/latticeStarts.h"
#include "store/bestKnown.h"
#include "store/minimaStore.h"
#include "store/runMinima.h"

namespace vorlanix {

// The store's best of the kind and N as a reference: the margin within
// which two energies are one minimum is its rounding.
std::optional<BestKnown> storedBest(MinimaStore& store, const PairMetric& metric,
                                    std::size_t points);

// Minima of earlier runs to seed a search's first walkers from: the lowest
// two of the store for the kind and N, then the best of N - 1 (grown by a
// point in its largest hole) and of N + 1 (shrunk by its point of highest
// energy), those the store holds.
std::vector<EarlierMinimum> storeSeeds(MinimaStore& store, const PairMetric& metric,
                                       std::size_t points);

// The seeds of a search with a store: storeSeeds, or for a search resumed
// from `resumeFile` (null: none) those its checkpoint holds, since the store
// has moved on since it began.
std::vector<EarlierMinimum> searchSeeds(MinimaStore& store, const PairMetric& metric, std::size_t points,
                                        const char* resumeFile);

// How a search's minima were found, for the store's source column:
// "search: 16 walkers, 3200 hops", with ", resumed" and ", from the
// store's best" where they apply.
std::string searchProvenance(int walkers, std::int64_t hops, bool resumed, bool fromStoresBest);

// What adding a run's minima did, by AddOutcome.
struct StoreCounts {
    std::size_t added = 0, improved = 0, known = 0, dropped = 0;
};

// Adds the minima of a run to the store, one transaction each, their
// energies and gradients evaluated on their points by the unit-vector
// engine; `found` is their provenance, with each one's hop and walker.
StoreCounts addRunMinima(MinimaStore& store, const PairMetric& metric, const RunMinima& minima,
                         int threads, const Provenance& found);

}  // namespace vorlanix
