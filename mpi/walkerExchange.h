#pragma once

#include <span>
#include <string>
#include <vector>

#include "mpi/ranks.h"
#include "search/basinHopping.h"
#include "search/exchange.h"
#include "search/walker.h"

namespace vorlanix {

// The walkers' meetings as collectives over the ranks: each rank brings its
// own walkers and every rank leaves with the same lowest best and the same
// finds, in the same order as one process holding every walker.
class RanksExchange final : public WalkerExchange {
public:
    explicit RanksExchange(const Ranks& ranks) : ranks_(ranks) {}

    BestMinimum lowestBest(std::span<const Walker> local) override;
    std::vector<FoundMinimum> foundSinceLast(std::span<const Walker> local) override;
    bool anyStopped(bool localStopped) override { return ranks_.anyRank(localStopped); }
    bool anyProcess(bool local) override { return ranks_.anyRank(local); }

private:
    const Ranks& ranks_;
};

// Walkers [first, end) of `walkers` for this rank: as even a split as whole
// walkers allow, in rank order.
WalkerRange walkersOfRank(int walkers, int rank, int ranks);

// The result of a search whose walkers the ranks share: every rank's own
// counts (hops, acceptances, relaxation iterations and evaluations,
// restarts) summed, the rest as it is, the same on every rank.
SearchResult totalOverRanks(const Ranks& ranks, SearchResult result);

// The whole search on rank 0, for its checkpoint file: every rank's walkers
// in index order, the restarts summed, best and record as every rank has
// them. The other ranks get an empty state. Collective.
SearchState gatherSearch(const Ranks& ranks, const SearchSettings& settings,
                         const SearchState& local);

// The other way, for a resume: rank 0's checkpoint text (read from its
// file) to every rank, each keeping the walkers of `mine`; the restarts stay
// on rank 0. Throws RunError on every rank alike for a checkpoint that does
// not fit the settings. Collective.
SearchState shareSearch(const Ranks& ranks, const SearchSettings& settings,
                        const std::string& rootText, const std::string& fileName,
                        WalkerRange mine);

}  // namespace vorlanix
