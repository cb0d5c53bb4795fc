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
// the gradient of the parts it finishes, x then y then z.
constexpr std::size_t kFlagDoubles = 1;

using Clock = std::chrono::steady_clock;

// Rows [rows.begin, rows.end) of a gradient, to or from x, y, z one after
// the other.
void copyRowsOut(const UnitVectors& gradient, PairEngine::Rows rows, double* out) {
    const std::size_t count = rows.end - rows.begin;
    for (const AlignedDoubles* axis : {&gradient.x, &gradient.y, &gradient.z}) {
        std::copy_n(axis->begin() + static_cast<std::ptrdiff_t>(rows.begin), count, out);
        out += count;
    }
}

void copyRowsIn(const double* in, PairEngine::Rows rows, UnitVectors& gradient) {
    const std::size_t count = rows.end - rows.begin;
    for (AlignedDoubles* axis : {&gradient.x, &gradient.y, &gradient.z}) {
        std::copy_n(in, count, axis->begin() + static_cast<std::ptrdiff_t>(rows.begin));
        in += count;
    }
}

}  // namespace

DistributedEvaluation::DistributedEvaluation(PairEngine& engine, const Ranks& ranks,
                                             std::size_t pointCount)
    : engine_(engine), ranks_(ranks), sums_(PairEngine::Tiling(pointCount)) {
    shareTiles();
    planLegs();

    const PairEngine::Tiling& tiling = sums_.tiling();
    const auto size = static_cast<std::size_t>(ranks_.size());
    pieceSizes_.resize(size);
    std::size_t total = 0;
    for (std::size_t r = 0; r < size; ++r) {
        const Share& share = shares_[r];
        std::size_t rows = 0;
        for (std::size_t part = share.firstPart; part < share.endPart; ++part)
            rows += tiling.rowsOfPart(part).end - tiling.rowsOfPart(part).begin;
        const std::size_t doubles = kFlagDoubles + (share.endTile - share.firstTile) + 3 * rows;
        total += doubles;
        if (total > INT_MAX)
            throw std::length_error(
                "too many points for one gather of MPI: at most " +
                std::to_string((INT_MAX - size * kFlagDoubles - tiling.tiles()) / 3) + " in all");
        pieceSizes_[r] = static_cast<int>(doubles);
    }
    piece_.resize(static_cast<std::size_t>(pieceSizes_[static_cast<std::size_t>(ranks_.rank())]));
    gathered_.resize(total);
}

void DistributedEvaluation::shareTiles() {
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
        shares_[r].firstPart = shares_[r].endPart = 0;
    }
}

// Cuts each part's terms into the runs of consecutive ranks' tiles, keeps
// this rank's, and gives each part to the rank of its last term to finish.
// Both follow from the tiles' order: a part's terms come in tile order, the
// ranks' tiles in rank order, and the last term of part p, the rows of tile
// (p, parts - 1), comes before that of part p + 1.
void DistributedEvaluation::planLegs() {
    const PairEngine::Tiling& tiling = sums_.tiling();
    const auto size = static_cast<std::size_t>(ranks_.size());
    std::vector<int> rankOfTile(tiling.tiles());
    for (std::size_t r = 0; r < size; ++r)
        std::fill(rankOfTile.begin() + static_cast<std::ptrdiff_t>(shares_[r].firstTile),
                  rankOfTile.begin() + static_cast<std::ptrdiff_t>(shares_[r].endTile),
                  static_cast<int>(r));
    std::vector<std::size_t> finisher(tiling.parts());
    for (std::size_t part = 0; part < tiling.parts(); ++part) {
        const std::span<const PairEngine::Tiling::Term> terms = tiling.termsOfPart(part);
        int before = kNone;
        for (std::size_t first = 0; first < terms.size();) {
            const int rank = rankOfTile[terms[first].tile];
            std::size_t end = first + 1;
            while (end < terms.size() && rankOfTile[terms[end].tile] == rank) ++end;
            if (rank <= before) throw std::logic_error("a part's terms out of rank order");
            const int after = end < terms.size() ? rankOfTile[terms[end].tile] : kNone;
            if (rank == ranks_.rank()) {
                const PairEngine::Rows rows = tiling.rowsOfPart(part);
                const std::size_t doubles = before == kNone && after == kNone
                                                ? 0
                                                : 3 * (rows.end - rows.begin);
                legs_.push_back({{part, first, end}, before, after, std::vector<double>(doubles)});
                if (before == kNone) startingPieces_.push_back(legs_.back().piece);
            }
            before = rank;
            first = end;
        }
        finisher[part] = static_cast<std::size_t>(before);
        if (part > 0 && finisher[part] < finisher[part - 1])
            throw std::logic_error("parts finished out of rank order");
    }
    for (std::size_t r = 0; r < size; ++r) {
        shares_[r].firstPart = static_cast<std::size_t>(
            std::lower_bound(finisher.begin(), finisher.end(), r) - finisher.begin());
        shares_[r].endPart = static_cast<std::size_t>(
            std::upper_bound(finisher.begin(), finisher.end(), r) - finisher.begin());
    }
}

