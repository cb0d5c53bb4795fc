/*
 * Turns what a Python caller passes as points into checked C++ data, and results into new NumPy
 * arrays. Input goes through pointArray() first, which judges type, shape and values;
 * unitVectors() or directions() then split an (N, 3) array into x, y and z columns and test the
 * row lengths in their own way. angleArray() and vectorArray() copy results back out. The inner
 * helpers index raw memory and trust the number of columns, so they must come after the shape
 * test. All of it handles Python objects and needs the GIL.
 */
#include "python/points.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

#include "pointfiles/angleFile.h"

namespace vorlanix::python {

namespace {

// Written as Python prints a shape: one dimension gives "(5,)" with its comma, two give "(5, 4)",
// none gives "()".
std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(array.shape(d));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// Must describe the same shapes that columnsFit() accepts, since it supplies the text when that
// test fails.
const char* expectedShape(Layout layout) {
    switch (layout) {
        case Layout::Angles: return "an (N, 2) array of angle pairs (longitude, latitude)";
        case Layout::Vectors: return "an (N, 3) array of unit vectors";
        case Layout::Either:
            return "an (N, 2) array of angle pairs (longitude, latitude) or an (N, 3) array of "
                   "unit vectors";
    }
    return "";
}

bool columnsFit(py::ssize_t columns, Layout layout) {
    switch (layout) {
        case Layout::Angles: return columns == 2;
        case Layout::Vectors: return columns == 3;
        case Layout::Either: return columns == 2 || columns == 3;
    }
    return false;
}

// The first value that is not finite, named by its place.
void requireFinite(const DoubleArray& array, const char* name) {
    // The data is one contiguous block in row order, so a flat index splits into row and column:
    // with 3 columns, k = 7 is reported as [2, 1].
    const double* v = array.data();
    const py::ssize_t columns = array.shape(1);
    for (py::ssize_t k = 0; k < array.size(); ++k)
        if (!std::isfinite(v[k]))
            throw py::value_error(std::string(name) + "[" + std::to_string(k / columns) + ", " +
                                  std::to_string(k % columns) + "] is not finite");
}

// The commands' bound on an angle (kLargestAngle): beyond it the angles'
// sines and cosines have lost every digit that places the point.
void requireAnglesInRange(const DoubleArray& array, const char* name) {
    // The comparison is written so that a NaN would fail it too. The message spells out the bound
    // itself, so a change to kLargestAngle has to be carried into the text.
    const double* v = array.data();
    for (py::ssize_t k = 0; k < array.size(); ++k)
        if (!(std::fabs(v[k]) <= kLargestAngle))
            throw py::value_error(std::string(name) + "[" + std::to_string(k / 2) + ", " +
                                  std::to_string(k % 2) +
                                  "] is out of range (an angle of at most 1e6 radians)");
}

double length(const UnitVectors& u, std::size_t k) {
    return std::sqrt(u.x[k] * u.x[k] + u.y[k] * u.y[k] + u.z[k] * u.z[k]);
}

// Goes from rows (x y z x y z) to three separate columns. It reads 3 values per row, so an array
// of angle pairs must not come here.
UnitVectors transposed(const DoubleArray& array) {
    const double* v = array.data();
    UnitVectors u(static_cast<std::size_t>(array.shape(0)));
    for (std::size_t k = 0; k < u.size(); ++k) {
        u.x[k] = v[3 * k];
        u.y[k] = v[3 * k + 1];
        u.z[k] = v[3 * k + 2];
    }
    return u;
}

// float32 unit vectors, unit to float32 rounding, made unit in double
// (the array is the conversion's own copy); vectors of other lengths are
// left for the caller to judge.
void unitInDouble(DoubleArray& array) {
    // Writing in place is allowed because converting float32 to float64 always makes a new array;
    // the caller's numbers are not touched.
    double* v = array.mutable_data();
    for (py::ssize_t k = 0; k < array.shape(0); ++k, v += 3) {
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // The tolerance is about 4.8e-7. The float32 row (0.6, 0.8, 0) has length 1 + 2.4e-8 in
        // double, which unitVectors() would refuse at 1e-12; after the division it passes. A row
        // of length 2 is skipped and stays as it is.
        if (!(std::fabs(length - 1) <= 4 * FLT_EPSILON)) continue;
        for (int c = 0; c < 3; ++c) v[c] /= length;
    }
}

}  // namespace

DoubleArray pointArray(py::handle object, Layout layout, const char* name) {
    // np.asarray first, so that lists and other array-likes come in as NumPy
    // sees them, and so that the dtype can be judged before any cast.
    const py::array array = py::module_::import("numpy").attr("asarray")(object);
    // Booleans, complex numbers, strings and objects are refused by their kind. The conversion
    // below forces its cast, so it would not be the place to catch them.
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(name) + " must be an array of real numbers, got dtype " +
                             py::str(array.dtype()).cast<std::string>());
    if (array.ndim() != 2 || !columnsFit(array.shape(1), layout))
        throw py::value_error(std::string(name) + " must be " + expectedShape(layout) +
                              ", got shape " + shapeText(array));
    // For an array that is already contiguous float64 this is the same memory, not a copy.
    DoubleArray result = DoubleArray::ensure(array);
    if (!result) throw py::error_already_set();
    requireFinite(result, name);
    if (isAngles(result)) requireAnglesInRange(result, name);
    // Judged by the type that came in, since result is float64 by now. Three columns are required
    // because unitInDouble() steps through the data by threes.
    if (kind == 'f' && array.itemsize() == 4 && result.shape(1) == 3) unitInDouble(result);
    return result;
}

