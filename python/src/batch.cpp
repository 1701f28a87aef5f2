/*
 * Carries a batch render from Python to the renderer's library and back. The option dictionary is
 * first turned into tool::RenderOptions, then the library runs with the GIL released, and its
 * results become Python objects once the GIL is held again. A failure of one file travels inside
 * that file's result, while an engine::Failure ends the whole call as a Python exception.
 */
#include "batch.h"

#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "engine/failure.h"
#include "errors.h"
#include "tools/pellucine/render.h"

namespace pellucine::python {

namespace py = pybind11;

namespace {

// A missing key leaves the field at the default RenderOptions gave it. A key that is present is
// cast even when it holds None, and a value that doesn't convert to the field's type throws.
template <typename Value>
void take(const py::dict& options, const char* key, Value& field) {
    if (options.contains(key)) field = options[key].cast<Value>();
}

// The options of `pellucine render`, by their Python names (pellucine's
// render_files has checked their types and written them as the command line
// types them).
tool::RenderOptions renderOptions(const std::vector<std::string>& inputs, const std::string& outputFolder,
                                  const py::dict& options) {
    // Keys that no line here asks for are ignored without an error, so a new option needs its own
    // line.
    tool::RenderOptions render;
    render.files = inputs;
    render.outputFolder = outputFolder;
    take(options, "plugin", render.plugin);
    take(options, "format", render.format);
    take(options, "dust", render.dust);
    take(options, "mix", render.mix);
    take(options, "parameters", render.parameters);
    take(options, "precision", render.precision);
    take(options, "block", render.block);
    take(options, "seed", render.seed);
    take(options, "state", render.state);
    take(options, "state_format", render.stateFormat);
    take(options, "tail", render.tail);
    take(options, "latency_compensation", render.latencyCompensation);
    take(options, "out_channels", render.outputChannels);
    take(options, "automation", render.automation);
    take(options, "automation_json", render.automationJson);
    take(options, "overwrite", render.overwrite);
    take(options, "output_format", render.outputFormat);
    take(options, "sample_format", render.sampleFormat);
    take(options, "dither", render.dither);
    take(options, "strict", render.strict);
    // What the command line prints comes back in the results instead.
    render.quiet = true;
    render.messages = false;
    return render;
}

// A render that stops as a whole: ValueError for options that cannot work,
// pellucine.RenderError for anything found out from the files, the plug-in
// or the system. [GIL held]
[[noreturn]] void raiseStopped(const engine::Failure& failure) {
    if (failure.exitCode() == engine::kExitUsage) throw py::value_error(failure.what());
    raiseError("RenderError", failure.what());
}

// The error entry is None exactly when the file was rendered. Both branches are wrapped as
// py::object because the conditional needs one common type.
py::dict resultOf(const tool::FileResult& file) {
    using namespace pybind11::literals;
    return py::dict("input"_a = file.input, "output"_a = file.output, "rendered"_a = file.rendered,
                    "error"_a = file.rendered ? py::object(py::none()) : py::object(py::str(file.error)),
                    "frames"_a = file.frames, "expected_frames"_a = file.expectedFrames,
                    "channels"_a = file.channels, "sample_rate"_a = file.sampleRate, "format"_a = file.format,
                    "sample_format"_a = file.sampleFormat, "clipped_samples"_a = file.clippedSamples,
                    "warnings"_a = file.warnings, "notes"_a = file.notes);
}

// [any-thread, GIL held; releases it while rendering]
std::vector<py::dict> renderBatch(const std::vector<std::string>& inputs, const std::string& outputFolder,
                                  const py::dict& options, std::optional<unsigned> jobs) {
    // Done before the GIL is released, since it reads a Python dictionary; the renderer then works
    // on plain C++ values.
    tool::RenderOptions render = renderOptions(inputs, outputFolder, options);
    render.parallel = jobs;
    // Declared outside the try block so that it outlives the GIL release. It is set whenever the
    // loop below is reached, because raiseStopped never returns.
    std::optional<tool::RenderSummary> summary;
    try {
        // Lives inside the try block on purpose: unwinding destroys it before the handler runs, so
        // raiseStopped has the GIL it needs to raise a Python exception.
        const py::gil_scoped_release released;
        summary = tool::render(render);
    } catch (const engine::Failure& failure) {
        raiseStopped(failure);
    }
    std::vector<py::dict> results;
    // Creates Python dictionaries, so it has to stay after the block that released the GIL.
    for (const tool::FileResult& file : summary->files) results.push_back(resultOf(file));
    return results;
}

// [any-thread, GIL held; releases it while checking]
std::vector<std::string> checkBatch(const std::vector<std::string>& inputs, const std::string& outputFolder,
                                    const py::dict& options) {
    const tool::RenderOptions render = renderOptions(inputs, outputFolder, options);
    try {
        const py::gil_scoped_release released;
        // The returned vector is built while the GIL is still released, which works because it
        // holds only C++ strings; pybind11 makes the Python list after this function has returned.
        return tool::checkBatch(render);
    } catch (const engine::Failure& failure) {
        raiseStopped(failure);
    }
}

}  // namespace

void bindBatch(py::module_& module) {
    using namespace pybind11::literals;
    // No argument has a default, so callers pass all four; None for jobs arrives as an empty
    // optional.
    module.def("render_batch", &renderBatch, "inputs"_a, "output_dir"_a, "options"_a, "jobs"_a,
               "Renders the inputs into output_dir as `pellucine render ... --output-dir` does; a dict per file.");
    module.def("check_batch", &checkBatch, "inputs"_a, "output_dir"_a, "options"_a,
               "What render_batch checks before its first file; the output of each input.");
    module.attr("MOST_PARALLEL_RENDERS") = tool::kMaxParallelRenders;
}

}  // namespace pellucine::python
