// The package's exceptions, defined in pellucine/_errors.py, raised from C++.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace pellucine::python {

// Raises pellucine.<name> (PluginError, RenderError) with `message`.
// [GIL held]
[[noreturn]] void raiseError(const char* name, const std::string& message);

// Has every engine Failure that leaves the module without being turned into
// another exception reach Python as pellucine.PluginError, its message the
// renderer's one line.
void translateFailures();

}  // namespace pellucine::python
