#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "cartesian/farField.h"
#include "mpi/ranks.h"

namespace vorlanix {

// The far field's evaluations shared out over the ranks: every rank's
// engine, given the same points, makes the same tree and works within its
// own part of the points (whole subtrees of the first levels,
// FarFieldSharing); one gather brings every rank the other parts' proxy
// charges (8 bytes a node), another every part's potentials and fields (32
// bytes a point), and each adds the energy in index order as one process
// does. The energy and the gradient
// are the single-process bits for every rank count and every thread count:
// no sum is taken across ranks.
//
// The gather also carries each rank's stop flag, so that the ranks learn of
// an interruption at the same evaluation without a collective of its own.
class DistributedFarField {
public:
    explicit DistributedFarField(const Ranks& ranks) : ranks_(ranks) {}
    DistributedFarField(const DistributedFarField&) = delete;
    DistributedFarField& operator=(const DistributedFarField&) = delete;

    // From now on the engine's evaluations are this rank's part of ones
    // shared with the same call on every rank. This object must outlive
    // them.
    void shareOut(FarFieldEngine& engine);

    // Whether this rank wants the run to stop (a signal, a time limit): asked
    // at every evaluation, and the answer gathered with it.
    void setLocalStop(std::function<bool()> wantsStop) { wantsStop_ = std::move(wantsStop); }
    // True on every rank alike once any rank's flag was set at an
    // evaluation.
    bool stopAgreed() const { return stopAgreed_; }

    // The last evaluation's gather on this rank, with its wait for the
    // slowest rank, and the points whose sums it received.
    double lastExchangeSeconds() const { return exchangeSeconds_; }
    std::size_t lastPointsReceived() const { return pointsReceived_; }

private:
    void exchange(std::span<const std::size_t> bounds, const FarFieldSums& sums);

    const Ranks& ranks_;
    std::vector<int> pieceSizes_;
    std::vector<double> piece_, gathered_;
    std::function<bool()> wantsStop_;
    bool stopAgreed_ = false;
    double exchangeSeconds_ = 0;
    std::size_t pointsReceived_ = 0;
};

}  // namespace vorlanix
