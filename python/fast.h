#pragma once

// The unit-vector engine on (N, 3) arrays: energies and tangential gradients
// for every metric, and the conversions between the two layouts.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "cartesian/pairMetric.h"
#include "python/points.h"

namespace vorlanix::python {

double fastEnergy(const DoubleArray& vectors, const PairMetric& metric);
py::array_t<double> fastGradient(const DoubleArray& vectors, const PairMetric& metric);
py::tuple fastEnergyAndGradient(const DoubleArray& vectors, const PairMetric& metric);

// to_xyz, to_angles.
void bindFast(py::module_& module);

}  // namespace vorlanix::python
