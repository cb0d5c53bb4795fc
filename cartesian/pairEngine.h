#pragma once

#include <cstddef>
#include <span>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

// The instructions the pair loops run on. Every path gives the same bits: the
// loops hold four lanes of doubles on all of them (one 256-bit register with
// AVX2, two 128-bit halves on the baseline x86-64 set), and fused
// multiply-adds are never used.
enum class VectorPath {
    Automatic,  // the widest path this processor has
    Baseline,   // SSE2, every x86-64 processor
    Avx2,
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
// How an evaluation is cut up, so that it can also be spread over processes:
// the rows (points) are cut into blocks of rowsPerBlock consecutive rows, a
// rule that depends on the point count only. For every row i a block sums
// the pair terms over all j != i (each pair is visited from both of its rows)
// and writes the full gradient row i; its energy is the sum of its rows' sums,
// in row order. The total energy is combineBlockEnergies of all blocks' sums
// in block order: half their fixed-order total (exactly half: each pair was
// counted twice). So any set of blocks can be computed anywhere, by any number
// of threads or processes, and combined afterwards to the same bits:
//
//     std::vector<double> sums(engine.blockCount(n));
//     engine.evaluateBlocks(points, 0, sums.size(), sums, gradient);
//     double energy = PairEngine::combineBlockEnergies(sums);
//
// is exactly energyAndGradient(points, gradient).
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

    // --- The evaluation in blocks ---------------------------------------
    static constexpr std::size_t rowsPerBlock = 32;
    struct Rows {
        std::size_t begin, end;  // rows [begin, end)
    };
    static std::size_t blockCount(std::size_t pointCount);
    static Rows rowsOfBlock(std::size_t block, std::size_t pointCount);

    // Blocks [firstBlock, endBlock): blockEnergies[b - firstBlock] gets block
    // b's sum (endBlock - firstBlock entries), and the rows of those blocks in
    // gradient get their tangential gradient. gradient is resized to the
    // points if it has another size; its other rows are left as they are.
    void evaluateBlocks(const UnitVectors& points, std::size_t firstBlock, std::size_t endBlock,
                        std::span<double> blockEnergies, UnitVectors& gradient);
    // The same sums without the gradient, bit for bit.
    void evaluateBlockEnergies(const UnitVectors& points, std::size_t firstBlock,
                               std::size_t endBlock, std::span<double> blockEnergies);
    // The total energy from all blocks' sums, given in block order.
    static double combineBlockEnergies(std::span<const double> blockEnergies);

private:
    void evaluate(const UnitVectors& points, std::size_t firstBlock, std::size_t endBlock,
                  std::span<double> blockEnergies, UnitVectors* gradient);
    int teamSize(std::size_t pointCount, std::size_t blocks) const;

    PairMetric metric_;
    int maxThreads_;
    VectorPath path_;
    AlignedDoubles blockEnergies_;  // energyAndGradient's, kept between calls
};

// The plain scalar loops over i < j, the reference that every other
// evaluation of the engine is tested against.
double referenceEnergy(const UnitVectors& points, const PairMetric& metric);
double referenceEnergyAndGradient(const UnitVectors& points, const PairMetric& metric,
                                  UnitVectors& gradient);

}  // namespace vorlanix
