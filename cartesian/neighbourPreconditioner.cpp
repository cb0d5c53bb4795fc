#include "cartesian/neighbourPreconditioner.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "cartesian/delaunay.h"

namespace vorlanix {

// Conjugate gradients, not a factorisation: at 10^6 points Eigen's sparse
// LDL^T (AMD ordering) held 95 nonzeros a row and took 115 s to compute,
// while the shift keeps P's condition below 30, so that CG reaches its
// tolerance in a few tens of products with P's seven nonzeros a row (0.57 s
// for the three coordinates at 10^6 on three loaded cores, to a residual
// of 1e-6).
struct NeighbourPreconditioner::Factor {
    Eigen::SparseMatrix<double> matrix;
    // One solver a coordinate: a solve keeps its iteration count and error
    // in its solver, so that two at once on one solver would race.
    Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper> cg[3];
};

namespace {

// Of the residual's norm to the right side's: P^-1 only models the inverse
// Hessian. At 2·10^4 points 1e-4 took as many evaluations as 1e-6 with
// half the products.
constexpr double kSolveTolerance = 1e-4;

double chord(const UnitVectors& points, int i, int j) {
    const double dx = points.x[i] - points.x[j], dy = points.y[i] - points.y[j], dz = points.z[i] - points.z[j];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

NeighbourPreconditioner::NeighbourPreconditioner(std::unique_ptr<Factor> factor, double neighbourDistance)
    : factor_(std::move(factor)), neighbourDistance_(neighbourDistance) {}

NeighbourPreconditioner::~NeighbourPreconditioner() = default;

std::unique_ptr<NeighbourPreconditioner> NeighbourPreconditioner::build(
    const UnitVectors& points, const NeighbourPreconditionerSettings& settings) {
    const std::optional<std::vector<std::pair<int, int>>> found = delaunayEdges(points);
    if (!found) return nullptr;
    const std::vector<std::pair<int, int>>& edges = *found;

    // The weights: exp(-A (r / r_nn - 1)) about the mean neighbour chord.
    std::vector<double> chords(edges.size());
    double sum = 0;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        chords[e] = chord(points, edges[e].first, edges[e].second);
        sum += chords[e];
    }
    const double neighbourDistance = sum / static_cast<double>(edges.size());
    const std::size_t n = points.size();
    std::vector<double> degree(n, 0);
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(2 * edges.size() + n);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const double weight = std::exp(-settings.weightDecay * (chords[e] / neighbourDistance - 1));
        const auto [i, j] = edges[e];
        entries.emplace_back(i, j, -weight);
        entries.emplace_back(j, i, -weight);
        degree[i] += weight;
        degree[j] += weight;
    }
    double degreeSum = 0;
    for (double d : degree) degreeSum += d;
    const double shift = settings.relativeShift * degreeSum / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        entries.emplace_back(static_cast<int>(i), static_cast<int>(i), degree[i] + shift);

    auto factor = std::make_unique<Factor>();
    factor->matrix.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    factor->matrix.setFromTriplets(entries.begin(), entries.end());
    for (auto& cg : factor->cg) {
        cg.setTolerance(kSolveTolerance);
        cg.compute(factor->matrix);
        if (cg.info() != Eigen::Success) return nullptr;
    }
    return std::unique_ptr<NeighbourPreconditioner>(new NeighbourPreconditioner(
        std::move(factor), neighbourDistance));
}

void NeighbourPreconditioner::solve(const UnitVectors& g, UnitVectors& z) const {
    const auto n = static_cast<Eigen::Index>(g.size());
    if (z.size() != g.size()) z = UnitVectors(g.size());
    const AlignedDoubles* in[3] = {&g.x, &g.y, &g.z};
    AlignedDoubles* out[3] = {&z.x, &z.y, &z.z};
    // The coordinates apart, each solve sequential: the same bits on every
    // thread count.
#pragma omp parallel for num_threads(3) schedule(static, 1)
    for (int c = 0; c < 3; ++c) {
        const Eigen::Map<const Eigen::VectorXd> right(in[c]->data(), n);
        const Eigen::VectorXd solved = factor_->cg[c].solve(right);
        for (Eigen::Index i = 0; i < n; ++i) (*out[c])[i] = solved[i];
    }
}

}  // namespace vorlanix
