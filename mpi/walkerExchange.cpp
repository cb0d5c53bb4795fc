/*
 * Lets walkers spread over the ranks meet and be saved as if one process held them all. At a
 * meeting each rank boils its walkers down to a few doubles, gathers everyone's, and applies the
 * same rule to the same data, so all reach one answer without a further vote. For checkpoints the
 * state travels as checkpoint text, joined on rank 0 or handed out from it. All but walkersOfRank
 * are collective, so a rank without walkers must call them too.
 */
#include "mpi/walkerExchange.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "common/runError.h"
#include "search/checkpoint.h"

#include "search/exchange.h"

namespace vorlanix {

// Neighbouring ranks compute their common bound with the same formula, so the ranges leave no gap
// or overlap: 10 walkers on 4 ranks split at 0, 2, 5, 7 and 10. With more ranks than walkers some
// ranges are empty. The product is taken in 64 bits so that it cannot overflow an int.
WalkerRange walkersOfRank(int walkers, int rank, int ranks) {
    const auto share = [&](int r) {
        return static_cast<int>(std::int64_t{walkers} * r / ranks);
    };
    return {share(rank), share(rank + 1)};
}

// Each rank's lowest best (energy, hop, walker: hops and walker indices are
// exact in a double) goes to every rank; all pick the same one by the
// single-process rule, and its owner broadcasts the points.
BestMinimum RanksExchange::lowestBest(std::span<const Walker> local) {
    LocalExchange here;
    BestMinimum mine = here.lowestBest(local);
    const auto size = static_cast<std::size_t>(ranks_.size());
    const double summary[3] = {mine.energy, static_cast<double>(mine.hop),
                               static_cast<double>(mine.walker)};
    std::vector<int> sizes(size, 3);
    std::vector<double> all(3 * size);
    ranks_.allGather(summary, sizes, all);

    int owner = -1;
    BestMinimum lowest;
    for (std::size_t r = 0; r < size; ++r) {
        BestMinimum candidate;
        candidate.energy = all[3 * r];
        candidate.hop = static_cast<std::int64_t>(all[3 * r + 1]);
        candidate.walker = static_cast<int>(all[3 * r + 2]);
        // A negative walker marks a rank that has no best to offer.
        if (candidate.walker < 0) continue;
        if (owner < 0 || lowerBest(candidate, lowest)) {
            lowest = candidate;
            owner = static_cast<int>(r);
        }
    }
    // Every rank sees the same gathered data, so all return here together and none waits in the
    // broadcasts below.
    if (owner < 0) return BestMinimum{};

    // The other ranks do not know the owner's point count; their 0 is overwritten by the
    // broadcast, and they allocate by it before the coordinates arrive.
    std::uint64_t count = owner == ranks_.rank() ? mine.points.size() : 0;
    count = ranks_.broadcastFrom(owner, count);
    UnitVectors& points = lowest.points;
    if (owner == ranks_.rank()) points = std::move(mine.points);
    else points = UnitVectors(count);
    ranks_.broadcastFrom(owner, points.x);
    ranks_.broadcastFrom(owner, points.y);
    ranks_.broadcastFrom(owner, points.z);
    return lowest;
}

SearchResult totalOverRanks(const Ranks& ranks, SearchResult result) {
    std::int64_t counts[5] = {result.hops, result.accepted, result.iterations, result.evaluations,
                              result.restarts};
    ranks.sum(counts);
    result.hops = counts[0];
    result.accepted = counts[1];
    result.iterations = counts[2];
    result.evaluations = counts[3];
    result.restarts = counts[4];
    return result;
}

// Every rank's finds to every rank, then the single-process order.
std::vector<FoundMinimum> RanksExchange::foundSinceLast(std::span<const Walker> local) {
    std::vector<double> mine;
    for (const Walker& w : local)
        for (const FoundMinimum& found : w.pending) {
            mine.push_back(found.energy);
            mine.push_back(static_cast<double>(found.hop));
            mine.push_back(static_cast<double>(found.walker));
        }
    // Sizes count doubles, not finds: two finds make 6. A rank with no finds still takes part with
    // 0.
    const std::vector<int> sizes = ranks_.allSizes(static_cast<int>(mine.size()));
    std::size_t total = 0;
    for (int s : sizes) total += static_cast<std::size_t>(s);
    std::vector<double> all(total);
    ranks_.allGather(mine, sizes, all);

    std::vector<FoundMinimum> found;
    found.reserve(total / 3);
    for (std::size_t k = 0; k < total; k += 3)
        found.push_back({all[k], static_cast<std::int64_t>(all[k + 1]), static_cast<int>(all[k + 2])});
    // The gathered order follows the split of walkers over ranks; sorting puts the finds in the
    // order of foundEarlier instead.
    std::sort(found.begin(), found.end(), foundEarlier);
    return found;
}

SearchState gatherSearch(const Ranks& ranks, const SearchSettings& settings,
                         const SearchState& local) {
    const std::vector<std::string> texts = ranks.gatherText(checkpointText(settings, local));
    SearchState whole;
    if (!ranks.isRoot()) return whole;
    for (std::size_t r = 0; r < texts.size(); ++r) {
        std::istringstream in(texts[r]);
        SearchState part =
            readCheckpoint(in, settings, "rank " + std::to_string(r), CheckpointSource::ThisRun);
        // The best, the record and the next meeting are common to the ranks, so rank 0's copy
        // serves. Walkers are appended in rank order, which is index order when lower ranks hold
        // lower walkers, as walkersOfRank deals them.
        if (r == 0) {
            whole.best = std::move(part.best);
            whole.record = std::move(part.record);
            whole.nextSync = part.nextSync;
        }
        whole.restarts += part.restarts;
        for (Walker& w : part.walkers) whole.walkers.push_back(std::move(w));
    }
    return whole;
}

SearchState shareSearch(const Ranks& ranks, const SearchSettings& settings,
                        const std::string& rootText, const std::string& fileName,
                        WalkerRange mine) {
    const std::string text = ranks.broadcastText(rootText);
    std::istringstream in(text);
    // Every rank reads the same text, so all fail alike or none does.
    SearchState state = readCheckpoint(in, settings, fileName);
    std::vector<Walker> kept;
    for (Walker& w : state.walkers)
        if (w.index >= mine.first && w.index < mine.end) kept.push_back(std::move(w));
    // Moving walkers out leaves the length of state.walkers unchanged, so the second test still
    // counts all those read from the text.
    if (static_cast<int>(kept.size()) != mine.end - mine.first ||
        static_cast<int>(state.walkers.size()) != settings.walkers)
        throw RunError(fileName + ": the checkpoint does not hold every walker of the search");
    state.walkers = std::move(kept);
    // Restarts are summed over the ranks later; if each of 4 ranks kept a count of 5, the total
    // would come out as 20.
    if (!ranks.isRoot()) state.restarts = 0;
    return state;
}

}  // namespace vorlanix
