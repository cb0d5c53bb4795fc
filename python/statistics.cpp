// stats(): what vorlanix-inspect measures about a configuration, and its
// pictures, from the same functions the command calls.
#include "python/statistics.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cartesian/unitVectors.h"
#include "common/atomicFile.h"
#include "inspect/htmlPage.h"
#include "inspect/inspection.h"
#include "inspect/pointGroup.h"
#include "python/points.h"
#include "python/support.h"

namespace vorlanix::python {

namespace {

// Accepts both spellings of the word and matches exactly, so "Area" with a capital raises
// ValueError. stats() calls it once just to check the argument; writeSvg() and writeHtml() call it
// again for the value.
CellColouring colouringOf(const std::string& word) {
    if (word == "neighbours" || word == "neighbors") return CellColouring::Neighbours;
    if (word == "area") return CellColouring::Area;
    throw py::value_error("unknown colouring '" + word + "': \"neighbours\" or \"area\"");
}

// Shared by the SVG, HTML and CSV writers, which hand over text already complete in memory. The
// path is checked while the GIL is held; the GIL is then released for the disk work alone, which
// is allowed because the callback touches no Python object, only the caller's string.
void writeText(const std::string& path, const std::string& contents) {
    checkedPath(path);
    reported(ErrorKind::OS, [&] {
        const py::gil_scoped_release released;
        writeFileAtomically(path.c_str(), [&](std::FILE* out) {
            // With an item size of 1, fwrite returns the number of bytes written, so a short write
            // compares unequal and the callback returns false. Empty contents give 0 == 0 and
            // count as success.
            return std::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
        });
    });
}

// The measures of one call, kept whole: the arrays are made when asked for.
struct Stats {
    // Pointer to const, so copies of a Stats share one result that nobody changes after stats()
    // has built it. That is also what lets the writers read it with the GIL released.
    std::shared_ptr<const Inspection> inspection;
    // Fallback for write_svg() and write_html() when they are called without a title of their own.
    std::string title;

    const Inspection& r() const { return *inspection; }
    // Null when the inspection has no tessellation, so callers test it before using it. The
    // pointer leads into the shared inspection and must not outlive this Stats.
    const CellMeasures* cells() const { return r().cells ? &*r().cells : nullptr; }

    // Serves both energy and exact_energy. The metric's name is the key, so a metric listed twice
    // would keep its last value, and an empty list gives an empty dict rather than None.
    py::dict energies(const std::vector<EnergyValue>& values) const {
        py::dict d;
        for (const EnergyValue& e : values) d[py::str(e.metric)] = e.value;
        return d;
    }
    // Each call builds a new array that owns its memory, so changing it in Python leaves the
    // measures as they were.
    py::object neighbours() const {
        if (!cells()) return py::none();
        py::array_t<int> counts(r().pointCount);
        for (int k = 0; k < r().pointCount; ++k) counts.mutable_data()[k] = cells()->neighbourCount(k);
        return counts;
    }
    // Without cells this gives an empty dict, where neighbours() gives None.
    py::dict neighbourCounts() const {
        py::dict d;
        if (!cells()) return d;
        std::vector<int> histogram;
        for (int k = 0; k < r().pointCount; ++k) {
            const auto n = static_cast<std::size_t>(cells()->neighbourCount(k));
            // Index n needs a size of n + 1, and resize() fills the new slots with zero. Counts of
            // 5, 6, 5 grow the vector to 6 and then 7 entries, ending with histogram[5] = 2 and
            // histogram[6] = 1, which becomes {5: 2, 6: 1}.
            if (histogram.size() <= n) histogram.resize(n + 1);
            ++histogram[n];
        }
        // Walking upwards puts the keys in ascending order, since a Python dict keeps the order of
        // insertion. Neighbour counts that no point has are left out.
        for (std::size_t n = 0; n < histogram.size(); ++n)
            if (histogram[n] > 0) d[py::int_(n)] = histogram[n];
        return d;
    }
    // array_t copies the data when it is given a pointer without a base object, so the array stays
    // valid after the Stats is gone.
    py::object cellArea() const {
        if (!cells()) return py::none();
        return py::array_t<double>(static_cast<py::ssize_t>(cells()->cellArea.size()),
                                   cells()->cellArea.data());
    }
    // Each face is cast to a Python sequence first and then made a tuple, so it cannot be changed
    // and can serve as a dict key or set member.
    py::object faces() const {
        if (!cells()) return py::none();
        py::list list;
        for (const auto& face : cells()->delaunay.faces) list.append(py::tuple(py::cast(face)));
        return list;
    }
    // Each entry is a pair: the tuple of the group's points, then its charge.
    py::object scars() const {
        if (!cells()) return py::none();
        py::list list;
        for (const DefectGroup& scar : cells()->scars)
            list.append(py::make_tuple(py::tuple(py::cast(scar.points)), scar.charge));
        return list;
    }
    // Read from the inspection itself and not from the cells, so it is a list even where there is
    // no tessellation.
    py::list shortestPairs() const {
        py::list list;
        for (const ClosePair& p : r().shortestPairs) list.append(py::make_tuple(p.first, p.second, p.chord));
        return list;
    }
    // Calls value only when a point group was found, and gives None otherwise. The callers'
    // lambdas can therefore use the group without testing for it.
    template <class Value>
    py::object ofPointGroup(Value value) const {
        return r().pointGroup ? py::cast(value(*r().pointGroup)) : py::none();
    }
    // Takes a pointer to a member, so one template serves the plain fields of CellMeasures
    // whatever their type, with None when there are no cells. A new field of that kind needs only
    // another property line in bindStatistics().
    template <class Value>
    py::object ofCells(Value CellMeasures::*field) const {
        return cells() ? py::cast(cells()->*field) : py::none();
    }

