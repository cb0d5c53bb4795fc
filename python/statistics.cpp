// stats(): what vorlanix-inspect prints about a configuration, and its picture.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/unitVectors.h"
#include "inspect/inspection.h"
#include "python/points.h"
#include "python/statistics.h"
#include "python/support.h"

namespace vorlanix::python {

namespace {

struct Stats {
    int points = 0;
    std::map<std::string, double> energy;
    double nearestChordMin = 0, nearestChordMax = 0;
    py::array_t<int> neighbours;
    std::map<int, int> neighbourCounts;
    py::array_t<int> triangles;
    int charge = 0;
    std::string report;
};

Stats statsOf(const Inspection& inspection) {
    Stats s;
    s.points = inspection.pointCount;
    s.energy = {{"L", inspection.energy[0]}, {"H", inspection.energy[1]}, {"G", inspection.energy[2]}};
    s.nearestChordMin = inspection.nearestChordMin;
    s.nearestChordMax = inspection.nearestChordMax;
    s.neighbours = py::array_t<int>(inspection.pointCount);
    int* counts = s.neighbours.mutable_data();
    for (int k = 0; k < inspection.pointCount; ++k) {
        counts[k] = inspection.neighbourCount(k);
        ++s.neighbourCounts[counts[k]];
    }
    const auto& triangles = inspection.triangulation.triangles;
    s.triangles = py::array_t<int>({static_cast<py::ssize_t>(triangles.size()), py::ssize_t{3}});
    int* corners = s.triangles.mutable_data();
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int c = 0; c < 3; ++c) corners[3 * t + c] = triangles[t][c];
    s.charge = inspection.charge;
    s.report = inspectionReport(inspection);
    return s;
}

Stats stats(const py::object& pointsArgument, std::optional<std::string> svg,
            std::optional<std::string> title) {
    const DoubleArray array = pointArray(pointsArgument, Layout::Either);
    std::vector<double> angles;
    if (isAngles(array))
        angles.assign(array.data(), array.data() + array.size());
    else
        angles = toAngles(unitVectors(array));
    const std::string name = title.value_or(std::to_string(rows(array)) + " points");

    const Inspection inspection = reported(ErrorKind::Value, [&] {
        const py::gil_scoped_release released;
        useThreads();
        return inspectConfiguration(angles, name);
    });
    if (svg)
        reported(ErrorKind::OS, [&] {
            const py::gil_scoped_release released;
            writeFileAtomically(*svg, svgPicture(inspection, name));
        });
    return statsOf(inspection);
}

}  // namespace

void bindStatistics(py::module_& m) {
    py::class_<Stats>(m, "Stats", R"(What stats() finds; the items of vorlanix-inspect.

Attributes
----------
points : int
energy : dict
    {"L": ..., "H": ..., "G": ...}, the program's own (exact) evaluations.
nearest_chord_min, nearest_chord_max : float
    The smallest and largest chord from a point to its nearest neighbour.
neighbours : ndarray of int, shape (N,)
    Each point's neighbour count in the spherical Delaunay triangulation.
neighbour_counts : dict
    {neighbour count: how many points have it}, for the counts that occur.
triangles : ndarray of int, shape (2N - 4, 3)
    The Delaunay triangles, point indices counter-clockwise from outside.
charge : int
    The sum of 6 - neighbours over the points (12 for every triangulation).
report : str
    The report of vorlanix-inspect, byte for byte (also str(stats)).)")
        .def_readonly("points", &Stats::points)
        .def_readonly("energy", &Stats::energy)
        .def_readonly("nearest_chord_min", &Stats::nearestChordMin)
        .def_readonly("nearest_chord_max", &Stats::nearestChordMax)
        .def_readonly("neighbours", &Stats::neighbours)
        .def_readonly("neighbour_counts", &Stats::neighbourCounts)
        .def_readonly("triangles", &Stats::triangles)
        .def_readonly("charge", &Stats::charge)
        .def_readonly("report", &Stats::report)
        .def("__str__", [](const Stats& s) { return s.report; })
        .def("__repr__", [](const Stats& s) {
            std::string counts;
            for (const auto& [neighbours, points] : s.neighbourCounts)
                counts += (counts.empty() ? "" : ", ") + std::to_string(neighbours) + ": " +
                          std::to_string(points);
            return "Stats(points=" + std::to_string(s.points) + ", neighbour_counts={" + counts +
                   "}, charge=" + std::to_string(s.charge) + ")";
        });

    m.def("stats", &stats, py::arg("points"), py::arg("svg") = py::none(),
          py::arg("title") = py::none(),
          R"(Statistics of a configuration, as vorlanix-inspect prints them.

Parameters
----------
points : array_like, shape (N, 2) or (N, 3)
    Angle pairs or unit vectors; N >= 4, spanning a solid, no two equal.
svg : str, optional
    Also draw the Voronoi cells, coloured by neighbour count, in two
    hemisphere views, into this SVG file (written whole or not at all).
title : str, optional
    The picture's title; "<N> points" by default.

Returns
-------
Stats

ValueError for points that cannot be triangulated (fewer than four, all on
one plane, coincident); OSError when the picture cannot be written.)");
}

}  // namespace vorlanix::python
