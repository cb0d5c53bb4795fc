/*
 * Sums a pairwise energy and its gradient along the sphere, by plain double loops for reference
 * and by a threaded engine. The engine cuts the points into parts and the pairs into tiles, one
 * for each part with itself or a later part. Threads draw tiles from a shared counter, and each
 * tile fills its own slots for energy and gradient sums. A part's gradient is then added from
 * those slots in a fixed order of terms, scaled and projected. The tiling depends on the point
 * count alone, so the team size does not change the order of these additions.
 */
#include "cartesian/pairEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "cartesian/energyKinds.h"
#include "cartesian/pairKernel.h"
#include "threads/team.h"
#include "threads/threadRule.h"

namespace vorlanix {


double referenceEnergy(const UnitVectors& u, const PairMetric& metric) {
    double energy = 0;
    for (std::size_t i = 0; i < u.size(); ++i)
        for (std::size_t j = i + 1; j < u.size(); ++j) {
            const double dx = u.x[i] - u.x[j], dy = u.y[i] - u.y[j], dz = u.z[i] - u.z[j];
            energy += pairTermOf(metric, dx * dx + dy * dy + dz * dz).value;
        }
    return energy;
}

// The gradient in space, its radial part still in it. g is replaced before u is read, so the two
// must not be the same object.
double referenceEnergyAndFullGradient(const UnitVectors& u, const PairMetric& metric,
                                      UnitVectors& g) {
    const std::size_t n = u.size();
    g = UnitVectors(n);
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double dx = u.x[i] - u.x[j], dy = u.y[i] - u.y[j], dz = u.z[i] - u.z[j];
            const PairTerm<double> term = pairTermOf(metric, dx * dx + dy * dy + dz * dz);
            energy += term.value;
            // d(d2)/du_i = 2 (u_i - u_j), and the opposite for u_j.
            const double f = 2 * term.slope;
            g.x[i] += f * dx, g.y[i] += f * dy, g.z[i] += f * dz;
            g.x[j] -= f * dx, g.y[j] -= f * dy, g.z[j] -= f * dz;
        }
    return energy;
}

// Takes (g·u) u off each row, which removes the radial part only for u of unit length: at u = (0,
// 0, 1), g = (1, 2, 3) becomes (1, 2, 0).
double referenceEnergyAndGradient(const UnitVectors& u, const PairMetric& metric,
                                  UnitVectors& g) {
    const std::size_t n = u.size();
    const double energy = referenceEnergyAndFullGradient(u, metric, g);
    // Only the tangential part moves a point on the sphere.
    for (std::size_t i = 0; i < n; ++i) {
        const double radial = g.x[i] * u.x[i] + g.y[i] * u.y[i] + g.z[i] * u.z[i];
        g.x[i] -= radial * u.x[i], g.y[i] -= radial * u.y[i], g.z[i] -= radial * u.z[i];
    }
    return energy;
}

bool vectorPathAvailable(VectorPath path) {
    switch (path) {
        case VectorPath::Automatic:
        case VectorPath::Baseline: return true;
        case VectorPath::Avx2: return __builtin_cpu_supports("avx2");
        case VectorPath::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl");
    }
    return false;
}

// Tries the widest path first. A path asked for by name comes back unchecked; the constructor is
// what rejects it where the processor lacks it.
VectorPath resolvedVectorPath(VectorPath path) {
    if (path != VectorPath::Automatic) return path;
    for (VectorPath widest : {VectorPath::Avx512, VectorPath::Avx2})
        if (vectorPathAvailable(widest)) return widest;
    return VectorPath::Baseline;
}

// The path is settled once here, so tile() never has to resolve Automatic. Only a path asked for
// by name can throw, as Automatic falls back to the baseline.
PairEngine::PairEngine(PairMetric metric, int maxThreads, VectorPath path)
    : metric_(metric), maxThreads_(maxThreads), path_(resolvedVectorPath(path)) {
    if (!vectorPathAvailable(path_))
        throw std::invalid_argument(path_ == VectorPath::Avx512
                                        ? "this processor has no AVX-512 for the pair engine"
                                        : "this processor has no AVX2 for the pair engine");
}

namespace {

// Parts start at whole chunks of the tile loops' eight lanes.
std::size_t roundUpToChunks(std::size_t rows) { return (rows + 7) / 8 * 8; }

}  // namespace

