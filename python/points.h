#pragma once

// Point sets between NumPy and the library: the checks every public function
// makes on what it is given, and the arrays it gives back.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <span>
#include <string>
#include <vector>

#include "cartesian/unitVectors.h"

namespace vorlanix::python {

namespace py = pybind11;

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Which layouts a function takes: (N, 2) angle pairs, (N, 3) vectors, or both.
enum class Layout { Angles, Vectors, Either };

// A C-contiguous float64 (N, 2) or (N, 3) array of finite numbers. An array
// that is already so is used as it is, without a copy; any other real array
// (integers, float32, a strided view, a list) is converted once. float32
// vectors of unit length to float32 rounding become unit in float64. Raises
// TypeError for a dtype that is not real numbers, ValueError for a wrong
// shape or a value that is not finite. `name` names the argument.
DoubleArray pointArray(py::handle object, Layout layout, const char* name = "points");

inline int rows(const DoubleArray& array) { return static_cast<int>(array.shape(0)); }
inline bool isAngles(const DoubleArray& array) { return array.shape(1) == 2; }
inline std::span<const double> values(const DoubleArray& array) {
    return {array.data(), static_cast<std::size_t>(array.size())};
}

// The number of points as the command line takes it: at most INT_MAX / 2, so
// that 2 N variables fit the counters. ValueError with the command's message.
int pointCount(py::ssize_t rows);

// The rows of an (N, 3) array as unit vectors; each must have length 1 to
// within 1e-12, or ValueError names the first one that has not.
UnitVectors unitVectors(const DoubleArray& array, const char* name = "points");
// The rows as directions: any non-zero length.
UnitVectors directions(const DoubleArray& array, const char* name = "points");

// New arrays for results.
py::array_t<double> angleArray(std::span<const double> angles);
py::array_t<double> vectorArray(const UnitVectors& points);

}  // namespace vorlanix::python
