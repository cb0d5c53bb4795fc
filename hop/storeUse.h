#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "hop/hopCommandLine.h"
#include "hop/hopPlatform.h"
#include "search/latticeStarts.h"
#include "store/bestKnown.h"
#include "store/minimaStore.h"
#include "store/runMinima.h"

namespace vorlanix {

// What a run compares its result with: the published table's value and the
// store's best (--db) for its kind and N, as they stood when it began.
struct RunReference {
    std::optional<BestKnown> published, stored;

    std::optional<BestKnown> best() const { return referenceBest(published, stored); }
    // --target best: within the table's rounding of its value, or within a
    // minimum's margin of the store's best (the same minimum found again),
    // whichever is reached first.
    std::optional<double> target() const;
};

// Opens the store for writing when --db is given, so that a foreign or
// damaged file is refused before any work, and reads the reference.
// Throws RunError.
RunReference referenceOf(const HopSettings& settings);

// referenceOf on the leader alone, which holds the store; the same
// reference on every process.
RunReference sharedReference(const HopSettings& settings, HopPlatform& platform);

// The best of the store for the run's kind and N, for --start db. Throws
// RunError when the store holds none.
UnitVectors storeStart(const HopSettings& settings);

// The seeds of a search with a store, read on the leader and the same on
// every process: the store's (storeSeeds), or for a resumed search those its checkpoint
// holds (the store has moved on since).
std::vector<EarlierMinimum> sharedSeeds(const HopSettings& settings, std::size_t points,
                                        HopPlatform& platform);

// Every process's minima on the leader, the lowest `capacity` of them told
// apart as one process's search would (its finds added in the order they
// were made); `mine` elsewhere, and where it is the only part.
RunMinima gatheredMinima(RunMinima mine, std::size_t capacity, HopPlatform& platform);

// "2 from the store's 272, 1 from its 271, ..., 8 uniform": the report's
// line of where the walkers started.
std::string startsLine(const SearchSettings& search, const SeededStartCounts& counts);

// "best known: ..." and "gap: ..." lines for the report, or "" where nothing
// is known; with --target best, a "target: ..." line that says whether the
// target was reached.
std::string referenceLines(const HopSettings& settings, const RunReference& reference,
                           double energy);

// Adds the minima of a run to the store, one transaction each, their
// energies and gradients evaluated on their points by the run's engine, as
// found by `program`; the report line "store: ...".
std::string storeMinima(const HopSettings& settings, const RunMinima& minima, int threads,
                        const std::string& program, const std::string& how);

}  // namespace vorlanix
