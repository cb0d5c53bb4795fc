/*
 * Reads point files into NumPy arrays and writes arrays back to files. read() settles the path and
 * the format first and then takes one of two routes: with a count, readAsTheCommand() takes the
 * leading numbers as angle pairs; without one, readPointFile() gives a PointSet, whose values and
 * weights rowsArray() copies into new arrays. write() goes the other way: pointSetOf() checks the
 * arguments and copies them into a PointSet, so that the file work touches no Python object. That
 * matters because the GIL is released just around the file work, with Python objects handled
 * before and after it.
 */
#include "python/pointFiles.h"

#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "cartesian/unitVectors.h"
#include "common/errorLine.h"
#include "pointfiles/angleFile.h"
#include "pointfiles/pointFile.h"
#include "python/points.h"
#include "python/support.h"

namespace vorlanix::python {

namespace {

// str, bytes or os.PathLike, as the system takes it: a str is encoded as
// os.fsencode does, so that any name the system gave can be given back.
std::string pathOf(const py::object& path) {
    // os.fspath passes str and bytes through, asks a path object for its name and raises TypeError
    // for anything else, such as an int.
    const py::module_ os = py::module_::import("os");
    py::object name = os.attr("fspath")(path);
    // Bytes are already what the system takes and go on unchanged; a str is encoded here.
    if (!py::isinstance<py::bytes>(name)) name = os.attr("fsencode")(name);
    return checkedPath(name.cast<std::string>());
}

// An absent word stays absent, and the callers give that its meaning: read() lets the content
// decide, write() the file name. An unknown word is an error, not a fallback to either.
std::optional<PointFormat> formatArgument(const std::optional<std::string>& word) {
    if (!word) return std::nullopt;
    const std::optional<PointFormat> format = formatOfName(*word);
    if (!format)
        throw py::value_error("unknown format '" + *word + "': one of " + formatNames());
    return format;
}

// A nonzero return means that the warning became an exception, as under Python's "error" filter.
// It is already set then and must be thrown on, or Python would see a result with an error
// pending.
void warn(const std::string& message) {
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) != 0) throw py::error_already_set();
}

// The earlier release's layout= ("angles" or "xyz", the x y z table), for one
// more release.
std::optional<PointFormat> formatOfLayout(const std::optional<std::string>& layout,
                                          const std::optional<std::string>& format) {
    // Without layout= this is plain formatArgument(), with no warning.
    if (!layout) return formatArgument(format);
    // Both together are refused even when they agree, so that no rule of precedence is needed.
    if (format) throw py::value_error("give format= alone; layout= is its old spelling");
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "layout= is now format= (\"angles\" or \"vectors\"); layout= goes in the "
                     "next release",
                     2) != 0)
        throw py::error_already_set();
    if (*layout == "angles") return PointFormat::Angles;
    // The old word "xyz" means bare x y z lines, PointFormat::Vectors. It must not go through
    // formatOfName(), where "xyz" is a name of format= and stands for the format with count and
    // comment lines.
    if (*layout == "xyz") return PointFormat::Vectors;
    throw py::value_error("unknown layout '" + *layout + "': \"angles\" or \"xyz\"");
}

