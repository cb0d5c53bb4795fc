#pragma once

// The program's own engine on (N, 2) angle pairs, its starts and its
// methods, as the command runs them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python/points.h"

namespace vorlanix::python {

// The command's evaluations: bit for bit what Vorlanix computes for the same
// points, for every thread count. metric is 0 (L), 1 (H) or 2 (G).
double exactEnergy(const DoubleArray& angles, int metric);
py::array_t<double> exactGradient(const DoubleArray& angles, int metric);

// start, minimize and MinimizeResult.
void bindExact(py::module_& module);

}  // namespace vorlanix::python
