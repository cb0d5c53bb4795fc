#pragma once

#include <vector>

#include "cartesian/delaunay.h"

namespace vorlanix {

// A connected group of defects (points whose neighbour count is not 6),
// each bound to the next as neighbours of opposite charge: a 5 beside a 7,
// as in the chains of dislocations that scars are. A lone defect is a
// group of one.
struct DefectGroup {
    std::vector<int> points;  // increasing
    int charge = 0;           // sum of 6 - neighbour count
};

// Every group of defects of a tessellation, in the order of their lowest
// points: what inspection reports as scars and lone fives and sevens, and
// what the search's moves aimed at defects act on.
std::vector<DefectGroup> defectGroups(const SphericalDelaunay& delaunay);

}  // namespace vorlanix
