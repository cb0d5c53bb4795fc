#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

// The instructions the pair loops run on. Every path gives the same bits: the
// loops hold eight lanes of doubles on all of them (one 512-bit register with
// AVX-512, two 256-bit halves with AVX2, four 128-bit quarters on the
// baseline x86-64 set), and fused multiply-adds are never used.
enum class VectorPath {
    Automatic,  // the widest path this processor has
    Baseline,   // SSE2, every x86-64 processor
    Avx2,
    Avx512,     // AVX-512 F, DQ and VL
};
bool vectorPathAvailable(VectorPath path);
// Automatic resolved for this processor; the others unchanged.
VectorPath resolvedVectorPath(VectorPath path);

// The total pair energy of a point set of unit vectors and its tangential
// gradient (the component along each u_i removed), over all pairs i < j.
//
// Deterministic: the same bits for every thread count, every vector path and
// every run. energy() and energyAndGradient() give the same energy bits. An
// engine runs one evaluation at a time (it keeps buffers between calls);
// evaluations on separate engines may run at the same time.
//
// How an evaluation is cut up, so that each pair is computed once and the
// work can also be spread over processes: the points are cut into parts of
// consecutive rows, a rule that depends on the point count only (Tiling),
// and the pairs into tiles (p, q), p <= q, of the pairs between part p and
// part q. A tile adds each of its pairs' terms to both ends: its energy, the
// gradient sums of its rows and those of its columns, each in its own
// buffer (TileSums). A point's gradient is then the sum of its part's tile
// buffers in a fixed order (part by part, p = 0, 1, ...), and the energy
// the sum of the tiles' energies in a fixed tree; so any set of tiles can be
// computed anywhere, by any number of threads or processes, and combined
// afterwards to the same bits:
//
//     PairEngine::TileSums sums(PairEngine::Tiling(n));
//     engine.evaluateTiles(points, 0, sums.tiling().tiles(), sums);
//     double energy = engine.combineTiles(points, sums, gradient);
//
// is exactly energyAndGradient(points, gradient). Memory: the buffers hold
// 3 (parts + 1) doubles a point, parts at most kMostParts.
class PairEngine {
public:
    // maxThreads caps the threads an evaluation may use; 0 means OpenMP's
    // limit. The result never depends on it, nor on the path.
    explicit PairEngine(PairMetric metric, int maxThreads = 0,
                        VectorPath path = VectorPath::Automatic);

    const PairMetric& metric() const { return metric_; }
    VectorPath vectorPath() const { return path_; }
    int maxThreads() const { return maxThreads_; }
    void setMaxThreads(int maxThreads) { maxThreads_ = maxThreads; }

