#pragma once

#include <pybind11/pybind11.h>

namespace vorlanix::python {

// hop() with HopResult and Minimum, and uniform().
void bindSearch(pybind11::module_& module);

}  // namespace vorlanix::python
