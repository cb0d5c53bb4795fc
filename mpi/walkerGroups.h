#pragma once

#include <mpi.h>

#include <memory>
#include <span>

#include "mpi/ranks.h"
#include "mpi/walkerExchange.h"
#include "search/basinHopping.h"
#include "search/exchange.h"

namespace vorlanix {

// With more ranks than walkers, the ranks in groups, one a walker: walker g
// has ranks floor(gP/W) ... floor((g+1)P/W) - 1, so every rank works and the
// groups differ by one rank at most. The ranks of a group hold the same
// walker and make its hops together, each relaxation's evaluations spread
// over them (DistributedEvaluation, whose bits are the single-process
// engine's for any rank count), so the search is the same, bit for bit, for
// every rank count, multiples of the walkers or not.
class WalkerGroups {
public:
    // Collective over `world`; needs world.size() >= walkers.
    WalkerGroups(const Ranks& world, int walkers);
    ~WalkerGroups();
    WalkerGroups(const WalkerGroups&) = delete;
    WalkerGroups& operator=(const WalkerGroups&) = delete;

    // This rank's walker.
    WalkerRange walkers() const { return {walker_, walker_ + 1}; }
    // The group's first rank speaks for it at the meetings and in the counts.
    bool leads() const { return group_->rank() == 0; }
    const Ranks& group() const { return *group_; }

    // The search's hooks: each relaxation over the group, its stop agreed at
    // every evaluation and before each relaxation.
    void shareRelaxations(SearchControl& control, std::size_t points) const;
    // The meetings over all ranks, with the walkers of each group once.
    WalkerExchange& exchange() { return exchange_; }
    // The result with each group's counts once.
    SearchResult total(const Ranks& world, SearchResult result) const;
    // The state that this rank brings to a gathering of the whole search: its
    // walker from a group's first rank only.
    SearchState part(const SearchState& local) const;

private:
    class GroupExchange final : public WalkerExchange {
    public:
        GroupExchange(const Ranks& world, const WalkerGroups& groups)
            : ranks_(world), groups_(groups) {}
        BestMinimum lowestBest(std::span<const Walker> local) override {
            return ranks_.lowestBest(groups_.leads() ? local : std::span<const Walker>());
        }
        std::vector<FoundMinimum> foundSinceLast(std::span<const Walker> local) override {
            return ranks_.foundSinceLast(groups_.leads() ? local : std::span<const Walker>());
        }
        bool anyStopped(bool localStopped) override { return ranks_.anyStopped(localStopped); }
        bool anyProcess(bool local) override { return ranks_.anyProcess(local); }

    private:
        RanksExchange ranks_;
        const WalkerGroups& groups_;
    };

    MPI_Comm communicator_ = MPI_COMM_NULL;
    std::unique_ptr<Ranks> group_;
    int walker_ = 0;
    GroupExchange exchange_;
};

// The group of walker ranks: the walker that rank `rank` of `ranks` works
// on, for `walkers` <= `ranks`.
int walkerOfRank(int walkers, int rank, int ranks);

}  // namespace vorlanix
