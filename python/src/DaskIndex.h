#pragma once
// The class ExactPartIndex of brixomer._brixomer: one part's exact index,
// built once and searched from the rows of every part (DaskIndex.cpp).

#include <pybind11/pybind11.h>

void addDaskIndex(pybind11::module_& m);
