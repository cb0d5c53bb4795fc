#include "mpi/distributedEvaluation.h"

#include <chrono>
#include <climits>
#include <span>
#include <stdexcept>
#include <string>

namespace vorlanix {

namespace {

// The gathered piece of a rank: its stop flag, its blocks' energy partials,
// then its gradient rows, x y z a row.
constexpr std::size_t kFlagDoubles = 1;

using Clock = std::chrono::steady_clock;

}  // namespace

DistributedEvaluation::DistributedEvaluation(PairEngine& engine, const Ranks& ranks,
                                             std::size_t pointCount)
    : engine_(engine), ranks_(ranks), pointCount_(pointCount) {
    const std::size_t blocks = PairEngine::blockCount(pointCount_);
    const auto size = static_cast<std::size_t>(ranks_.size());
    // Every row costs the same (it meets every other point), so each rank
    // takes the whole blocks whose middle row falls in its 1/size of the rows.
    const auto owner = [&](std::size_t block) {
        const PairEngine::Rows rows = PairEngine::rowsOfBlock(block, pointCount_);
        return (rows.begin + rows.end) * size / (2 * pointCount_);
    };
    shares_.resize(size);
    std::size_t block = 0;
    for (std::size_t r = 0; r < size; ++r) {
        Share& share = shares_[r];
        share.firstBlock = block;
        while (block < blocks && owner(block) == r) ++block;
        share.endBlock = block;
        share.firstRow = share.endBlock > share.firstBlock
                             ? PairEngine::rowsOfBlock(share.firstBlock, pointCount_).begin
                             : 0;
        share.endRow = share.endBlock > share.firstBlock
                           ? PairEngine::rowsOfBlock(share.endBlock - 1, pointCount_).end
                           : 0;
    }
    const Share& mine = shares_[static_cast<std::size_t>(ranks_.rank())];
    firstBlock_ = mine.firstBlock;
    endBlock_ = mine.endBlock;

    pieceSizes_.resize(size);
    std::size_t total = 0;
    for (std::size_t r = 0; r < size; ++r) {
        const Share& share = shares_[r];
        const std::size_t doubles = kFlagDoubles + (share.endBlock - share.firstBlock) +
                                    3 * (share.endRow - share.firstRow);
        total += doubles;
        if (total > INT_MAX)
            throw std::length_error("too many points for one gather of MPI: at most " +
                                    std::to_string(INT_MAX / 3) + " in all");
        pieceSizes_[r] = static_cast<int>(doubles);
    }
    piece_.resize(static_cast<std::size_t>(pieceSizes_[static_cast<std::size_t>(ranks_.rank())]));
    gathered_.resize(total);
    blockEnergies_.resize(blocks);
    ownGradient_ = UnitVectors(pointCount_);
}

double DistributedEvaluation::energyAndGradient(const UnitVectors& points,
                                                UnitVectors& gradient) {
    const Share& mine = shares_[static_cast<std::size_t>(ranks_.rank())];
    std::span<double> myEnergies(blockEnergies_.data() + mine.firstBlock,
                                 mine.endBlock - mine.firstBlock);
    const auto start = Clock::now();
    engine_.evaluateBlocks(points, mine.firstBlock, mine.endBlock, myEnergies, ownGradient_);
    const auto computed = Clock::now();

    // Pack: flag, partials, rows.
    std::size_t k = 0;
    piece_[k++] = wantsStop_ && wantsStop_() ? 1 : 0;
    for (double e : myEnergies) piece_[k++] = e;
    for (std::size_t i = mine.firstRow; i < mine.endRow; ++i) {
        piece_[k++] = ownGradient_.x[i];
        piece_[k++] = ownGradient_.y[i];
        piece_[k++] = ownGradient_.z[i];
    }

    ranks_.allGather(piece_, pieceSizes_, gathered_);

    // Unpack every rank's piece, in rank order.
    if (gradient.size() != pointCount_) gradient = UnitVectors(pointCount_);
    k = 0;
    for (const Share& share : shares_) {
        stopAgreed_ = stopAgreed_ || gathered_[k] != 0;
        k += kFlagDoubles;
        for (std::size_t b = share.firstBlock; b < share.endBlock; ++b)
            blockEnergies_[b] = gathered_[k++];
        for (std::size_t i = share.firstRow; i < share.endRow; ++i) {
            gradient.x[i] = gathered_[k++];
            gradient.y[i] = gathered_[k++];
            gradient.z[i] = gathered_[k++];
        }
    }
    const double energy = PairEngine::combineBlockEnergies(blockEnergies_);
    timing_.computeSeconds = std::chrono::duration<double>(computed - start).count();
    timing_.exchangeSeconds = std::chrono::duration<double>(Clock::now() - computed).count();
    return energy;
}

}  // namespace vorlanix