// Lays out parts, tiles and the slots of their sums. With a rowsPerPart_ of 16, 40 points make the
// parts 0-16, 16-32 and 32-40 and six tiles, numbered row by row along the triangle q >= p, the
// order tileOf relies on.
PairEngine::Tiling::Tiling(std::size_t pointCount) : points_(pointCount) {
    // Both divisions round up, so there are at most kMostParts parts; small sets get fewer, of
    // kFewestRowsPerPart points.
    rowsPerPart_ = std::max(kFewestRowsPerPart,
                            roundUpToChunks((pointCount + kMostParts - 1) / kMostParts));
    parts_ = (pointCount + rowsPerPart_ - 1) / rowsPerPart_;
    tiles_.reserve(tiles());
    std::size_t offset = 0;
    for (std::size_t p = 0; p < parts_; ++p)
        for (std::size_t q = p; q < parts_; ++q) {
            tiles_.push_back({p, q, offset});
            const Rows rows = rowsOfPart(p);
            // A tile's slots are x, y, z sums for its rows, then x, y, z sums for its columns at
            // the padded stride. A last part of 10 points takes 30 doubles as rows and 48 as
            // columns.
            offset += 3 * (rows.end - rows.begin) + 3 * strideOfPart(q);
        }
    gradientDoubles_ = offset;

    // Each part has parts_ + 1 terms: one from each tile it shares with another part, two from its
    // diagonal tile. Their order here is the order of addition, so changing it changes the
    // gradient's rounding. Of three parts, part 1 takes the columns of (0,1), the rows and columns
    // of (1,1), then the rows of (1,2).
    terms_.reserve(parts_ * (parts_ + 1));
    for (std::size_t part = 0; part < parts_; ++part) {
        const std::size_t count = rowsOfPart(part).end - rowsOfPart(part).begin,
                          stride = strideOfPart(part);
        for (std::size_t p = 0; p < part; ++p) {
            const std::size_t t = tileOf(p, part);
            const Rows other = rowsOfPart(p);
            // In tiles of earlier parts this part is the column side, so its sums begin behind the
            // three row arrays, where tile() puts columnSums.
            terms_.push_back({t, tiles_[t].offset + 3 * (other.end - other.begin), stride});
        }
        const std::size_t diagonal = tileOf(part, part);
        terms_.push_back({diagonal, tiles_[diagonal].offset, count});
        // The diagonal tile gives two terms because its points are rows and columns at once;
        // leaving one out would lose part of the forces within the part.
        terms_.push_back({diagonal, tiles_[diagonal].offset + 3 * count, stride});
        for (std::size_t q = part + 1; q < parts_; ++q) {
            const std::size_t t = tileOf(part, q);
            terms_.push_back({t, tiles_[t].offset, count});
        }
    }
}

std::span<const PairEngine::Tiling::Term> PairEngine::Tiling::termsOfPart(std::size_t part) const {
    return std::span(terms_).subspan(part * (parts_ + 1), parts_ + 1);
}

// The last part is clipped to the point count and may be shorter than the others.
PairEngine::Rows PairEngine::Tiling::rowsOfPart(std::size_t part) const {
    const std::size_t begin = std::min(points_, part * rowsPerPart_);
    return {begin, std::min(points_, begin + rowsPerPart_)};
}

std::size_t PairEngine::Tiling::strideOfPart(std::size_t part) const {
    const Rows rows = rowsOfPart(part);
    return roundUpToChunks(rows.end - rows.begin);
}

// With four parts, tile (2,3) is 8 - 1 + 1 = 8, after the four tiles of row 0, the three of row 1
// and (2,2). For rowPart 0 the unsigned rowPart - 1 wraps, but is multiplied by 0.
std::size_t PairEngine::Tiling::tileOf(std::size_t rowPart, std::size_t columnPart) const {
    // Rows 0 .. rowPart-1 of the triangle hold P + (P-1) + ... tiles.
    return rowPart * parts_ - rowPart * (rowPart - 1) / 2 + (columnPart - rowPart);
}

// One past the last tile gives the end of the buffer, so offsetOf(t + 1) - offsetOf(t) is the size
// of tile t for the last one too.
std::size_t PairEngine::Tiling::offsetOf(std::size_t t) const {
    return t < tiles_.size() ? tiles_[t].offset : gradientDoubles_;
}

