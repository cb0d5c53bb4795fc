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
// the engine's tiles (their energies and gradient sums). A part's gradient
// adds up its terms in the engine's fixed order, which is tile order, so
// the ranks holding them hold consecutive runs of it, in rank order: each
// adds its run to the sum so far and passes it to the next (one message of
// the part's rows), and the last turns it into the part's gradient. One
// gather then gives every rank every part's gradient and every tile's
// energy. The energy and the gradient are the same bits as the
// single-process engine's, for every rank count and every thread count,
// and what travels is the finished gradient (3 doubles a point) and the
// running sums of a few parts, not every tile's buffers.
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
    // Doubles this rank receives from the others per evaluation: running
    // sums and the gather.
    std::size_t receivedDoubles() const;

    // Where the last evaluation's wall time went on this rank: the tiles,
    // and the rest (the sums passed along with their waits for the ranks
    // before, the gather with its wait for the slowest rank, packing and
    // unpacking).
    struct Timing {
        double computeSeconds = 0, exchangeSeconds = 0;
    };
    const Timing& lastTiming() const { return timing_; }

private:
    struct Share {
        std::size_t firstTile, endTile;
        std::size_t firstPart, endPart;  // the parts whose gradient it finishes
    };
    // This rank's run of a part's terms, [firstTerm, endTerm), added to the
    // sum received from rank `from` and passed to rank `to` (kNone: it
    // starts the sum, or finishes it).
    struct Leg {
        PairEngine::PartPiece piece;
        int from, to;
        std::vector<double> message;  // the part's rows, x then y then z
    };
    static constexpr int kNone = -1;

    void shareTiles();
    void planLegs();
    void sumParts(const UnitVectors& points, UnitVectors& gradient);
    void passOn(Leg& leg, const UnitVectors& gradient);
    double gatherParts(UnitVectors& gradient);

    PairEngine& engine_;
    const Ranks& ranks_;
    PairEngine::TileSums sums_;
    std::vector<Share> shares_;  // by rank
    std::vector<Leg> legs_;      // this rank's, by part
    std::vector<MPI_Request> receives_, sends_;
    std::vector<std::size_t> receivingLegs_;  // by receive
    std::vector<PairEngine::PartPiece> startingPieces_;  // of the legs that start a sum
    std::vector<int> pieceSizes_;              // doubles per rank in the gather
    std::vector<double> piece_, gathered_;
    Timing timing_;
    std::function<bool()> wantsStop_;
    bool stopAgreed_ = false;
};

}  // namespace vorlanix