    double energy(const UnitVectors& points);
    // Writes the tangential gradient into gradient (resized to the points).
    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient);

    // --- The evaluation in tiles ----------------------------------------
    struct Rows {
        std::size_t begin, end;  // rows [begin, end)
    };
    // Parts of at least kFewestRowsPerPart rows (a multiple of 8), at most
    // kMostParts of them: enough tiles to keep 15 threads busy at every
    // size, and few enough buffers that combining them stays a small part
    // of an evaluation.
    static constexpr std::size_t kMostParts = 16;
    static constexpr std::size_t kFewestRowsPerPart = 64;
    class Tiling {
    public:
        explicit Tiling(std::size_t pointCount);
        std::size_t points() const { return points_; }
        std::size_t parts() const { return parts_; }
        std::size_t tiles() const { return parts_ * (parts_ + 1) / 2; }
        Rows rowsOfPart(std::size_t part) const;
        // Tile t's parts (p, q), p <= q, in the order (0, 0), (0, 1), ...,
        // (0, P-1), (1, 1), ...
        struct Tile {
            std::size_t rowPart, columnPart;
            std::size_t offset;  // of its gradient sums in TileSums::gradientSums
        };
        const Tile& tile(std::size_t t) const { return tiles_[t]; }
        std::size_t tileOf(std::size_t rowPart, std::size_t columnPart) const;
        // Its pairs: the work it stands for.
        double pairsOf(std::size_t t) const;
        // Doubles of gradient sums of all tiles, and of tiles [0, t).
        std::size_t gradientDoubles() const { return gradientDoubles_; }
        std::size_t offsetOf(std::size_t t) const;
        // The rows of a part rounded up to whole chunks of 8.
        std::size_t strideOfPart(std::size_t part) const;

        // The sums a part's gradient adds up, in the order they are added:
        // its columns in tiles (p, part) for p < part, its rows and then its
        // columns in (part, part), its rows in (part, q) for q > part; parts
        // + 1 of them. Their tiles come in tile order, so that a range of
        // tiles holds consecutive terms of every part.
        struct Term {
            std::size_t tile;
            std::size_t offset;  // of its x sums in TileSums::gradientSums
            std::size_t stride;  // from its x to its y sums, and y to z
        };
        std::span<const Term> termsOfPart(std::size_t part) const;

    private:
        std::size_t points_, rowsPerPart_, parts_, gradientDoubles_ = 0;
        std::vector<Tile> tiles_;
        std::vector<Term> terms_;  // parts + 1 a part, part by part
    };
    // The energies and gradient sums of a tiling's tiles.
    class TileSums {
    public:
        explicit TileSums(Tiling tiling);
        const Tiling& tiling() const { return tiling_; }
        std::span<double> energies() { return energies_; }
        std::span<const double> energies() const { return energies_; }
        std::span<double> gradientSums() { return gradientSums_; }
        std::span<const double> gradientSums() const { return gradientSums_; }

    private:
        Tiling tiling_;
        std::vector<double> energies_;
        AlignedDoubles gradientSums_;
    };

    // Tiles [firstTile, endTile) of sums' tiling (of these points' count):
    // their energies and gradient sums; the other tiles' are left as they
    // are.
    void evaluateTiles(const UnitVectors& points, std::size_t firstTile, std::size_t endTile,
                       TileSums& sums);
    // The energy and the tangential gradient from the sums of all tiles.
    double combineTiles(const UnitVectors& points, const TileSums& sums, UnitVectors& gradient);

    // combineTiles in pieces, for sums spread over processes: a piece adds
    // terms [firstTerm, endTerm) of a part's order on its rows of
    // `gradient`, the first term setting them, and once the part's last
    // term is in, turns them into its tangential gradient. A piece may start
    // from the sum of the pieces before it, copied there, and gives the same
    // bits. Pieces of different parts run on the engine's threads at once.
    struct PartPiece {
        std::size_t part, firstTerm, endTerm;
    };
    void addPieces(const UnitVectors& points, const TileSums& sums,
                   std::span<const PartPiece> pieces, UnitVectors& gradient);
    // The energy from the energies of all tiles.
    static double energyOfTiles(std::span<const double> energies);

private:
    int teamSize(std::size_t pointCount, double pairs, std::size_t tiles) const;
    double tile(const UnitVectors& points, const Tiling& tiling, std::size_t t,
                double* gradientSums) const;
    void addPiece(const UnitVectors& points, const TileSums& sums, const PartPiece& piece,
                  UnitVectors& gradient) const;
    static void addTermsOfPart(const TileSums& sums, const PartPiece& piece, UnitVectors& gradient);
    void finishPart(const UnitVectors& points, const Tiling& tiling, std::size_t part,
                    UnitVectors& gradient) const;

    PairMetric metric_;
    int maxThreads_;
    VectorPath path_;
    std::optional<TileSums> sums_;  // energyAndGradient's, kept between calls
};

// The plain scalar loops over i < j, the reference that every other
// evaluation of the engine is tested against.
double referenceEnergy(const UnitVectors& points, const PairMetric& metric);
double referenceEnergyAndGradient(const UnitVectors& points, const PairMetric& metric,
                                  UnitVectors& gradient);
// The same sums with the gradient before its projection on the tangent
// planes: the yardstick of the far field, whose error is stated on it.
double referenceEnergyAndFullGradient(const UnitVectors& points, const PairMetric& metric,
                                      UnitVectors& gradient);

}  // namespace vorlanix
