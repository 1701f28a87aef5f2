// The compiled part of the pellucine package. The pure-Python layer in
// pellucine/ stands on it and is what users import.
#include <pybind11/pybind11.h>

#include "batch.h"
#include "effect.h"
#include "errors.h"
#include "plugin.h"
#include "shell/identity.h"

PYBIND11_MODULE(_pellucine, module) {
    module.doc() = "The compiled part of the pellucine package; import pellucine instead.";
    module.attr("__version__") = pellucine::identity::kVersion;
    pellucine::python::translateFailures();
    pellucine::python::bindEffect(module);
    pellucine::python::bindPlugin(module);
    pellucine::python::bindBatch(module);
}