// Copies a flat list into a new array, row by row: 12 values with 3 columns give shape (4, 3). The
// size must be a multiple of columns, because the division drops a remainder while the copy writes
// every value.
py::array_t<double> rowsArray(const std::vector<double>& values, py::ssize_t columns) {
    py::array_t<double> array({static_cast<py::ssize_t>(values.size()) / columns, columns});
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// Vorlanix's own reading of a starting file: the first 2 n numbers.
py::object readAsTheCommand(const std::string& path, py::ssize_t count) {
    // Tested before pointCount(), which sets an upper bound alone and would let 0 or a negative
    // count through.
    if (count <= 0)
        throw py::value_error("Np must be a positive integer, got '" + std::to_string(count) + "'");
    // The bound of INT_MAX / 2 from pointCount() keeps the int product 2 * points below from
    // overflowing.
    const int points = pointCount(count);
    // The release lives inside the lambda, so the GIL is held again before an exception leaves it
    // and can become a Python one.
    const std::vector<double> numbers = reported(ErrorKind::OS, [&] {
        const py::gil_scoped_release released;
        return readConfigurationNumbers(path.c_str(), 2 * points);
    });
    return rowsArray(numbers, 2);
}

// A count selects the command's way of reading, which knows angle pairs alone; the arguments that
// make no sense with it are refused before the file is opened.
py::object read(const py::object& pathArgument, std::optional<py::ssize_t> count,
                std::optional<std::string> formatWord, bool weights,
                std::optional<std::string> layoutWord) {
    const std::string path = pathOf(pathArgument);
    const std::optional<PointFormat> format = formatOfLayout(layoutWord, formatWord);
    if (count) {
        // An explicit "angles" beside n is accepted, since it says what n implies.
        if (format && *format != PointFormat::Angles)
            throw py::value_error("n is for angle files, which the command reads");
        if (weights) throw py::value_error("n is for angle files, which hold no weights");
        return readAsTheCommand(path, *count);
    }
    const PointFileContents file = reported(ErrorKind::OS, [&] {
        const py::gil_scoped_release released;
        return readPointFile(path, format);
    });
    // Python code runs here, so this waits until the GIL is back. If the user turns warnings into
    // errors, read() ends here and gives no points.
    if (file.scaledVectors > 0) warn(quotedName(path) + ": " + scalingNote(file));
    const PointSet& set = file.points;
    py::object points = rowsArray(set.values, static_cast<py::ssize_t>(set.width()));
    if (!weights) return points;
    py::object w = py::none();
    // The weights come out of rowsArray() with shape (N, 1) and are flattened to (N,). None, not
    // an empty array, says that the file had none.
    if (!set.weights.empty()) w = rowsArray(set.weights, 1).attr("reshape")(-1);
    return py::make_tuple(points, w);
}

// Builds a PointSet that owns copies of its numbers, so that writing can go on without the GIL
// even if another thread changes the caller's arrays.
PointSet pointSetOf(const py::object& pointsArgument, const py::object& weightsArgument) {
    const DoubleArray array = pointArray(pointsArgument, Layout::Either);
    PointSet set;
    set.values.assign(array.data(), array.data() + array.size());
    if (!isAngles(array)) {
        set.coordinates = Coordinates::Vectors;
        // The scaling works on the copy, so the caller's array keeps its lengths. Vectors of any
        // nonzero length are thus accepted here, unlike in unitVectors(), which refuses them.
        const UnitScaling scaling = scaleToUnitLength(set.values, 3);
        if (scaling.zeroVector)
            throw py::value_error("points[" + std::to_string(*scaling.zeroVector) +
                                  "] is the zero vector, which has no direction");
    }
    if (!weightsArgument.is_none()) {
        const py::array w = py::module_::import("numpy").attr("asarray")(weightsArgument, "float64");
        // A single number is refused as well: it has no dimension, and it is not spread over the
        // points.
        if (w.ndim() != 1 || w.shape(0) != rows(array))
            throw py::value_error("weights must be one number per point, " +
                                  std::to_string(rows(array)) + " of them");
        // The array may still be a strided view, such as w[::2]. Making it contiguous is what
        // allows the copy below to run from data() over size() values.
        const DoubleArray values = DoubleArray::ensure(w);
        set.weights.assign(values.data(), values.data() + values.size());
        for (std::size_t k = 0; k < set.weights.size(); ++k)
            if (!std::isfinite(set.weights[k]))
                throw py::value_error("weights[" + std::to_string(k) + "] is not finite");
    }
    return set;
}

void write(const py::object& pathArgument, const py::object& pointsArgument,
           std::optional<std::string> formatWord, const py::object& weights) {
    const std::string path = pathOf(pathArgument);
    const PointSet set = pointSetOf(pointsArgument, weights);
    // The name's format is worked out in any case, but a format= given by the caller wins over it.
    const PointFormat format =
        formatArgument(formatWord).value_or(outputFormatFor(path, PointFormat::Angles));
    // This list must agree with the formats that can store a weight. Weights for another format
    // are an error, so that they are not lost without a word.
    const bool holdsWeights = format == PointFormat::WeightedVectors || format == PointFormat::Csv ||
                              format == PointFormat::Npy;
    if (!set.weights.empty() && !holdsWeights)
        throw py::value_error("the format " + std::string(formatName(format)) +
                              " has no place for weights: weighted, csv or npy has");
    // The opposite case: this format has a fourth column to fill, and no weight is made up for it.
    if (set.weights.empty() && format == PointFormat::WeightedVectors)
        throw py::value_error("the format weighted needs weights=");
    // A KeyboardInterrupt comes only after the call: the file is renamed over
    // its target complete, or not at all.
    reported(ErrorKind::OS, [&] {
        const py::gil_scoped_release released;
        writePointFile(path, format, set);
    });
}

}  // namespace

