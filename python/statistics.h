#pragma once

#include <pybind11/pybind11.h>

namespace vorlanix::python {

// stats() and its Stats, from the inspect library.
void bindStatistics(pybind11::module_& module);

}  // namespace vorlanix::python
