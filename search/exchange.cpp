/*
 * Gathers results from the walkers of one process by plain scans that leave the walkers unchanged,
 * pending finds included.
 */
#include "search/exchange.h"

#include <algorithm>

namespace vorlanix {

BestMinimum LocalExchange::lowestBest(std::span<const Walker> local) {
    // Stays null until a started walker is seen; if none is, the result is a default BestMinimum.
    const Walker* lowest = nullptr;
    for (const Walker& w : local)
        if (w.started && (lowest == nullptr || lowerBest(w.best, lowest->best))) lowest = &w;
    return lowest == nullptr ? BestMinimum{} : lowest->best;
}

std::vector<FoundMinimum> LocalExchange::foundSinceLast(std::span<const Walker> local) {
    std::vector<FoundMinimum> found;
    for (const Walker& w : local) found.insert(found.end(), w.pending.begin(), w.pending.end());
    std::sort(found.begin(), found.end(), foundEarlier);
    return found;
}

}  // namespace vorlanix