// The bound is 1073741823 points, for which 2 N is 2147483646 and still fits an int. Zero and
// negative counts are left to the callers.
int pointCount(py::ssize_t rows) {
    if (rows > INT_MAX / 2)
        throw py::value_error("Np '" + std::to_string(rows) + "' is too large: at most " +
                              std::to_string(INT_MAX / 2) + " points");
    return static_cast<int>(rows);
}

UnitVectors unitVectors(const DoubleArray& array, const char* name) {
    UnitVectors u = transposed(array);
    for (std::size_t k = 0; k < u.size(); ++k) {
        const double l = length(u, k);
        // A row (0.6, 0.8, 1e-6) has length 1 + 5e-13 and passes; (1, 0, 2e-6) has 1 + 2e-12 and
        // is refused. Rows that pass are not rescaled.
        if (!(std::fabs(l - 1) <= 1e-12)) {
            char text[64];
            // 17 significant digits, so that a length off by 2e-12 does not print as 1.
            std::snprintf(text, sizeof text, "%.17g", l);
            throw py::value_error(std::string(name) + "[" + std::to_string(k) +
                                  "] is not a unit vector (length " + text +
                                  "); divide the rows by their norms first");
        }
    }
    return u;
}

// The rows keep their lengths in the result; a caller that needs unit vectors has to scale them.
UnitVectors directions(const DoubleArray& array, const char* name) {
    UnitVectors u = transposed(array);
    for (std::size_t k = 0; k < u.size(); ++k)
        if (length(u, k) == 0)
            throw py::value_error(std::string(name) + "[" + std::to_string(k) +
                                  "] is the zero vector, which has no direction");
    return u;
}

py::array_t<double> angleArray(std::span<const double> angles) {
    // The span holds longitude and latitude in turn, so 2 N numbers make N rows.
    py::array_t<double> array({static_cast<py::ssize_t>(angles.size() / 2), py::ssize_t{2}});
    std::copy(angles.begin(), angles.end(), array.mutable_data());
    return array;
}

py::array_t<double> vectorArray(const UnitVectors& points) {
    // Undoes transposed(): the three columns are interleaved into rows again, in memory that
    // belongs to the new array.
    py::array_t<double> array({static_cast<py::ssize_t>(points.size()), py::ssize_t{3}});
    double* v = array.mutable_data();
    for (std::size_t k = 0; k < points.size(); ++k) {
        v[3 * k] = points.x[k];
        v[3 * k + 1] = points.y[k];
        v[3 * k + 2] = points.z[k];
    }
    return array;
}

}  // namespace vorlanix::python
