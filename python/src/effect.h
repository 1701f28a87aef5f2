// Our effect in process: the stereo processing of the VST 2.4 effect, block
// for block the same calls, on numpy arrays.
#pragma once

#include <pybind11/pybind11.h>

namespace pellucine::python {

// Adds the class Effect to the module.
void bindEffect(pybind11::module_& module);

}  // namespace pellucine::python