std::size_t DistributedEvaluation::receivedDoubles() const {
    std::size_t doubles = gathered_.size() - piece_.size();
    for (const Leg& leg : legs_)
        if (leg.from != kNone) doubles += leg.message.size();
    return doubles;
}

double DistributedEvaluation::energyAndGradient(const UnitVectors& points,
                                                UnitVectors& gradient) {
    const Share& mine = shares_[static_cast<std::size_t>(ranks_.rank())];
    const auto start = Clock::now();
    engine_.evaluateTiles(points, mine.firstTile, mine.endTile, sums_);
    const auto computed = Clock::now();
    if (gradient.size() != points.size()) gradient = UnitVectors(points.size());
    sumParts(points, gradient);
    const double energy = gatherParts(gradient);
    timing_.computeSeconds = std::chrono::duration<double>(computed - start).count();
    timing_.exchangeSeconds = std::chrono::duration<double>(Clock::now() - computed).count();
    return energy;
}

// The runs that start a sum are added at once, on the engine's threads; the
// others as the sums before them arrive, in whatever order they come: a
// part's sum waits only for the ranks before it in that part.
void DistributedEvaluation::sumParts(const UnitVectors& points, UnitVectors& gradient) {
    receives_.clear();
    receivingLegs_.clear();
    sends_.clear();
    for (std::size_t k = 0; k < legs_.size(); ++k)
        if (legs_[k].from != kNone) {
            receives_.push_back(ranks_.startReceive(
                legs_[k].from, static_cast<int>(legs_[k].piece.part), legs_[k].message));
            receivingLegs_.push_back(k);
        }
    engine_.addPieces(points, sums_, startingPieces_, gradient);
    for (Leg& leg : legs_)
        if (leg.from == kNone) passOn(leg, gradient);
    for (std::size_t left = receives_.size(); left > 0; --left) {
        Leg& leg = legs_[receivingLegs_[Ranks::waitForAny(receives_)]];
        copyRowsIn(leg.message.data(), sums_.tiling().rowsOfPart(leg.piece.part), gradient);
        engine_.addPieces(points, sums_, std::span(&leg.piece, 1), gradient);
        passOn(leg, gradient);
    }
    Ranks::waitForAll(sends_);
}

// A sum not yet complete goes to the next rank holding terms of its part.
void DistributedEvaluation::passOn(Leg& leg, const UnitVectors& gradient) {
    if (leg.to == kNone) return;
    copyRowsOut(gradient, sums_.tiling().rowsOfPart(leg.piece.part), leg.message.data());
    sends_.push_back(ranks_.startSend(leg.to, static_cast<int>(leg.piece.part), leg.message));
}

// Every rank's finished parts and tiles' energies, and its stop flag, on
// every rank; the energy summed in the engine's tree.
double DistributedEvaluation::gatherParts(UnitVectors& gradient) {
    const PairEngine::Tiling& tiling = sums_.tiling();
    auto rowsOf = [&](const Share& share) {
        if (share.firstPart == share.endPart) return PairEngine::Rows{0, 0};
        return PairEngine::Rows{tiling.rowsOfPart(share.firstPart).begin,
                                tiling.rowsOfPart(share.endPart - 1).end};
    };
    const Share& mine = shares_[static_cast<std::size_t>(ranks_.rank())];
    std::size_t k = 0;
    piece_[k++] = wantsStop_ && wantsStop_() ? 1 : 0;
    for (std::size_t t = mine.firstTile; t < mine.endTile; ++t) piece_[k++] = sums_.energies()[t];
    copyRowsOut(gradient, rowsOf(mine), piece_.data() + k);

    ranks_.allGather(piece_, pieceSizes_, gathered_);

    k = 0;
    for (const Share& share : shares_) {
        stopAgreed_ = stopAgreed_ || gathered_[k] != 0;
        k += kFlagDoubles;
        for (std::size_t t = share.firstTile; t < share.endTile; ++t)
            sums_.energies()[t] = gathered_[k++];
        const PairEngine::Rows rows = rowsOf(share);
        if (&share != &mine) copyRowsIn(gathered_.data() + k, rows, gradient);
        k += 3 * (rows.end - rows.begin);
    }
    return PairEngine::energyOfTiles(sums_.energies());
}

}  // namespace vorlanix