// Measures work for the choice of team: 64 points against themselves make 2016 pairs, against 64
// others 4096.
double PairEngine::Tiling::pairsOf(std::size_t t) const {
    const Rows rows = rowsOfPart(tiles_[t].rowPart), columns = rowsOfPart(tiles_[t].columnPart);
    const auto r = static_cast<double>(rows.end - rows.begin);
    if (tiles_[t].rowPart == tiles_[t].columnPart) return r * (r - 1) / 2;
    return r * static_cast<double>(columns.end - columns.begin);
}

// The buffers are sized from tiling_, not from the argument, which has been moved from by then;
// tiling_ therefore has to be initialised before them.
PairEngine::TileSums::TileSums(Tiling tiling)
    : tiling_(std::move(tiling)),
      energies_(tiling_.tiles()),
      gradientSums_(tiling_.gradientDoubles()) {}

double PairEngine::energyOfTiles(std::span<const double> energies) {
    // Pairwise, in a tree fixed by the count: its rounding error grows with
    // the logarithm of the tile count, where a running sum's grows with the
    // count.
    if (energies.empty()) return 0;
    // Ends the recursion: half of one is 0, and the second span would be the same single energy
    // again.
    if (energies.size() == 1) return energies[0];
    // Five energies are added as (e0 + e1) + (e2 + (e3 + e4)), whichever threads computed them.
    const std::size_t half = energies.size() / 2;
    return energyOfTiles(energies.first(half)) + energyOfTiles(energies.subspan(half));
}

namespace {
// One-thread seconds per unordered pair, energy and gradient, on the widest
// path (AVX-512), medians of bench/cartesianBench at N = 4000 on a 15-core
// Zen 5 guest; the AVX2 path takes 1.5 to 2 times as long, the baseline 3 to
// 4 times, which only makes their teams a little small.
double secondsPerPair(PairMetric::Kind kind) {
    // These times only steer the team's size; no energy or gradient depends on them.
    switch (kind) {
        case PairMetric::Kind::L: return 0.5e-9;
        case PairMetric::Kind::H: return 0.45e-9;
        case PairMetric::Kind::G: return 0.5e-9;
        case PairMetric::Kind::C: return 0.65e-9;
        case PairMetric::Kind::Riesz: return 3.2e-9;
    }
    return 1e-9;
}
}  // namespace

// Turns the estimated one-thread time into a team: 4000 points of kind L are about 8 million
// pairs, or 4 ms. A maxThreads_ of 0 or less sets no cap; the team never exceeds the tiles to hand
// out and is at least 1, even without work.
int PairEngine::teamSize(std::size_t, double pairs, std::size_t tiles) const {
    int team = threads::threadsForSeconds(pairs * secondsPerPair(metric_.kind));
    if (maxThreads_ > 0) team = std::min(team, maxThreads_);
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(team, 1)),
                                                  std::max<std::size_t>(tiles, 1)));
}

// Computes one tile and returns its energy; a null gradientSums leaves the task without places for
// gradient sums.
double PairEngine::tile(const UnitVectors& points, const Tiling& tiling, std::size_t t,
                        double* gradientSums) const {
    const Tiling::Tile& tile = tiling.tile(t);
    const Rows rows = tiling.rowsOfPart(tile.rowPart), columns = tiling.rowsOfPart(tile.columnPart);
    pairKernel::TileTask task{points.x.data(), points.y.data(), points.z.data(), points.size(),
                              metric_, rows.begin, rows.end, columns.begin, columns.end};
    if (gradientSums) {
        // The tiles' slots do not overlap, so threads can fill different tiles without a lock.
        task.rowSums = gradientSums + tile.offset;
        task.columnSums = task.rowSums + 3 * (rows.end - rows.begin);
    }
    switch (path_) {
        case VectorPath::Avx512: return pairKernel::tileAvx512(task);
        case VectorPath::Avx2: return pairKernel::tileAvx2(task);
        case VectorPath::Automatic:  // resolved by the constructor
        case VectorPath::Baseline: break;
    }
    return pairKernel::tileBaseline(task);
}

