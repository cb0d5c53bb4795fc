#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/unitVectors.h"

namespace vorlanix {

// Unit vectors binned in a grid of cubes, for the distance questions that
// need no triangulation (which N = 2, 3, coplanar sets and too-close points
// do not have): every point's nearest neighbour and the pairs closer than a
// distance. About one point per occupied cube when spread over the sphere.
class PointGrid {
public:
    explicit PointGrid(const UnitVectors& points);

    struct Nearest {
        int point = -1;
        double squaredChord = 0;
    };
    // The nearest other point of point k (the lowest index among equals);
    // point -1 when there is no other point.
    Nearest nearest(int k) const;

    struct Pair {
        int first, second;  // first < second
        double squaredChord;
    };
    // Every pair whose squared chord is at most `limit`.
    std::vector<Pair> pairsWithin(double limit) const;

private:
    struct Cell {
        int x, y, z;
    };
    Cell cellOf(int k) const;
    std::uint64_t keyOf(int x, int y, int z) const;
    // The points of one cube: indices into order_.
    std::pair<std::size_t, std::size_t> pointsIn(int x, int y, int z) const;
    template <class Visit>
    void visitShell(const Cell& centre, int radius, Visit&& visit) const;

    const UnitVectors& points_;
    double side_;
    int cellsPerAxis_;
    std::vector<std::uint64_t> keys_;  // sorted
    std::vector<int> order_;           // points in the order of keys_
};

}  // namespace vorlanix
