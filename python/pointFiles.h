#pragma once

// read and write: point files of every format (pointfiles/pointFile.h).

#include <pybind11/pybind11.h>

namespace vorlanix::python {

namespace py = pybind11;

void bindPointFiles(py::module_& module);

}  // namespace vorlanix::python