// Adds the terms firstTerm up to, not including, endTerm to the part's rows of the gradient.
// Pieces of one part must come in order, starting with term 0.
void PairEngine::addTermsOfPart(const TileSums& sums, const PartPiece& piece,
                                UnitVectors& gradient) {
    const Rows rows = sums.tiling().rowsOfPart(piece.part);
    const std::size_t count = rows.end - rows.begin;
    double* gx = gradient.x.data() + rows.begin;
    double* gy = gradient.y.data() + rows.begin;
    double* gz = gradient.z.data() + rows.begin;
    const std::span<const Tiling::Term> terms = sums.tiling().termsOfPart(piece.part);
    for (std::size_t k = piece.firstTerm; k < piece.endTerm; ++k) {
        const double* source = sums.gradientSums().data() + terms[k].offset;
        const std::size_t stride = terms[k].stride;
        // The first term assigns instead of adding, so the gradient needs no clearing and
        // leftovers of an earlier evaluation do not count.
        if (k == 0) {
            for (std::size_t i = 0; i < count; ++i)
                gx[i] = source[i], gy[i] = source[stride + i], gz[i] = source[2 * stride + i];
        } else {
            for (std::size_t i = 0; i < count; ++i)
                gx[i] += source[i], gy[i] += source[stride + i], gz[i] += source[2 * stride + i];
        }
    }
}

// Must run once for a part, after its last term: a second pass would scale the rows again.
void PairEngine::finishPart(const UnitVectors& points, const Tiling& tiling, std::size_t part,
                            UnitVectors& gradient) const {
    const Rows rows = tiling.rowsOfPart(part);
    const double scale = pairKernel::gradientScale(metric_);
    for (std::size_t i = rows.begin; i < rows.end; ++i) {
        double x = scale * gradient.x[i], y = scale * gradient.y[i], z = scale * gradient.z[i];
        // One coordinate that is not finite has the whole row computed anew from all the points,
        // past the tile sums. Its result is taken without the scale and projected like the others.
        if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z))) {
            const pairKernel::GuardedRow row = pairKernel::guardedRowBaseline(
                points.x.data(), points.y.data(), points.z.data(), points.size(), metric_, i);
            x = row.gx, y = row.gy, z = row.gz;
        }
        // Only the tangential part moves a point on the sphere.
        const double radial = x * points.x[i] + y * points.y[i] + z * points.z[i];
        gradient.x[i] = x - radial * points.x[i];
        gradient.y[i] = y - radial * points.y[i];
        gradient.z[i] = z - radial * points.z[i];
    }
}

void PairEngine::addPiece(const UnitVectors& points, const TileSums& sums,
                          const PartPiece& piece, UnitVectors& gradient) const {
    addTermsOfPart(sums, piece, gradient);
    // The piece that reaches term parts() + 1 completes the part. With three parts, {1, 0, 2} only
    // adds, and {1, 2, 4} adds the rest and finishes.
    if (piece.endTerm == sums.tiling().parts() + 1)
        finishPart(points, sums.tiling(), piece.part, gradient);
}

// Pieces of one call run at once in no set order, so they must belong to different parts; later
// pieces of a part belong in a later call.
void PairEngine::addPieces(const UnitVectors& points, const TileSums& sums,
                           std::span<const PartPiece> pieces, UnitVectors& gradient) {
    const Tiling& tiling = sums.tiling();
    if (tiling.points() != points.size() || gradient.size() != points.size())
        throw std::invalid_argument("PairEngine: pieces of another point set");
    double doubles = 0;
    for (const PartPiece& piece : pieces) {
        const Rows rows = tiling.rowsOfPart(piece.part);
        // Three coordinates for each row and term are the doubles read; 64 of them are counted as
        // one pair to suit teamSize.
        doubles += 3.0 * static_cast<double>((rows.end - rows.begin) * (piece.endTerm - piece.firstTerm));
    }
    std::atomic<std::size_t> next{0};
    threads::runOnThreads(teamSize(points.size(), doubles / 64, pieces.size()), [&](int) {
        // Relaxed order is enough, as the counter only hands out indices; what the threads write
        // goes to separate rows.
        for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();)
            addPiece(points, sums, pieces[k], gradient);
    });
}

