#pragma once

#include <memory>
#include <string>

#include "hop/hopPlatform.h"
#include "mpi/distributedEvaluation.h"
#include "mpi/ranks.h"
#include "mpi/walkerExchange.h"

namespace vorlanix {

// vorlanix-hop on the ranks of an MPI job: rank 0 reads, writes and prints;
// a relaxation spreads each evaluation over all ranks; basin hopping spreads
// the walkers, which meet in collectives.
class RanksPlatform final : public HopPlatform {
public:
    explicit RanksPlatform(const Ranks& ranks) : ranks_(ranks), exchange_(ranks) {}

    std::string programName() const override { return "vorlanix-hop-mpi"; }
    bool leads() const override { return ranks_.isRoot(); }
    // A rank's share of its machine; rank 0 says so on standard error when
    // mpirun's binding leaves it fewer cores than that.
    int defaultThreads() const override;

    UnitVectors shareStart(const std::function<UnitVectors()>& make) override;

    std::unique_ptr<Objective> relaxationObjective(PairEngine& engine,
                                                   std::size_t points) override;
    // Within a relaxation, the stop every rank agreed on at the last
    // evaluation; elsewhere this rank's own signal (the walkers' meetings
    // make it common).
    bool stopRequested() const override;

    int leastOverProcesses(int value) const override { return -ranks_.maximum(-value); }
    WalkerRange walkers(int walkers) const override {
        return walkersOfRank(walkers, ranks_.rank(), ranks_.size());
    }
    // Asked as the search begins: from then on the ranks work in step.
    WalkerExchange& exchange() override {
        inStep_ = true;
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
    const Ranks& ranks_;
    RanksExchange exchange_;
    DistributedEvaluation* evaluation_ = nullptr;  // owned by the relaxation's caller
    bool inStep_ = false;
    mutable bool bindingNoted_ = false;
};

}  // namespace vorlanix
