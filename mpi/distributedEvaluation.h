#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "mpi/ranks.h"

namespace vorlanix {

// One energy-and-gradient evaluation of the pair engine, spread over the
// ranks. Every rank holds the same points; rank r computes a fixed range of
// the engine's tiles (their energies and gradient sums), and one gather
// gives every rank the sums of all tiles. Every rank then combines them in
// the engine's own fixed order, so the energy and the gradient are the same
// bits as the single-process engine's, for every rank count and every
// thread count.
//
// The gather also carries each rank's stop flag, so that the ranks learn of
// an interruption at the same evaluation without a collective of its own.
class DistributedEvaluation final : public Objective {
public:
    DistributedEvaluation(PairEngine& engine, const Ranks& ranks, std::size_t pointCount);

    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient) override;
    // Once the stop is agreed the relaxation ends at that evaluation: every
    // rank learnt of it at the same one.
    bool stopNow() const override { return stopAgreed_; }

    // Whether this rank wants the run to stop (a signal, a time limit): asked
    // at every evaluation, and the answer gathered with it.
    void setLocalStop(std::function<bool()> wantsStop) { wantsStop_ = std::move(wantsStop); }
    // True on every rank alike once any rank's flag was set at an
    // evaluation.
    bool stopAgreed() const { return stopAgreed_; }

    // This rank's tiles, [firstTile, endTile).
    std::size_t firstTile() const { return shares_[static_cast<std::size_t>(ranks_.rank())].firstTile; }
    std::size_t endTile() const { return shares_[static_cast<std::size_t>(ranks_.rank())].endTile; }
    // Doubles gathered from all ranks per evaluation.
    std::size_t gatheredDoubles() const { return gathered_.size(); }

    // Where the last evaluation's wall time went on this rank: the tiles,
    // and the rest (packing, the gather with its wait for the slowest rank,
    // unpacking, combining).
    struct Timing {
        double computeSeconds = 0, exchangeSeconds = 0;
    };
    const Timing& lastTiming() const { return timing_; }

private:
    struct Share {
        std::size_t firstTile, endTile;
    };

    PairEngine& engine_;
    const Ranks& ranks_;
    std::size_t pointCount_;
    std::vector<Share> shares_;  // by rank
    std::vector<int> pieceSizes_;  // doubles per rank in the gather
    std::vector<double> piece_, gathered_;
    PairEngine::TileSums sums_;
    Timing timing_;
    std::function<bool()> wantsStop_;
    bool stopAgreed_ = false;
};

}  // namespace vorlanix