// Fills the slots of the tiles from firstTile up to, not including, endTile and leaves the other
// tiles' alone, so a set may be evaluated in several ranges before combineTiles.
void PairEngine::evaluateTiles(const UnitVectors& points, std::size_t firstTile,
                               std::size_t endTile, TileSums& sums) {
    const Tiling& tiling = sums.tiling();
    if (tiling.points() != points.size() || firstTile > endTile || endTile > tiling.tiles())
        throw std::invalid_argument("PairEngine: tiles outside the point set");
    double pairs = 0;
    for (std::size_t t = firstTile; t < endTile; ++t) pairs += tiling.pairsOf(t);
    std::atomic<std::size_t> next{firstTile};
    threads::runOnThreads(teamSize(points.size(), pairs, endTile - firstTile), [&](int) {
        for (std::size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < endTile;)
            sums.energies()[t] = tile(points, tiling, t, sums.gradientSums().data());
    });
}

// Needs the sums of all tiles for these same points: only the point count is checked, not whether
// each tile was evaluated.
double PairEngine::combineTiles(const UnitVectors& points, const TileSums& sums,
                                UnitVectors& gradient) {
    const Tiling& tiling = sums.tiling();
    if (tiling.points() != points.size())
        throw std::invalid_argument("PairEngine: tiles of another point set");
    if (gradient.size() != points.size()) gradient = UnitVectors(points.size());
    std::atomic<std::size_t> next{0};
    const double pairs = 3.0 * static_cast<double>(points.size() * tiling.parts()) / 64;
    threads::runOnThreads(teamSize(points.size(), pairs, tiling.parts()), [&](int) {
        for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < tiling.parts();)
            addPiece(points, sums, {p, 0, tiling.parts() + 1}, gradient);
    });
    return energyOfTiles(sums.energies());
}

// Works with its own energies and no gradient slots, leaving sums_ as it was.
double PairEngine::energy(const UnitVectors& points) {
    const Tiling tiling(points.size());
    std::vector<double> energies(tiling.tiles());
    double pairs = 0;
    for (std::size_t t = 0; t < tiling.tiles(); ++t) pairs += tiling.pairsOf(t);
    std::atomic<std::size_t> next{0};
    threads::runOnThreads(teamSize(points.size(), pairs, tiling.tiles()), [&](int) {
        for (std::size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < tiling.tiles();)
            energies[t] = tile(points, tiling, t, nullptr);
    });
    return energyOfTiles(energies);
}

// The sums are kept in the engine and reused while the point count stays the same, which saves
// allocating them at each step; two calls on one engine must therefore not overlap.
double PairEngine::energyAndGradient(const UnitVectors& points, UnitVectors& gradient) {
    if (!sums_ || sums_->tiling().points() != points.size()) sums_.emplace(Tiling(points.size()));
    TileSums& sums = *sums_;
    const Tiling& tiling = sums.tiling();
    if (gradient.size() != points.size()) gradient = UnitVectors(points.size());
    // Each part is combined as soon as the last of its tiles is done, by the
    // thread that did it: no thread waits for the others between the tiles
    // and the sums.
    std::vector<std::atomic<std::size_t>> pending(tiling.parts());
    // A part takes part in as many tiles as there are parts: part 1 of three is in (0,1), (1,1)
    // and (1,2).
    for (auto& count : pending) count.store(tiling.parts(), std::memory_order_relaxed);
    const std::size_t tiles = tiling.tiles();
    double pairs = 0;
    for (std::size_t t = 0; t < tiles; ++t) pairs += tiling.pairsOf(t);
    std::atomic<std::size_t> next{0};
    threads::runOnThreads(teamSize(points.size(), pairs, tiles), [&](int) {
        auto done = [&](std::size_t part) {
            // fetch_sub returns the count before it, so 1 means the last tile. Release and acquire
            // together let that thread see the sums the others wrote for this part.
            if (pending[part].fetch_sub(1, std::memory_order_acq_rel) == 1)
                addPiece(points, sums, {part, 0, tiling.parts() + 1}, gradient);
        };
        for (std::size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < tiles;) {
            sums.energies()[t] = tile(points, tiling, t, sums.gradientSums().data());
            const Tiling::Tile& tile = tiling.tile(t);
            done(tile.rowPart);
            // A diagonal tile counts once for its part. Counted twice, the part would be combined
            // while another of its tiles was still to come.
            if (tile.columnPart != tile.rowPart) done(tile.columnPart);
        }
    });
    return energyOfTiles(sums.energies());
}

}  // namespace vorlanix
