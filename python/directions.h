#pragma once

// Direction sets (antipodal energy, find, split, order, polarity) and
// quadrature on the sphere.

#include <pybind11/pybind11.h>

namespace vorlanix::python {

void bindDirections(pybind11::module_& module);

}  // namespace vorlanix::python
