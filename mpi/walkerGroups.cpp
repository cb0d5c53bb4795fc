/*
 * Splits the world's ranks into one group per walker, so that the ranks of a group run the same
 * walker and share the evaluations of its relaxations. The constructor picks the walker and builds
 * the group's communicator. shareRelaxations then installs the hooks a search calls, while total
 * and part let only the leading rank contribute, so a walker shared by several ranks enters sums
 * and gatherings once.
 */
#include "mpi/walkerGroups.h"

#include "mpi/distributedEvaluation.h"

namespace vorlanix {

// With 3 walkers on 8 ranks the groups start at ranks 0, 2 and 5, so rank 4 passes 2 but not 5 and
// gets walker 1.
int walkerOfRank(int walkers, int rank, int ranks) {
    int walker = 0;
    // The last g whose first rank, floor(g P / W), is at most `rank`.
    while (walker + 1 < walkers &&
           static_cast<long long>(walker + 1) * ranks / walkers <= rank)
        ++walker;
    return walker;
}

WalkerGroups::WalkerGroups(const Ranks& world, int walkers)
    : walker_(walkerOfRank(walkers, world.rank(), world.size())), exchange_(world, *this) {
    MPI_Comm worldCommunicator = world.communicator();
    // The world rank as key keeps the world's order inside a group, so its leader is its lowest
    // world rank.
    MPI_Comm_split(worldCommunicator, walker_, world.rank(), &communicator_);
    group_ = std::make_unique<Ranks>(communicator_);
}

WalkerGroups::~WalkerGroups() {
    // The Ranks object is built on communicator_, so it goes before the communicator is freed.
    group_.reset();
    if (communicator_ != MPI_COMM_NULL) MPI_Comm_free(&communicator_);
}

void WalkerGroups::shareRelaxations(SearchControl& control, std::size_t points) const {
    const Ranks& group = *group_;
    // Both hooks hold a reference to the group, so this object must outlive their use.
    control.sharedObjective = [&group, points](PairEngine& engine,
                                               const std::function<bool()>& stop) {
        auto evaluation = std::make_unique<DistributedEvaluation>(engine, group, points);
        evaluation->setLocalStop(stop);
        return std::unique_ptr<Objective>(std::move(evaluation));
    };
    control.agreeToStop = [&group](bool mine) { return group.anyRank(mine); };
}

SearchResult WalkerGroups::total(const Ranks& world, SearchResult result) const {
    if (!leads()) result.hops = result.accepted = result.iterations = result.evaluations = result.restarts = 0;
    return totalOverRanks(world, result);
}

SearchState WalkerGroups::part(const SearchState& local) const {
    if (leads()) return local;
    SearchState part;
    part.best = local.best;
    part.record = local.record;
    part.nextSync = local.nextSync;
    return part;
}

}  // namespace vorlanix
