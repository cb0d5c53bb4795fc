/*
 * Keeps a bounded list of distinct minima in ascending energy: each find is matched to the closest
 * energy within a margin and replaces it only if lower, while an unmatched find must beat the
 * highest entry once the list is full.
 */
#include "store/runMinima.h"

#include <algorithm>
#include <cmath>

namespace vorlanix {

void RunMinima::add(const FoundMinimum& found, const UnitVectors& points) {
    // Relative above magnitude 1, absolute below: a tolerance of 1e-9 gives energy -50 a margin of
    // 5e-8, but energy 0.2 one of 1e-9.
    const double margin = tolerance_ * std::max(std::abs(found.energy), 1.0);
    auto nearest = entries_.end();
    for (auto e = std::lower_bound(entries_.begin(), entries_.end(), found.energy - margin,
                                   [](const Entry& e, double energy) { return e.found.energy < energy; });
         e != entries_.end() && e->found.energy <= found.energy + margin; ++e)
        if (nearest == entries_.end() || std::abs(e->found.energy - found.energy) <
                                             std::abs(nearest->found.energy - found.energy))
            nearest = e;
    if (nearest != entries_.end()) {
        const bool lower = found.energy < nearest->found.energy ||
                           (found.energy == nearest->found.energy && foundEarlier(found, nearest->found));
        if (!lower) return;
        entries_.erase(nearest);
    } else if (entries_.size() >= capacity_) {
        if (found.energy >= entries_.back().found.energy) return;
        entries_.pop_back();
    }
    // Searched only after the removals above, which invalidate iterators.
    const auto place = std::upper_bound(
        entries_.begin(), entries_.end(), found.energy,
        [](double energy, const Entry& e) { return energy < e.found.energy; });
    entries_.insert(place, {found, points});
}

}  // namespace vorlanix
