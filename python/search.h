#pragma once

#include <pybind11/pybind11.h>

#include "search/searchRules.h"

namespace vorlanix::python {

// The search settings as Python's arguments spell them, for the messages.
extern const SearchSettingNames kPythonSearchNames;

// hop() with HopResult and Minimum, and uniform().
void bindSearch(pybind11::module_& module);

}  // namespace vorlanix::python
