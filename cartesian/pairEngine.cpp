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

double referenceEnergyAndGradient(const UnitVectors& u, const PairMetric& metric,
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
    }
    return false;
}

VectorPath resolvedVectorPath(VectorPath path) {
    if (path != VectorPath::Automatic) return path;
    return vectorPathAvailable(VectorPath::Avx2) ? VectorPath::Avx2 : VectorPath::Baseline;
}

PairEngine::PairEngine(PairMetric metric, int maxThreads, VectorPath path)
    : metric_(metric), maxThreads_(maxThreads), path_(resolvedVectorPath(path)) {
    if (!vectorPathAvailable(path_))
        throw std::invalid_argument("this processor has no AVX2 for the pair engine");
}

std::size_t PairEngine::blockCount(std::size_t pointCount) {
    return (pointCount + rowsPerBlock - 1) / rowsPerBlock;
}

PairEngine::Rows PairEngine::rowsOfBlock(std::size_t block, std::size_t pointCount) {
    const std::size_t begin = std::min(pointCount, block * rowsPerBlock);
    return {begin, std::min(pointCount, begin + rowsPerBlock)};
}

double PairEngine::combineBlockEnergies(std::span<const double> blockEnergies) {
    // Pairwise, in a tree fixed by the count: its rounding error grows with
    // the logarithm of the block count, where a running sum's grows with the
    // count. Halving is exact: every pair was counted from both its rows.
    if (blockEnergies.empty()) return 0;
    if (blockEnergies.size() == 1) return blockEnergies[0] / 2;
    const std::size_t half = blockEnergies.size() / 2;
    return combineBlockEnergies(blockEnergies.first(half)) +
           combineBlockEnergies(blockEnergies.subspan(half));
}

namespace {
// One-thread seconds per pair term (a pair seen from one of its rows), energy
// and gradient, AVX2 path, medians of bench/cartesianBench on a 15-core Zen 3
// guest; the baseline path takes about twice as long, which only makes its
// teams a little small.
double secondsPerTerm(PairMetric::Kind kind) {
    switch (kind) {
        case PairMetric::Kind::L: return 0.85e-9;
        case PairMetric::Kind::H: return 0.65e-9;
        case PairMetric::Kind::G: return 0.72e-9;
        case PairMetric::Kind::C: return 1.05e-9;
        case PairMetric::Kind::Riesz: return 6.3e-9;
    }
    return 1e-9;
}
}  // namespace

int PairEngine::teamSize(std::size_t pointCount, std::size_t blocks) const {
    const double terms = static_cast<double>(pointCount) * static_cast<double>(blocks) *
                         static_cast<double>(rowsPerBlock);
    int team = threads::threadsForSeconds(terms * secondsPerTerm(metric_.kind));
    if (maxThreads_ > 0) team = std::min(team, maxThreads_);
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(team, 1)),
                                                  std::max<std::size_t>(blocks, 1)));
}

void PairEngine::evaluate(const UnitVectors& points, std::size_t firstBlock, std::size_t endBlock,
                          std::span<double> blockEnergies, UnitVectors* gradient) {
    const std::size_t n = points.size();
    if (endBlock > blockCount(n) || firstBlock > endBlock ||
        blockEnergies.size() != endBlock - firstBlock)
        throw std::invalid_argument("PairEngine: blocks outside the point set");
    if (gradient && gradient->size() != n) *gradient = UnitVectors(n);
    const auto rows = path_ == VectorPath::Avx2 ? pairKernel::rowsAvx2 : pairKernel::rowsBaseline;
    const std::size_t blocks = endBlock - firstBlock;

    auto evaluateBlock = [&](std::size_t k) {
        const Rows r = rowsOfBlock(firstBlock + k, n);
        double rowEnergies[rowsPerBlock];
        pairKernel::RowTask task{points.x.data(), points.y.data(), points.z.data(), n, metric_,
                                 r.begin, r.end, rowEnergies};
        if (gradient) {
            task.gx = gradient->x.data();
            task.gy = gradient->y.data();
            task.gz = gradient->z.data();
        }
        rows(task);
        double sum = 0;
        for (std::size_t i = 0; i < r.end - r.begin; ++i) sum += rowEnergies[i];
        blockEnergies[k] = sum;
    };

    // Blocks are independent and handed out one at a time: a thread held up
    // by other work on the machine delays only the block it holds.
    std::atomic<std::size_t> nextBlock{0};
    threads::runOnThreads(teamSize(n, blocks), [&](int) {
        for (std::size_t k; (k = nextBlock.fetch_add(1, std::memory_order_relaxed)) < blocks;)
            evaluateBlock(k);
    });
}

void PairEngine::evaluateBlocks(const UnitVectors& points, std::size_t firstBlock,
                                std::size_t endBlock, std::span<double> blockEnergies,
                                UnitVectors& gradient) {
    evaluate(points, firstBlock, endBlock, blockEnergies, &gradient);
}

void PairEngine::evaluateBlockEnergies(const UnitVectors& points, std::size_t firstBlock,
                                       std::size_t endBlock, std::span<double> blockEnergies) {
    evaluate(points, firstBlock, endBlock, blockEnergies, nullptr);
}

double PairEngine::energy(const UnitVectors& points) {
    blockEnergies_.resize(blockCount(points.size()));
    evaluateBlockEnergies(points, 0, blockEnergies_.size(), blockEnergies_);
    return combineBlockEnergies(blockEnergies_);
}

double PairEngine::energyAndGradient(const UnitVectors& points, UnitVectors& gradient) {
    blockEnergies_.resize(blockCount(points.size()));
    evaluateBlocks(points, 0, blockEnergies_.size(), blockEnergies_, gradient);
    return combineBlockEnergies(blockEnergies_);
}

}  // namespace vorlanix
