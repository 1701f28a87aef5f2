// Any plug-in in process: opened through the engine's formats as the renderer
// opens it, and run over numpy arrays by the engine's stream, one call one
// stream, with the renderer's channel mapping, latency, tails and automation.
#pragma once

#include <pybind11/pybind11.h>

namespace pellucine::python {

// Adds the class HostedPlugin to the module.
void bindPlugin(pybind11::module_& module);

}  // namespace pellucine::python
