#pragma once

#include <span>
#include <vector>

#include "mpi/ranks.h"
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

private:
    const Ranks& ranks_;
};

// Walkers [first, end) of `walkers` for this rank: as even a split as whole
// walkers allow, in rank order.
struct WalkerRange {
    int first, end;
};
WalkerRange walkersOfRank(int walkers, int rank, int ranks);

}  // namespace vorlanix
