#include "mpi/ranksPlatform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <exception>
#include <fstream>
#include <sstream>

#include "common/runError.h"
#include "common/signals.h"
#include "search/checkpoint.h"

namespace vorlanix {

namespace {

bool signalled() { return InterruptionHandlers::signalReceived() != 0; }

// The other ranks' error when rank 0 could not make the start, read or
// write a file; rank 0 prints its own, the others' are not shown.
RunError rootFailed() { return RunError("rank 0 failed on its input or output"); }

}  // namespace

int RanksPlatform::defaultThreads() const {
    const int threads = ranks_.defaultThreads();
    const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int share = std::max(1, machine / ranks_.ranksOnThisMachine());
    if (ranks_.isRoot() && threads < share && !bindingNoted_) {
        bindingNoted_ = true;
        std::fprintf(stderr,
                     "vorlanix-hop-mpi: note: rank 0 is bound to %d of this machine's %d "
                     "cores, which limits it to %d thread%s instead of its share of %d; "
                     "mpirun --bind-to none (or --threads) changes that\n",
                     Ranks::coresAvailable(), machine, threads, threads == 1 ? "" : "s", share);
    }
    return threads;
}

void RanksPlatform::planSearch(std::size_t points, int walkers) {
    if (ranks_.size() > walkers && points >= kGroupedRelaxationsFrom)
        groups_ = std::make_unique<WalkerGroups>(ranks_, walkers);
}

void RanksPlatform::configureSearch(SearchControl& control, std::size_t points) const {
    if (groups_) groups_->shareRelaxations(control, points);
}

SearchResult RanksPlatform::totalResult(const SearchResult& result) {
    SearchResult total = groups_ ? groups_->total(ranks_, result) : totalOverRanks(ranks_, result);
    // The stops ordered by what the report should say when ranks differ: a
    // signal anywhere, then a target, then a clock; -1 for a rank that
    // stopped only because another did (its own reason then reads
    // Interrupted, the search's default).
    const bool ownInterruption = signalled();
    int mine = static_cast<int>(result.stop);
    if (result.stop == SearchStop::Interrupted && !ownInterruption) mine = -1;
    const int agreed = ranks_.maximum(mine);
    if (agreed >= 0) total.stop = static_cast<SearchStop>(agreed);
    return total;
}

UnitVectors RanksPlatform::shareStart(const std::function<UnitVectors()>& make) {
    UnitVectors points;
    std::exception_ptr failure;
    if (ranks_.isRoot()) {
        try {
            points = make();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The point count, or all ones for a failure on rank 0.
    const std::uint64_t count = ranks_.broadcast(failure ? UINT64_MAX : points.size());
    if (count == UINT64_MAX) {
        inStep_ = false;
        if (failure) std::rethrow_exception(failure);
        throw rootFailed();
    }
    if (!ranks_.isRoot()) points = UnitVectors(count);
    ranks_.broadcast(std::span<double>(points.x));
    ranks_.broadcast(std::span<double>(points.y));
    ranks_.broadcast(std::span<double>(points.z));
    inStep_ = true;
    return points;
}

std::string RanksPlatform::shareFromLeader(const std::function<std::string()>& make) {
    std::string bytes;
    onRootForEveryRank([&] { bytes = make(); });
    bytes = ranks_.broadcastText(bytes);
    inStep_ = true;
    return bytes;
}

std::vector<std::string> RanksPlatform::gatherOnLeader(const std::string& mine) {
    return ranks_.gatherText(groups_ && !groups_->leads() ? std::string() : mine);
}

std::unique_ptr<Objective> RanksPlatform::relaxationObjective(PairEngine& engine,
                                                              std::size_t points) {
    auto evaluation = std::make_unique<DistributedEvaluation>(engine, ranks_, points);
    evaluation->setLocalStop([this] { return signalled() || pastDeadline(); });
    evaluation_ = evaluation.get();
    return evaluation;
}

void RanksPlatform::shareFarField(FarFieldEngine& engine) {
    farField_ = std::make_unique<DistributedFarField>(ranks_);
    farField_->setLocalStop([this] { return signalled() || pastDeadline(); });
    farField_->shareOut(engine);
}

bool RanksPlatform::stopRequested() const {
    if (evaluation_ == nullptr && farField_ == nullptr) return signalled();
    return (evaluation_ != nullptr && evaluation_->stopAgreed()) || (farField_ != nullptr && farField_->stopAgreed());
}

void RanksPlatform::withWholeSearch(const SearchSettings& settings, const SearchState& local,
                                    const std::function<void(const SearchState&)>& use) {
    const SearchState whole = gatherSearch(ranks_, settings, groups_ ? groups_->part(local) : local);
    // A checkpoint that cannot be written ends every rank alike.
    onRootForEveryRank([&] { use(whole); });
}

void RanksPlatform::onRootForEveryRank(const std::function<void()>& work) {
    std::exception_ptr failure;
    if (ranks_.isRoot()) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!ranks_.anyRank(static_cast<bool>(failure))) return;
    inStep_ = false;
    if (failure) std::rethrow_exception(failure);
    throw rootFailed();
}

SearchState RanksPlatform::resumedSearch(const SearchSettings& settings,
                                         const std::string& fileName) {
    // Rank 0 reads the file; an error there is every rank's error.
    std::string text;
    onRootForEveryRank([&] {
        // The single-process reader checks the file first, so that its
        // errors read the same.
        readCheckpointFile(fileName.c_str(), settings);
        std::ifstream in(fileName, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        text = contents.str();
    });
    SearchState state = shareSearch(ranks_, settings, text, fileName,
                                     walkers(settings.walkers));
    inStep_ = true;
    return state;
}

}  // namespace vorlanix
