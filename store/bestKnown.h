#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cartesian/pairMetric.h"

namespace vorlanix {

// Where a best-known energy comes from.
enum class ReferenceSource {
    Published,  // the published table of Thomson minima (9 decimals)
    Refined,    // a published value corrected by a refined minimum
    Store,      // the lowest minimum of a store
};
std::string_view sourceName(ReferenceSource source);

struct BestKnown {
    double energy = 0;
    ReferenceSource source = ReferenceSource::Published;
    // How close an energy must come to count as this one: the table's
    // rounding (5e-10 for 9 decimals), or for a store the margin within which
    // two energies are one minimum.
    double rounding = 0;
};

// The best-known Thomson (C) energies for N = 2..200 shipped with the
// program (data/best-known-thomson.tsv, installed under share/vorlanix), with
// their sources as the file's header cites them. None for other kinds and N.
std::optional<BestKnown> publishedBest(const PairMetric& metric, std::size_t points);

// The table's text, as shipped.
std::string_view bestKnownTable();

// The reference of a report: the published value, unless a store holds a
// minimum below it by more than the table's rounding; the store's best where
// the table has none.
std::optional<BestKnown> referenceBest(const std::optional<BestKnown>& published,
                                       const std::optional<BestKnown>& stored);

struct EnergyGap {
    double absolute = 0;  // energy - best known
    double relative = 0;  // absolute / |best known|
};
EnergyGap gapTo(const BestKnown& best, double energy);

// "best known: <energy> (published|refined|store)" and "gap: <absolute>
// (<relative> relative)", the two report lines, each ending in a newline.
std::string referenceReport(const BestKnown& best, double energy);

// The energy at which a search for the best known may stop: within its
// rounding above it, and for a table's value within the margin that tells
// two minima apart (the same minimum, relaxed here).
double targetOf(const BestKnown& best);

}  // namespace vorlanix
