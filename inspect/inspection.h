#pragma once

#include <array>
#include <string>
#include <vector>

// Statistics and a picture of a point configuration on the unit sphere: the
// energies by the program's own evaluation, nearest-neighbour distances and
// the neighbour counts of the spherical Delaunay triangulation, which is the
// convex hull of the unit vectors.

struct Vec3 {
    double x, y, z;
};

// Every number in the file, in order, as angle pairs (longitude, latitude).
// Throws RunError for a file that cannot be read, a word that is not a
// finite number, or an odd count.
std::vector<double> readPointFile(const std::string& fileName);

// The points of angle pairs as unit vectors.
std::vector<Vec3> unitVectors(const std::vector<double>& angles);

struct SphereTriangulation {
    // Point indices, counter-clockwise seen from outside the sphere.
    std::vector<std::array<int, 3>> triangles;
    // Per triangle the centre of its circumcircle on the sphere: the corners
    // of the Voronoi cells.
    std::vector<Vec3> circumcentres;
    // Per point the triangles around it and its neighbours, both in
    // counter-clockwise order seen from outside; neighbours[k][i] is the
    // corner shared by trianglesAround[k][i] and the triangle after it.
    std::vector<std::vector<int>> trianglesAround;
    std::vector<std::vector<int>> neighbours;
};

// The convex hull of the points, from Qhull. `source` names the input in
// messages. Throws RunError when the points span no solid (fewer than four,
// all on one plane) or when two of them coincide or are too close to be told
// apart.
SphereTriangulation triangulateSphere(const std::vector<Vec3>& points, const std::string& source);

struct Inspection {
    int pointCount = 0;
    std::array<double, 3> energy{};  // metrics L, H, G
    double nearestChordMin = 0, nearestChordMax = 0;
    std::vector<double> angles;
    std::vector<Vec3> positions;
    SphereTriangulation triangulation;
    int charge = 0;  // sum over the points of 6 - neighbours

    int neighbourCount(int point) const {
        return static_cast<int>(triangulation.neighbours[point].size());
    }
    // Points with exactly `count` neighbours.
    int pointsWithNeighbours(int count) const;
    int pointsWithNeighboursFrom(int count) const;  // count or more
};

// Everything about a configuration of angle pairs. Throws RunError for a
// configuration that cannot be triangulated or has coincident points.
Inspection inspectConfiguration(const std::vector<double>& angles, const std::string& source);

// The statistics, one "name: value" item a line.
std::string inspectionReport(const Inspection& inspection);

// Two orthographic views of the Voronoi cells, the near and the far
// hemisphere, with a legend.
std::string svgPicture(const Inspection& inspection, const std::string& title);

// Writes a temporary file beside the target and renames it over the target
// once complete, so a reader never sees a partial file. Throws RunError.
void writeFileAtomically(const std::string& fileName, const std::string& contents);
