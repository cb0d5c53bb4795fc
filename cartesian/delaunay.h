#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartesian/unitVectors.h"
#include "cartesian/vec3.h"

namespace vorlanix {

// The spherical Delaunay tessellation of a point set: the faces of the
// convex hull of its unit vectors. Where four or more points lie on one
// circle (the squares of a cube, the rectangles between aligned rings of
// latitude), they form one face with four or more corners, not an arbitrary
// split into triangles: so each point has exactly as many faces around it as
// its Voronoi cell has corners and edges.
struct SphericalDelaunay {
    // Point indices of each face, counter-clockwise seen from outside.
    std::vector<std::vector<int>> faces;
    // Per face the centre of its circumcircle on the sphere: a corner of the
    // Voronoi cells, and the point of the sphere farthest from the points
    // around it.
    std::vector<Vec3> centres;
    // Per point the faces around it and its neighbours, in the same
    // rotational order; neighbours[k][i] is the point shared by
    // facesAround[k][i] and the face after it, across the Voronoi edge
    // between those two faces' centres.
    std::vector<std::vector<int>> facesAround;
    std::vector<std::vector<int>> neighbours;

    int neighbourCount(int point) const { return static_cast<int>(neighbours[point].size()); }
};

// The tessellation, or the reason why the points have none (fewer than four,
// all on one plane, or points too close together for the hull to tell them
// apart in double precision).
struct DelaunayOutcome {
    std::optional<SphericalDelaunay> tessellation;
    std::string whyNone;
};

DelaunayOutcome sphericalDelaunay(const UnitVectors& points);

// The tessellation's edges alone, each once as (lower index, higher index),
// in increasing order, for a neighbour graph: above 20000 points found
// region by region in parallel (a hull of each region's points and those
// within a few neighbour chords of them), which gives the whole hull's
// edges wherever every empty circle is under a few chords across; where
// four or more points are cocircular to rounding level, the regions may
// split them differently. The same edges for every thread count. Empty
// where there is no hull.
std::optional<std::vector<std::pair<int, int>>> delaunayEdges(const UnitVectors& points);

// The same region by region whatever the point count, with regions of
// about `pointsPerRegion` points (delaunayEdges: 10^4): for tests, which
// need many regions on few points.
std::optional<std::vector<std::pair<int, int>>> delaunayEdgesByRegions(const UnitVectors& points,
                                                                       double pointsPerRegion);

}  // namespace vorlanix
