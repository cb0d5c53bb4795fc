#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hop/hopPlatform.h"
#include "mpi/distributedEvaluation.h"
#include "mpi/distributedFarField.h"
#include "mpi/ranks.h"
#include "mpi/walkerExchange.h"
#include "mpi/walkerGroups.h"

namespace vorlanix {

// vorlanix-hop on the ranks of an MPI job: rank 0 reads, writes and prints;
// a relaxation spreads each evaluation over all ranks; basin hopping spreads
// the walkers, which meet in collectives.
// The point count from which the ranks beyond the walkers join the walkers'
// relaxations. An evaluation's gather moves 24 bytes a point against
// (N - 1) / 2 pairs a point of work: measured on one 15-core machine, its
// share of an evaluation reaches 5 % at about N = 3000 on 4 ranks
// (README, "Where the gather starts to matter"). A fixed rule, the same for
// every rank count, so that the search's bits do not depend on it.
constexpr std::size_t kGroupedRelaxationsFrom = 4000;

class RanksPlatform final : public HopPlatform {
public:
    explicit RanksPlatform(const Ranks& ranks) : ranks_(ranks), exchange_(ranks) {}

    std::string programName() const override { return "vorlanix-hop-mpi"; }
    bool leads() const override { return ranks_.isRoot(); }
    // A rank's share of its machine; rank 0 says so on standard error when
    // mpirun's binding leaves it fewer cores than that.
    int defaultThreads() const override;

    UnitVectors shareStart(const std::function<UnitVectors()>& make) override;
    std::string shareFromLeader(const std::function<std::string()>& make) override;
    // A rank that only helps its group with a walker's relaxations brings
    // nothing: the group's first rank brings that walker's part.
    std::vector<std::string> gatherOnLeader(const std::string& mine) override;

    // The far field's evaluations too are spread over the ranks
    // (DistributedFarField).
    void shareFarField(FarFieldEngine& engine) override;
    std::unique_ptr<Objective> relaxationObjective(PairEngine& engine,
                                                   std::size_t points) override;
    // Within a relaxation, the stop every rank agreed on at the last
    // evaluation (by the direct sum or the far field); elsewhere this rank's
    // own signal (the walkers' meetings make it common).
    bool stopRequested() const override;

    int leastOverProcesses(int value) const override { return -ranks_.maximum(-value); }
    // With more ranks than walkers, from kGroupedRelaxationsFrom points on,
    // the ranks in a group a walker (WalkerGroups); below, the spare ranks
    // wait at the meetings, where spreading a relaxation would not pay.
    void planSearch(std::size_t points, int walkers) override;
    void configureSearch(SearchControl& control, std::size_t points) const override;
    WalkerRange walkers(int walkers) const override {
        if (groups_) return groups_->walkers();
        return walkersOfRank(walkers, ranks_.rank(), ranks_.size());
    }
    // Asked as the search begins: from then on the ranks work in step.
    WalkerExchange& exchange() override {
        inStep_ = true;
        if (groups_) return groups_->exchange();
        return exchange_;
    }
    // Every rank's counts summed, and one stop for all: a rank that saw
    // neither its own clock run out nor a signal only knows that another
    // rank stopped.
    SearchResult totalResult(const SearchResult& result) override;
    void withWholeSearch(const SearchSettings& settings, const SearchState& local,
                         const std::function<void(const SearchState&)>& use) override;
    SearchState resumedSearch(const SearchSettings& settings, const std::string& fileName) override;

    void workDone() override { inStep_ = false; }

    // True from the sharing of the start to the end of the shared work: a
    // rank that fails alone meanwhile must end the whole job, as the others
    // may be waiting for it.
    bool inStep() const { return inStep_; }

private:
    // Runs work on rank 0 alone; a failure there ends every rank alike (rank
    // 0 with its own error, the others with one that names rank 0).
    void onRootForEveryRank(const std::function<void()>& work);

    const Ranks& ranks_;
    RanksExchange exchange_;
    DistributedEvaluation* evaluation_ = nullptr;  // owned by the relaxation's caller
    std::unique_ptr<DistributedFarField> farField_;
    std::unique_ptr<WalkerGroups> groups_;
    bool inStep_ = false;
    mutable bool bindingNoted_ = false;
};

}  // namespace vorlanix
