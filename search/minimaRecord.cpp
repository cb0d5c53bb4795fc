/*
 * Keeps a sorted, bounded list of distinct minima. Each find either merges into the nearest
 * recorded energy within the margin or is inserted at its place. The binary searches rely on
 * ascending energy, which every change must preserve.
 */
#include "search/minimaRecord.h"

#include <algorithm>
#include <cmath>

namespace vorlanix {

MinimaRecord::MinimaRecord(double relativeTolerance, std::size_t capacity)
    : tolerance_(relativeTolerance), capacity_(capacity) {}

void MinimaRecord::add(const FoundMinimum& found) {
    // With a tolerance of 1e-11, an energy of 50000 gives a margin of 5e-7, and one of 0.2 gives
    // 1e-11.
    const double margin = tolerance_ * std::max(std::abs(found.energy), 1.0);
    auto first = std::lower_bound(
        minima_.begin(), minima_.end(), found.energy - margin,
        [](const RecordedMinimum& m, double energy) { return m.energy < energy; });
    // The nearest of the recorded energies within the margin, if any.
    auto nearest = minima_.end();
    for (auto m = first; m != minima_.end() && m->energy <= found.energy + margin; ++m)
        if (nearest == minima_.end() ||
            std::abs(m->energy - found.energy) < std::abs(nearest->energy - found.energy))
            nearest = m;
    if (nearest != minima_.end()) {
        ++nearest->hits;
        // Lowering it keeps the order: a find nearer to the minimum below
        // would have been that minimum's.
        nearest->energy = std::min(nearest->energy, found.energy);
        if (foundEarlier(found, {nearest->energy, nearest->firstHop, nearest->firstWalker})) {
            nearest->firstHop = found.hop;
            nearest->firstWalker = found.walker;
        }
        return;
    }
    // Merging comes first, so a full record still counts hits. A new find must be strictly below
    // the highest entry to displace it.
    if (minima_.size() >= capacity_) {
        if (found.energy >= minima_.back().energy) return;
        minima_.pop_back();
        // Searched again because pop_back invalidates `first` if it pointed at the removed entry
        // or the end.
        first = std::lower_bound(
            minima_.begin(), minima_.end(), found.energy - margin,
            [](const RecordedMinimum& m, double energy) { return m.energy < energy; });
    }
    auto place = std::upper_bound(
        first, minima_.end(), found.energy,
        [](double energy, const RecordedMinimum& m) { return energy < m.energy; });
    minima_.insert(place, {found.energy, found.hop, found.walker, 1});
}

}  // namespace vorlanix
