/*
 * Spreads the far-field sums of a FarFieldEngine over the ranks. shareOut hands the engine this
 * rank's number and callbacks. Through them the engine reaches exchange, which packs this rank's
 * slice of the sums behind a stop flag, gathers all slices and writes the other ranks' into the
 * same arrays. The gather is collective, so every rank must reach it with the same bounds.
 */
#include "mpi/distributedFarField.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

namespace vorlanix {

namespace {

// A rank's piece of the gather: its stop flag, then its points' potentials
// and fields, each in the tree's order.
constexpr std::size_t kFlagDoubles = 1;
constexpr std::size_t kSumsAPoint = 4;

// The spans refer to the caller's storage, so exchange can write through them despite the const
// reference.
std::span<double> sumsOf(const FarFieldSums& sums, std::size_t k) {
    return k == 0 ? sums.potential : k == 1 ? sums.x : k == 2 ? sums.y : sums.z;
}

}  // namespace

void DistributedFarField::shareOut(FarFieldEngine& engine) {
    auto sharing = std::make_shared<FarFieldSharing>();
    sharing->part = ranks_.rank();
    sharing->parts = ranks_.size();
    // The callbacks capture this, so this object must stay alive and in place as long as the
    // engine may call them.
    sharing->exchange = [this](std::span<const std::size_t> bounds, const FarFieldSums& sums) {
        exchange(bounds, sums);
    };
    sharing->gather = [this](std::span<const double> mine, std::span<const int> pieceSizes, std::span<double> all) {
        ranks_.allGather(mine, pieceSizes, all);
    };
    sharing->stopAgreed = [this] { return stopAgreed_; };
    engine.shareWork(std::move(sharing));
}

void DistributedFarField::exchange(std::span<const std::size_t> bounds, const FarFieldSums& sums) {
    const auto start = std::chrono::steady_clock::now();
    const auto size = static_cast<std::size_t>(ranks_.size());
    const auto rank = static_cast<std::size_t>(ranks_.rank());
    pieceSizes_.resize(size);
    std::size_t total = 0;
    for (std::size_t r = 0; r < size; ++r) {
        // With bounds {0, 3, 5} the pieces are 1 + 4 * 3 = 13 and 1 + 4 * 2 = 9 doubles, 22 in
        // total.
        const std::size_t doubles = kFlagDoubles + kSumsAPoint * (bounds[r + 1] - bounds[r]);
        total += doubles;
        // Tested before the cast below, so no piece size can overflow int.
        if (total > INT_MAX)
            throw std::length_error("too many points for one gather of MPI: at most " +
                                    std::to_string((INT_MAX - size * kFlagDoubles) / kSumsAPoint) + " in all");
        pieceSizes_[r] = static_cast<int>(doubles);
    }
    piece_.resize(static_cast<std::size_t>(pieceSizes_[rank]));
    gathered_.resize(total);

    const std::size_t begin = bounds[rank], count = bounds[rank + 1] - begin;
    piece_[0] = wantsStop_ && wantsStop_() ? 1 : 0;
    for (std::size_t k = 0; k < kSumsAPoint; ++k)
        std::copy_n(sumsOf(sums, k).begin() + static_cast<std::ptrdiff_t>(begin), count,
                    piece_.begin() + static_cast<std::ptrdiff_t>(kFlagDoubles + k * count));

    ranks_.allGather(piece_, pieceSizes_, gathered_);

    const double* in = gathered_.data();
    for (std::size_t r = 0; r < size; ++r) {
        // Once set, the flag stays set; each rank ORs the same gathered flags, its own included.
        stopAgreed_ = stopAgreed_ || in[0] != 0;
        const std::size_t from = bounds[r], points = bounds[r + 1] - from;
        // This rank's own slice is already in place.
        if (r != rank)
            for (std::size_t k = 0; k < kSumsAPoint; ++k)
                std::copy_n(in + kFlagDoubles + k * points, points,
                            sumsOf(sums, k).begin() + static_cast<std::ptrdiff_t>(from));
        in += kFlagDoubles + kSumsAPoint * points;
    }
    pointsReceived_ = bounds.back() - bounds.front() - count;
    exchangeSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vorlanix
