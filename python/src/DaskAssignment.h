#pragma once
// The price method's per-part entry points of the extension module (see
// DaskAssignment.cpp), for brixomer.dask.assign.

#include <pybind11/pybind11.h>

void addDaskAssignment(pybind11::module_& module);
