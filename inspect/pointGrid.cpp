#include "inspect/pointGrid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "cartesian/vec3.h"

namespace vorlanix {

PointGrid::PointGrid(const UnitVectors& points) : points_(points) {
    const std::size_t count = points.size();
    // Cubes of side 2/sqrt(N): the sphere's 4 pi meets about pi N / 4 of
    // them, so a point has about one other in its own cube and its neighbours
    // in the cubes around it, while the sorted keys stay O(N).
    side_ = count > 1 ? std::min(2.0, 2.0 / std::sqrt(static_cast<double>(count))) : 2.0;
    cellsPerAxis_ = std::max(1, static_cast<int>(std::ceil(2.0 / side_)));
    std::vector<std::pair<std::uint64_t, int>> keyed(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Cell c = cellOf(static_cast<int>(k));
        keyed[k] = {keyOf(c.x, c.y, c.z), static_cast<int>(k)};
    }
    std::sort(keyed.begin(), keyed.end());
    keys_.resize(count);
    order_.resize(count);
    for (std::size_t k = 0; k < count; ++k) keys_[k] = keyed[k].first, order_[k] = keyed[k].second;
}

PointGrid::Cell PointGrid::cellOf(int k) const {
    auto index = [&](double coordinate) {
        const int i = static_cast<int>(std::floor((coordinate + 1) / side_));
        return std::clamp(i, 0, cellsPerAxis_ - 1);
    };
    return {index(points_.x[k]), index(points_.y[k]), index(points_.z[k])};
}

std::uint64_t PointGrid::keyOf(int x, int y, int z) const {
    const auto m = static_cast<std::uint64_t>(cellsPerAxis_);
    return (static_cast<std::uint64_t>(x) * m + static_cast<std::uint64_t>(y)) * m +
           static_cast<std::uint64_t>(z);
}

std::pair<std::size_t, std::size_t> PointGrid::pointsIn(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0 || x >= cellsPerAxis_ || y >= cellsPerAxis_ || z >= cellsPerAxis_)
        return {0, 0};
    const auto range = std::equal_range(keys_.begin(), keys_.end(), keyOf(x, y, z));
    return {static_cast<std::size_t>(range.first - keys_.begin()),
            static_cast<std::size_t>(range.second - keys_.begin())};
}

// Calls visit(point) for every point in the cubes at Chebyshev distance
// exactly `radius` from the centre cube.
template <class Visit>
void PointGrid::visitShell(const Cell& centre, int radius, Visit&& visit) const {
    for (int dx = -radius; dx <= radius; ++dx)
        for (int dy = -radius; dy <= radius; ++dy) {
            const bool onFace = std::abs(dx) == radius || std::abs(dy) == radius;
            // Inside the shell only the two caps in z belong to it.
            for (int dz = -radius; dz <= radius; dz += onFace || radius == 0 ? 1 : 2 * radius) {
                const auto [begin, end] = pointsIn(centre.x + dx, centre.y + dy, centre.z + dz);
                for (std::size_t i = begin; i < end; ++i) visit(order_[i]);
                if (radius == 0) break;
            }
        }
}

PointGrid::Nearest PointGrid::nearest(int k) const {
    Nearest best;
    auto consider = [&](int j) {
        if (j == k) return;
        const double d2 = squaredChord(points_, k, j);
        if (best.point < 0 || d2 < best.squaredChord ||
            (d2 == best.squaredChord && j < best.point))
            best = {j, d2};
    };
    const Cell centre = cellOf(k);
    const long long count = static_cast<long long>(points_.size());
    for (int radius = 0; radius <= cellsPerAxis_; ++radius) {
        const long long cubes = (2LL * radius + 1) * (2LL * radius + 1) * (2LL * radius + 1);
        if (cubes > count) {
            // A point far from all others (in a clustered set): scanning
            // every point costs less than the shells still to come.
            for (int j = 0; j < count; ++j) consider(j);
            return best;
        }
        visitShell(centre, radius, consider);
        // Every point beyond the cubes seen so far is more than radius cube
        // sides away along some axis. A tie at the bound may still lie
        // beyond, so the bound must be passed strictly.
        const double reach = radius * side_;
        if (best.point >= 0 && best.squaredChord < reach * reach) return best;
    }
    return best;
}

std::vector<PointGrid::Pair> PointGrid::pairsWithin(double limit) const {
    std::vector<Pair> pairs;
    // Compared as doubles: an infinite limit is every pair.
    const double cubes = std::ceil(std::sqrt(limit) / side_);
    const int reach = cubes < cellsPerAxis_ ? static_cast<int>(cubes) : cellsPerAxis_;
    for (int k = 0; k < static_cast<int>(points_.size()); ++k) {
        const Cell centre = cellOf(k);
        for (int radius = 0; radius <= reach; ++radius)
            visitShell(centre, radius, [&](int j) {
                if (j <= k) return;
                const double d2 = squaredChord(points_, k, j);
                if (d2 <= limit) pairs.push_back({k, j, d2});
            });
    }
    return pairs;
}

}  // namespace vorlanix
