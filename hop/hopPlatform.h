#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cartesian/farField.h"
#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "cartesian/unitVectors.h"
#include "search/basinHopping.h"
#include "search/exchange.h"

namespace vorlanix {

// What a run of vorlanix-hop does differently when it is one of several
// processes that share the work, the ranks of an MPI job (vorlanix-hop-mpi).
// Every process runs the same run; this decides who reads, writes and
// prints, and how the work and the stops are shared. The defaults are one
// process alone.
class HopPlatform {
public:
    virtual ~HopPlatform() = default;

    // The command's name, in its help, version and error lines.
    virtual std::string programName() const { return "vorlanix-hop"; }
    // This process reads the start, writes the files and prints the report
    // and the status line; the others only compute.
    virtual bool leads() const { return true; }
    // The engine's threads when --threads is not given (0: every core).
    virtual int defaultThreads() const { return 0; }

    // The start on every process: made by `make` on the leader alone, and
    // its points, or its error as the same RunError, everywhere.
    virtual UnitVectors shareStart(const std::function<UnitVectors()>& make) { return make(); }
    // The same for bytes: what the leader alone reads (a store, which the
    // other processes may not reach), for every process.
    virtual std::string shareFromLeader(const std::function<std::string()>& make) { return make(); }
    // Every process's part of the search's results, in process order, on the
    // leader (nothing elsewhere); the same call on every process.
    virtual std::vector<std::string> gatherOnLeader(const std::string& mine) { return {mine}; }

    // Makes a relaxation's far-field engine share its evaluations with the
    // other processes' (the same call on every process).
    virtual void shareFarField(FarFieldEngine& /*engine*/) {}
    // What a relaxation of `points` points minimises.
    virtual std::unique_ptr<Objective> relaxationObjective(PairEngine& engine,
                                                           std::size_t /*points*/) {
        return std::make_unique<EngineObjective<PairEngine>>(engine);
    }
    // Whether a relaxation is to stop after this iteration (SIGINT,
    // SIGTERM, the time limit). All processes give the same answer at every
    // iteration.
    virtual bool stopRequested() const;
    // A relaxation's time limit (--hops 0 --time), from now on.
    void limitTime(double seconds) {
        deadline_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    }
    // Whether this process's clock has passed that limit.
    bool pastDeadline() const {
        return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
    }

    // Called when the processes will not meet again: what follows (the
    // files, the report) is the leader's alone.
    virtual void workDone() {}

    // Told the search's size before its walkers are shared out, and given
    // its control to add what sharing the relaxations needs.
    virtual void planSearch(std::size_t /*points*/, int /*walkers*/) {}
    virtual void configureSearch(SearchControl& /*control*/, std::size_t /*points*/) const {}

    // The least of every process's value, on every process.
    virtual int leastOverProcesses(int value) const { return value; }

    // Basin hopping: the walkers this process runs of `walkers`, and their
    // meetings.
    virtual WalkerRange walkers(int walkers) const { return {0, walkers}; }
    virtual WalkerExchange& exchange() { return localExchange_; }
    // The result with every process's counts.
    virtual SearchResult totalResult(const SearchResult& result) { return result; }
    // Calls `use` on the leader with the whole search (every process's
    // walkers), for the checkpoint file. Every process calls it alike, and
    // an error that `use` throws on the leader is thrown on every process.
    virtual void withWholeSearch(const SearchSettings& /*settings*/, const SearchState& local,
                                 const std::function<void(const SearchState&)>& use) {
        use(local);
    }
    // The search of a checkpoint file, with this process's walkers; the
    // leader reads the file. Throws RunError as readCheckpointFile does.
    virtual SearchState resumedSearch(const SearchSettings& settings, const std::string& fileName);

private:
    LocalExchange localExchange_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace vorlanix
