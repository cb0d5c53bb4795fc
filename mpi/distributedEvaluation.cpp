#include "mpi/distributedEvaluation.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <span>
#include <stdexcept>
#include <string>

namespace vorlanix {

namespace {

// The gathered piece of a rank: its stop flag, its tiles' energies, then
// their gradient sums as the engine lays them out.
constexpr std::size_t kFlagDoubles = 1;

using Clock = std::chrono::steady_clock;

}  // namespace

DistributedEvaluation::DistributedEvaluation(PairEngine& engine, const Ranks& ranks,
                                             std::size_t pointCount)
    : engine_(engine), ranks_(ranks), pointCount_(pointCount),
      sums_(PairEngine::Tiling(pointCount)) {
    const PairEngine::Tiling& tiling = sums_.tiling();
    const std::size_t tiles = tiling.tiles();
    const auto size = static_cast<std::size_t>(ranks_.size());
    // Each rank takes the tiles whose middle pair falls in its 1/size of all
    // pairs, in tile order.
    double allPairs = 0;
    for (std::size_t t = 0; t < tiles; ++t) allPairs += tiling.pairsOf(t);
    std::vector<std::size_t> owner(tiles, 0);
    double before = 0;
    for (std::size_t t = 0; t < tiles; ++t) {
        const double middle = before + tiling.pairsOf(t) / 2;
        if (allPairs > 0)
            owner[t] = std::min(size - 1, static_cast<std::size_t>(middle * static_cast<double>(size) / allPairs));
        before += tiling.pairsOf(t);
    }
    shares_.resize(size);
    for (std::size_t r = 0; r < size; ++r) {
        shares_[r].firstTile = static_cast<std::size_t>(
            std::lower_bound(owner.begin(), owner.end(), r) - owner.begin());
        shares_[r].endTile = static_cast<std::size_t>(
            std::upper_bound(owner.begin(), owner.end(), r) - owner.begin());
    }

    pieceSizes_.resize(size);
    std::size_t total = 0;
    for (std::size_t r = 0; r < size; ++r) {
        const Share& share = shares_[r];
        const std::size_t doubles = kFlagDoubles + (share.endTile - share.firstTile) +
                                    tiling.offsetOf(share.endTile) -
                                    tiling.offsetOf(share.firstTile);
        total += doubles;
        if (total > INT_MAX)
            throw std::length_error("too many points for one gather of MPI: at most " +
                                    std::to_string(INT_MAX / 3 / (PairEngine::kMostParts + 1)) +
                                    " in all");
        pieceSizes_[r] = static_cast<int>(doubles);
    }
    piece_.resize(static_cast<std::size_t>(pieceSizes_[static_cast<std::size_t>(ranks_.rank())]));
    gathered_.resize(total);
}

double DistributedEvaluation::energyAndGradient(const UnitVectors& points,
                                                UnitVectors& gradient) {
    const PairEngine::Tiling& tiling = sums_.tiling();
    const Share& mine = shares_[static_cast<std::size_t>(ranks_.rank())];
    const auto start = Clock::now();
    engine_.evaluateTiles(points, mine.firstTile, mine.endTile, sums_);
    const auto computed = Clock::now();

    // Pack: flag, energies, gradient sums.
    std::size_t k = 0;
    piece_[k++] = wantsStop_ && wantsStop_() ? 1 : 0;
    for (std::size_t t = mine.firstTile; t < mine.endTile; ++t) piece_[k++] = sums_.energies()[t];
    const auto mySums = sums_.gradientSums().subspan(
        tiling.offsetOf(mine.firstTile), tiling.offsetOf(mine.endTile) - tiling.offsetOf(mine.firstTile));
    std::copy(mySums.begin(), mySums.end(), piece_.begin() + static_cast<std::ptrdiff_t>(k));

    ranks_.allGather(piece_, pieceSizes_, gathered_);

    // Unpack every rank's piece, in rank order.
    k = 0;
    for (const Share& share : shares_) {
        stopAgreed_ = stopAgreed_ || gathered_[k] != 0;
        k += kFlagDoubles;
        for (std::size_t t = share.firstTile; t < share.endTile; ++t)
            sums_.energies()[t] = gathered_[k++];
        const std::size_t first = tiling.offsetOf(share.firstTile),
                          doubles = tiling.offsetOf(share.endTile) - first;
        std::copy_n(gathered_.begin() + static_cast<std::ptrdiff_t>(k), doubles,
                    sums_.gradientSums().begin() + static_cast<std::ptrdiff_t>(first));
        k += doubles;
    }
    const double energy = engine_.combineTiles(points, sums_, gradient);
    timing_.computeSeconds = std::chrono::duration<double>(computed - start).count();
    timing_.exchangeSeconds = std::chrono::duration<double>(Clock::now() - computed).count();
    return energy;
}

}  // namespace vorlanix
