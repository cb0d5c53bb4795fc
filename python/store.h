#pragma once

// open_store and its Store: the store of minima (store/minimaStore.h).

#include <pybind11/pybind11.h>

namespace vorlanix::python {

namespace py = pybind11;

void bindStore(py::module_& module);

}  // namespace vorlanix::python
