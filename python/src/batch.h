// Batches of audio files through the renderer's own library, as
// `pellucine render INPUT... --output-dir DIR` renders them.
#pragma once

#include <pybind11/pybind11.h>

namespace pellucine::python {

// Adds render_batch and check_batch to the module.
void bindBatch(pybind11::module_& module);

}  // namespace pellucine::python
