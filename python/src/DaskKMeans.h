#pragma once
// The k-means reduction's per-partition entry points of the extension module
// (see DaskKMeans.cpp), for brixomer.dask.segment.

#include <pybind11/pybind11.h>

void registerDaskKMeans(pybind11::module_& module);
