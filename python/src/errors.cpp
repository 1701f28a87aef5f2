/*
 * Looks up the exception classes by name when an error occurs and makes one the pending Python
 * error, which error_already_set then picks up in raiseError.
 */
#include "errors.h"

#include "engine/failure.h"

namespace pellucine::python {

namespace py = pybind11;

namespace {

void setError(const char* name, const char* message) {
    const py::object type = py::module_::import("pellucine._errors").attr(name);
    PyErr_SetString(type.ptr(), message);
}

}  // namespace

void raiseError(const char* name, const std::string& message) {
    setError(name, message.c_str());
    throw py::error_already_set();
}

void translateFailures() {
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            // Exceptions of other types leave this handler and go on to the translators registered
            // earlier.
            if (error) std::rethrow_exception(error);
        } catch (const engine::Failure& failure) {
            setError("PluginError", failure.what());
        }
    });
}

}  // namespace pellucine::python