    // Works in three steps: check the colour, draw the whole picture in memory, then write it. A
    // wrong colour or a failed drawing therefore ends the call before the file is touched. Drawing
    // errors are reported as ErrorKind::Value, writing errors as ErrorKind::OS.
    void writeSvg(const std::string& path, std::optional<std::string> pictureTitle,
                  const std::string& colour) const {
        const CellColouring colouring = colouringOf(colour);
        const std::string picture = reported(ErrorKind::Value, [&] {
            // The guard lives inside the lambda, so an exception unwinds it and the GIL is held
            // again before reported() sees the error.
            const py::gil_scoped_release released;
            // Only a missing title falls back to the stored one; an empty string counts as given
            // and is used as it is.
            return svgPicture(r(), pictureTitle.value_or(title), colouring);
        });
        writeText(path, picture);
    }

    void writeHtml(const std::string& path, std::optional<std::string> pageTitle,
                   const std::string& colour) const {
        const CellColouring colouring = colouringOf(colour);
        // Tested before the page is built, so nothing is written in a build without the viewer.
        // pybind11 turns std::runtime_error into RuntimeError. The colour is looked at first, so
        // an unknown one raises ValueError even in such a build.
        if (!viewerMissingReason().empty())
            throw std::runtime_error("no 3-D page: " + std::string(viewerMissingReason()));
        const std::string page = reported(ErrorKind::Value, [&] {
            const py::gil_scoped_release released;
            return htmlPage(r(), pageTitle.value_or(title), colouring);
        });
        writeText(path, page);
    }
};

// Checks the arguments first, so that a wrong one fails before the costly measuring, then inspects
// with the GIL released, and last writes the files asked for. The SVG comes before the page: if
// the page fails, the call raises and returns no Stats, but the SVG already written stays.
Stats stats(const py::object& pointsArgument, std::optional<std::string> svg,
            std::optional<std::string> title, const std::string& colour,
            const std::vector<double>& riesz, bool exact, bool energies, int pairs,
            std::optional<std::string> html, bool symmetry, double symmetryTolerance) {
    const DoubleArray array = pointArray(pointsArgument, Layout::Either);
    // Both paths are checked here, ahead of the measuring, although writeText() checks them again
    // when it writes.
    if (svg) checkedPath(*svg, "svg");
    if (html) checkedPath(*html, "html");
    // An empty array gets its own message, ahead of the pointCount() call, whose result is not
    // used.
    if (rows(array) == 0) throw py::value_error("there are no points");
    pointCount(rows(array));
    if (pairs < 0) throw py::value_error("pairs must be >= 0, got " + std::to_string(pairs));
    // Written so that NaN fails it too.
    if (!(symmetryTolerance >= kPointGroupToleranceMin && symmetryTolerance <= kPointGroupToleranceMax)) {
        // A stream is used because std::to_string prints six decimals: a bound of 1e-12 would read
        // 0.000000 there, while the stream prints 1e-12.
        std::ostringstream message;
        message << "symmetry_tolerance must be in [" << kPointGroupToleranceMin << ", "
                << kPointGroupToleranceMax << "], got " << symmetryTolerance;
        throw py::value_error(message.str());
    }
    // The result is dropped; the call is there to raise on an unknown colour before the measuring
    // starts, even when neither svg nor html is given.
    colouringOf(colour);
    InspectOptions options;
    options.pointGroup = symmetry;
    options.pointGroupTolerance = symmetryTolerance;
    options.energies = energies;
    options.rieszExponents = riesz;
    options.exactEnergies = exact;
    options.shortestPairs = pairs;
    options.threads = threadSetting();

    // The layout decides the path. Three-column input is turned into vectors here, while the GIL
    // is still held; for angles the vectors stay empty, because inspectAngles() takes the array's
    // own values.
    const bool angles = isAngles(array);
    UnitVectors vectors = angles ? UnitVectors() : unitVectors(array);
    // The inspection runs without the GIL, so other Python threads can go on. The lambda works on
    // locals of this function, and array keeps the NumPy buffer alive until it returns.
    auto inspection = reported(ErrorKind::Value, [&] {
        const py::gil_scoped_release released;
        useThreads();
        return std::make_shared<const Inspection>(
            angles ? inspectAngles(values(array), options)
                   : inspect(vectors, options, InputLayout::UnitVectors));
    });
    // Without a title, 12 rows give "12 points". The two writers below pass no title, so they use
    // this stored one.
    Stats result{std::move(inspection), title.value_or(std::to_string(rows(array)) + " points")};
    if (svg) result.writeSvg(*svg, std::nullopt, colour);
    if (html) result.writeHtml(*html, std::nullopt, colour);
    return result;
}

}  // namespace

// Registers Stats before the function that returns it, so that pybind11 can name the type in the
// signature of stats(). The class gets no constructor, so Python code obtains one from stats()
// only. The properties are worked out at each access: a loop over neighbours or faces should keep
// the value in a variable instead of asking again for each item.
void bindStatistics(py::module_& m) {
    py::class_<Stats>(m, "Stats", R"(What stats() measured: the items of vorlanix-inspect.

Attributes
----------
points : int
layout : str
    "angles" or "xyz", the layout of the input.
energy : dict
    {"L": ..., "H": ..., "G": ..., "C": ..., "s=<v>": ...} from the unit
    vectors (empty with energies=False).
exact_energy : dict
    {"L", "H", "G"} by the program's own evaluation of the angles, bit for
    bit what Vorlanix computes (with exact=True only).
nearest_chord : ndarray, shape (N,)
    Each point's chord to its nearest neighbour.
nearest_chord_min, nearest_chord_max : float
shortest_pairs : list of (i, j, chord)
    The closest pairs, nearest first.
why_no_cells : str or None
    Why there is no Voronoi tessellation (fewer than four points, all on one
    plane, points too close); the cell measures below are then None.
neighbours : ndarray of int, shape (N,)
    Each point's neighbour count: the edges of its Voronoi cell.
neighbour_counts : dict
    {neighbour count: how many points have it}.
cell_area : ndarray, shape (N,)
    Each Voronoi cell's area (steradians; they add up to 4 pi).
cell_area_min, cell_area_max, cell_area_std : float
    Relative to the mean area 4 pi / N.
covering_chord, covering_angle : float
    The covering radius, as a chord and as an angle.
mesh_ratio : float
    The covering radius over half the minimum distance.
charge : int
    Sum of 6 - neighbours (12 for every tessellation of the sphere).
faces : list of tuples
    The Delaunay faces, counter-clockwise from outside; four or more corners
    where as many points lie on one circle.
scars : list of (points, charge)
    Groups of bound defects; isolated_fives, isolated_sevens,
    isolated_others count the unbound ones.
point_group : str or None
    The Schoenflies symbol of the symmetry group (C1, Cs, ..., Oh, Ih; D∞h
    for two antipodal points, "?" where the maps within the tolerance make
    no group); None with symmetry=False.
point_group_tolerance : float or None
    The tolerance it was found with (a chord).
point_group_deviation : float or None
    The largest distance from an image of a point to the point it lands on,
    over every symmetry found.
report, json, csv : str
    The command's text report (also str(stats)), its --json summary and its
    --csv table, byte for byte.)")
        .def_property_readonly("points", [](const Stats& s) { return s.r().pointCount; })
        .def_property_readonly("layout", [](const Stats& s) {
            return s.r().layout == InputLayout::Angles ? "angles" : "xyz";
        })
        .def_property_readonly("energy", [](const Stats& s) { return s.energies(s.r().energies); })
        .def_property_readonly("exact_energy",
                               [](const Stats& s) { return s.energies(s.r().exactEnergies); })
        .def_property_readonly("nearest_chord",
                               [](const Stats& s) {
                                   // Copied like the cell areas, but not dependent on the cells,
                                   // so it is an array even where the tessellation is missing.
                                   return py::array_t<double>(
                                       static_cast<py::ssize_t>(s.r().nearestChord.size()),
                                       s.r().nearestChord.data());
                               })
        .def_property_readonly("nearest_chord_min", [](const Stats& s) { return s.r().nearestChordMin; })
        .def_property_readonly("nearest_chord_max", [](const Stats& s) { return s.r().nearestChordMax; })
        .def_property_readonly("shortest_pairs", &Stats::shortestPairs)
        .def_property_readonly("why_no_cells",
                               [](const Stats& s) -> py::object {
                                   // The counterpart of the cell measures: None exactly when there
                                   // are cells, otherwise the reason as text.
                                   if (s.cells()) return py::none();
                                   return py::str(s.r().whyNoCells);
                               })
        .def_property_readonly("neighbours", &Stats::neighbours)
        .def_property_readonly("neighbour_counts", &Stats::neighbourCounts)
        .def_property_readonly("cell_area", &Stats::cellArea)
        .def_property_readonly("cell_area_min", [](const Stats& s) { return s.ofCells(&CellMeasures::cellAreaMin); })
        .def_property_readonly("cell_area_max", [](const Stats& s) { return s.ofCells(&CellMeasures::cellAreaMax); })
        .def_property_readonly("cell_area_std", [](const Stats& s) { return s.ofCells(&CellMeasures::cellAreaStdDev); })
        .def_property_readonly("covering_chord", [](const Stats& s) { return s.ofCells(&CellMeasures::coveringChord); })
        .def_property_readonly("covering_angle", [](const Stats& s) { return s.ofCells(&CellMeasures::coveringAngle); })
        .def_property_readonly("mesh_ratio",
                               [](const Stats& s) -> py::object {
                                   // meshRatio() is a method of the inspection and not a field of
                                   // CellMeasures, so ofCells() cannot fetch it and the test for
                                   // cells is made here.
                                   if (!s.cells()) return py::none();
                                   return py::float_(s.r().meshRatio());
                               })
        .def_property_readonly("charge", [](const Stats& s) { return s.ofCells(&CellMeasures::charge); })
        .def_property_readonly("faces", &Stats::faces)
        .def_property_readonly("scars", &Stats::scars)
        .def_property_readonly("isolated_fives", [](const Stats& s) { return s.ofCells(&CellMeasures::isolatedFives); })
        .def_property_readonly("isolated_sevens", [](const Stats& s) { return s.ofCells(&CellMeasures::isolatedSevens); })
        .def_property_readonly("isolated_others", [](const Stats& s) { return s.ofCells(&CellMeasures::isolatedOthers); })
        .def_property_readonly("point_group",
                               [](const Stats& s) { return s.ofPointGroup([](const PointGroup& g) { return g.symbol; }); })
        .def_property_readonly("point_group_tolerance",
                               [](const Stats& s) {
                                   // The tolerance is kept in the inspection, not in the
                                   // PointGroup, hence the capture. Going through ofPointGroup()
                                   // still gives None when there is no group to which the
                                   // tolerance would apply.
                                   return s.ofPointGroup([&](const PointGroup&) { return s.r().pointGroupTolerance; });
                               })
        .def_property_readonly("point_group_deviation",
                               [](const Stats& s) { return s.ofPointGroup([](const PointGroup& g) { return g.deviation; }); })
        .def_property_readonly("report", [](const Stats& s) { return textReport(s.r()); })
        .def_property_readonly("json", [](const Stats& s) { return jsonReport(s.r()); })
        .def_property_readonly("csv", [](const Stats& s) { return csvTable(s.r()); })
        .def("write_svg", &Stats::writeSvg, py::arg("path"), py::arg("title") = py::none(),
             py::arg("colour") = "neighbours",
             R"(Draw the Voronoi cells in two hemisphere views into an SVG file, written whole or not at all.

Parameters
----------
path : str, bytes or os.PathLike
title : str, optional
    The title ("<N> points", or stats()'s title=, by default).
colour : str
    "neighbours" (the neighbour count) or "area" (the cell's area).

Raises
------
ValueError
    There are no cells, or the colouring is unknown.
OSError
    The file cannot be written.)")
        .def("write_html", &Stats::writeHtml, py::arg("path"), py::arg("title") = py::none(),
             py::arg("colour") = "neighbours",
             R"(Write a self-contained page that shows the Voronoi cells on a sphere to turn, zoom and point at.

WebGL; it opens from the file with no network, with the picture's colours
and legend and the report's summary.

Parameters
----------
path : str, bytes or os.PathLike
title : str, optional
    The title ("<N> points", or stats()'s title=, by default).
colour : str
    "neighbours" (the neighbour count) or "area" (the cell's area).

Raises
------
ValueError
    There are no cells, or the colouring is unknown.
OSError
    The file cannot be written.
RuntimeError
    This build has no viewer (the reason says why).)")
        .def("write_csv", [](const Stats& s, const std::string& path) { writeText(path, csvTable(s.r())); },
             py::arg("path"), R"(Write the per-point table (the command's --csv) into a file.

Parameters
----------
path : str, bytes or os.PathLike

Raises
------
OSError
    The file cannot be written.)")
        .def("__str__", [](const Stats& s) { return textReport(s.r()); })
        .def("__repr__", [](const Stats& s) {
            std::string text = "Stats(points=" + std::to_string(s.r().pointCount);
            if (const CellMeasures* c = s.cells()) {
                std::string counts;
                // A point has at most N - 1 neighbours, so running n up to the point count covers
                // every possible value. Zero counts are skipped, and the comma is left out before
                // the first entry. Twelve points with five neighbours each give {5: 12} and a
                // charge of 12 * (6 - 5) = 12.
                for (int n = 0; n <= s.r().pointCount; ++n)
                    if (const int k = c->pointsWithNeighbours(n))
                        counts += (counts.empty() ? "" : ", ") + std::to_string(n) + ": " + std::to_string(k);
                text += ", neighbour_counts={" + counts + "}, charge=" + std::to_string(c->charge) +
                        ", scars=" + std::to_string(c->scars.size());
            } else {
                text += ", no cells";
            }
            return text + ")";
        });

    // pybind11 pairs the py::arg entries with the parameters of stats() by position, so both lists
    // must keep the same order; html, for example, stands after pairs in both. The default
    // tolerance comes from a constant, but the help text spells out 1e-3 and the range by hand and
    // has to be changed along with the constants.
    m.def("stats", &stats, py::arg("points"), py::arg("svg") = py::none(),
          py::arg("title") = py::none(), py::arg("colour") = "neighbours",
          py::arg("riesz") = std::vector<double>{}, py::arg("exact") = false,
          py::arg("energies") = true, py::arg("pairs") = 5, py::arg("html") = py::none(),
          py::arg("symmetry") = true, py::arg("symmetry_tolerance") = kPointGroupTolerance,
          R"(Measure a configuration as vorlanix-inspect does.

Parameters
----------
points : array_like, shape (N, 2) or (N, 3)
    Angle pairs or unit vectors, N >= 1 (the cell measures need N >= 4 and
    points that span a solid).
svg : str, optional
    Also draw the Voronoi cells into this SVG file (Stats.write_svg).
title, colour : str, optional
    The title of the picture and the page ("<N> points" by default) and its colouring,
    "neighbours" or "area".
riesz : sequence of float
    Riesz exponents s > 0 whose energies (sum of d^-s) are wanted too.
exact : bool
    Also the energies L, H, G by the program's own evaluation of the
    angles (as the command's --exact).
energies : bool
    False skips the energies, the O(N^2) part.
pairs : int
    How many of the closest pairs to list.
html : str, optional
    Also write the 3-D page of the cells into this file (Stats.write_html).
symmetry : bool
    False skips the point group, an O(N^2) part (as the command's
    --no-symmetry).
symmetry_tolerance : float
    How far (a chord) an image of a point may lie from a point for a map to
    count as a symmetry, in [1e-12, 0.05] (as the command's
    --symmetry-tolerance). The default, 1e-3, lies well above the rounding
    of relaxed minima and well below the distances that tell their
    symmetries apart.

Returns
-------
Stats
    Its report, json and csv are the command's, byte for byte, for the same
    points and options.

Raises
------
ValueError
    No points, a wrong shape, colouring or tolerance, or points the
    measures cannot take (as the command refuses them).
OSError
    When the picture or the page cannot be written.

Examples
--------
>>> import vorlanix
>>> vorlanix.stats(vorlanix.hop(12, "C", hops=5).x).point_group
'Ih')");
}

}  // namespace vorlanix::python