void bindPointFiles(py::module_& m) {
    // The arguments bind to read() by position, so path, n, format, weights and layout must keep
    // the order of its parameters.
    m.def("read", &read, py::arg("path"), py::arg("n") = py::none(),
          py::arg("format") = py::none(), py::arg("weights") = false,
          py::arg("layout") = py::none(),
          R"(Read a point file.

Parameters
----------
path : str, bytes or os.PathLike
n : int, optional
    Read exactly as the command reads a starting file: the first 2 n
    numbers, in any layout, the rest ignored, as an (n, 2) array of angle
    pairs. Without it, as every tool of the program reads (below).
format : str, optional
    Without it the format is told from the content: "angles" (longitude
    latitude pairs, the program's configuration files), "vectors" (x y z
    lines), "weighted" (x y z w), "xyz" (the XYZ format with its count and
    comment lines, extended XYZ included), "csv" (a header naming x,y,z or
    longitude,latitude columns, or none) or "npy" (NumPy (N, 2), (N, 3) or
    (N, 4) float64 or float32).
weights : bool
    Also give the weights of the file.
layout : str, optional
    "angles" or "xyz": the old spelling of format= ("angles" or "vectors"),
    kept for one release.

Returns
-------
points : ndarray of float64
    As the file holds them: (N, 2) angle pairs or (N, 3) unit vectors.
    Vectors of another length are scaled to unit length, with a UserWarning
    saying by how much they differed.
weights : ndarray of float64 or None
    With weights=True only, the result then (points, weights); None where
    the file has none.

Raises
------
OSError
    With the command's message, for a file that cannot be opened or read or
    whose content fits no format: the line at fault and what was found
    there.

Examples
--------
>>> vorlanix.write("six.xyz", vorlanix.fibonacci(6))
>>> vorlanix.read("six.xyz").shape
(6, 3))");

    // The order here is that of write()'s parameters; format and weights may be left out.
    m.def("write", &write, py::arg("path"), py::arg("points"), py::arg("format") = py::none(),
          py::arg("weights") = py::none(),
          R"(Write a point file, whole or not at all.

Numbers are written so that read() gives back the same doubles; converting
between (N, 2) angles and (N, 3) vectors, as a format may need, rounds.

Parameters
----------
path : str, bytes or os.PathLike
    The format is chosen by the name as every tool chooses it: "xyz" for a
    name ending .xyz or .extxyz, "csv" for .csv, "npy" for .npy, otherwise
    "angles", the command's configuration file (longitude and latitude with
    25 significant digits).
points : array_like, shape (N, 2) or (N, 3)
    Angle pairs or unit vectors.
format : str, optional
    Decides the format instead of the name (the names of read()).
weights : array_like, optional
    One per point, for the "weighted", "csv" and "npy" formats.

Raises
------
OSError
    With the command's message, when the file cannot be written; a file of
    that name is then left as it was.
ValueError
    A wrong shape, format or number of weights.)");
}

}  // namespace vorlanix::python
