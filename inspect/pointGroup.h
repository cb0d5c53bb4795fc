#pragma once

#include <array>
#include <string>
#include <vector>

#include "cartesian/unitVectors.h"

namespace vorlanix {

// The symmetry of a point set on the unit sphere: the orthogonal maps that
// fix the sphere's centre and carry every point onto a point of the set,
// within a tolerance on the positions.
//
// The default tolerance, 1e-3 (a chord, in units of the sphere's radius),
// lies in the middle of the range where the groups of relaxed minima do not
// change: a minimum relaxed to the relaxation's default gradient tolerance
// matches its symmetry images only to a few 1e-6 (N = 110: 4e-6), so that
// below 1e-5 true symmetries are lost, while the groups of every measured
// minimum stay the published ones up to 3e-2 (N = 110, whose second moments
// nearly make a symmetric top, included). See docs/point-group.md.
constexpr double kPointGroupTolerance = 1e-3;
// The tolerances a caller may choose: from far below the rounding of any
// relaxed minimum to where distinct points of a few hundred start to merge.
constexpr double kPointGroupToleranceMin = 1e-12;
constexpr double kPointGroupToleranceMax = 0.05;

using Matrix3 = std::array<double, 9>;  // row-major

struct PointGroup {
    // Schoenflies symbol: C1, Cs, Ci, Cn, Cnv, Cnh, Dn, Dnd, Dnh, S2n, T, Td,
    // Th, O, Oh, I, Ih; D∞h for two antipodal points and C∞v for one (UTF-8).
    // "?" when the maps found within the tolerance make no group (some
    // near-symmetries pass it and others do not), or for points closer
    // together than the tolerance.
    std::string symbol;
    // The maps found (the identity first); empty for the infinite groups.
    std::vector<Matrix3> operations;
    // The largest distance from an image of a point to the point it lands
    // on, over every map: how symmetric the set is within the tolerance.
    double deviation = 0;
};

// Throws RunError for an empty point set or a tolerance that is not a
// positive number below 0.1.
PointGroup findPointGroup(const UnitVectors& points, double tolerance = kPointGroupTolerance);

}  // namespace vorlanix
