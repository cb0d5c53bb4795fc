#pragma once

// The unit-vector engine on (N, 3) arrays: energies and tangential gradients
// for every metric, and the conversions between the two layouts.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "cartesian/farField.h"
#include "cartesian/pairMetric.h"
#include "python/points.h"

namespace vorlanix::python {

// far_field= as vorlanix-hop's --far-field: "auto", "on" or "off"; any other
// word is a ValueError.
FarFieldUse farFieldUseOf(const std::string& word);

// By the direct sum, or by the far field where `use` chooses it.
double fastEnergy(const DoubleArray& vectors, const PairMetric& metric, FarFieldUse use);
py::array_t<double> fastGradient(const DoubleArray& vectors, const PairMetric& metric, FarFieldUse use);
py::tuple fastEnergyAndGradient(const DoubleArray& vectors, const PairMetric& metric, FarFieldUse use);

// to_xyz, to_angles.
void bindFast(py::module_& module);

}  // namespace vorlanix::python
