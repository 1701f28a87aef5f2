#include "plugin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "audio_arrays.h"
#include "engine/automation.h"
#include "engine/failure.h"
#include "engine/hosted_plugin.h"
#include "engine/parameter_settings.h"
#include "engine/plugin_description_json.h"
#include "engine/plugin_formats.h"
#include "engine/stream.h"
#include "errors.h"

namespace pellucine::python {

namespace {

using engine::about;
using engine::Failure;
using engine::HostedPlugin;

// How messages name the state a user sets.
constexpr const char* kStateName = "state";

// What the user has set, given to every instance before it is activated, as
// the renderer gives --state and then each --param: the values set before the
// last state, that state, then the values set after it.
struct Settings {
    using Values = std::vector<std::pair<std::size_t, double>>;
    Values beforeState, afterState;
    std::optional<std::vector<std::uint8_t>> state;

    // [main-thread & !active]
    void restoreInto(HostedPlugin& plugin) const {
        for (const auto& [parameter, value] : beforeState) plugin.setParameter(parameter, value);
        if (state) plugin.restoreState(*state, kStateName);
    }
    void applyTo(HostedPlugin& plugin) const {
        restoreInto(plugin);
        for (const auto& [parameter, value] : afterState) plugin.setParameter(parameter, value);
    }

    void set(std::size_t parameter, double value) { replace(afterState, parameter, value); }
    void restored(std::vector<std::uint8_t> bytes) {
        for (const auto& [parameter, value] : afterState) replace(beforeState, parameter, value);
        afterState.clear();
        state = std::move(bytes);
    }

private:
    static void replace(Values& values, std::size_t parameter, double value) {
        std::erase_if(values, [&](const auto& entry) { return entry.first == parameter; });
        values.emplace_back(parameter, value);
    }
};

// Frames [start, start + frames) of an array of any layout, interleaved.
template <typename Sample>
void interleave(const AudioArray& audio, std::size_t start, std::size_t frames, Sample* interleaved) {
    for (std::size_t c = 0; c < audio.channels; ++c) {
        const char* from = bytesAt(audio, c, start);
        for (std::size_t f = 0; f < frames; ++f, from += audio.frameStride)
            std::memcpy(&interleaved[f * audio.channels + c], from, sizeof(Sample));
    }
}

// The whole array as one stream, block by block as the renderer reads a
// file, then what follows it; the output frames interleaved. [GIL released]
template <typename Sample>
std::vector<Sample> runStream(engine::Stream& stream, const AudioArray& input, std::int32_t block) {
    const auto outputChannels = static_cast<std::size_t>(stream.outputChannels());
    const auto blockFrames = static_cast<std::size_t>(block);
    std::vector<Sample> in(blockFrames * input.channels), given(blockFrames * outputChannels), out;
    out.reserve(static_cast<std::size_t>(stream.mostOutputFrames(static_cast<std::int64_t>(input.frames))) *
                outputChannels);
    const auto keep = [&](std::int64_t frames) {
        out.insert(out.end(), given.begin(), given.begin() + frames * static_cast<std::int64_t>(outputChannels));
    };
    for (std::size_t start = 0; start < input.frames; start += blockFrames) {
        const std::size_t frames = std::min(blockFrames, input.frames - start);
        interleave(input, start, frames, in.data());
        keep(stream.process(in.data(), static_cast<std::int64_t>(frames), given.data()));
    }
    while (const std::int64_t frames = stream.finish(given.data(), block)) keep(frames);
    stream.deactivate();
    return out;
}

template <typename Sample>
void deinterleave(const std::vector<Sample>& interleaved, const AudioArray& output) {
    auto* samples = reinterpret_cast<Sample*>(output.data);
    for (std::size_t c = 0; c < output.channels; ++c)
        for (std::size_t f = 0; f < output.frames; ++f)
            samples[c * output.frames + f] = interleaved[f * output.channels + c];
}

class Plugin {
public:
    // [main-thread, GIL held]
    Plugin(const std::string& location, const std::string& formatName, const std::vector<std::string>& ownFolders)
        : format_(&chooseFormat(formatName, location)), location_(location) {
        if (location_.empty()) {
            const auto own = engine::findOwnPlugin(*format_, ownFolders);
            if (!own) raiseError("PluginError", notInstalled(ownFolders));
            location_ = *own;
        }
        model_ = engine::openPlugin(*format_, location_, std::nullopt);
        description_ = model_->describe();
    }

    const std::string& location() const { return location_; }
    std::string format() const { return format_->name; }

    // Each as (id, name, unit, minimum, maximum, default, value, display),
    // as `info` shows them. [GIL held]
    std::vector<py::tuple> parameters() {
        std::vector<py::tuple> parameters;
        for (const engine::ParameterDescription& p : current().parameters)
            parameters.push_back(py::make_tuple(p.id, p.name, p.unit, p.minimum, p.maximum, p.defaultValue, p.value,
                                                p.display));
        return parameters;
    }

    double value(const std::string& nameOrId) { return current().parameters[parameterIndex(nameOrId)].value; }

    // [GIL held]
    void setParameter(const std::string& nameOrId, double value) {
        const std::size_t index = parameterIndex(nameOrId);
        const engine::ParameterDescription& parameter = description_.parameters[index];
        if (!(value >= parameter.minimum && value <= parameter.maximum))
            throw py::value_error(about(location_, engine::numberText(value) + " is outside the range of '" +
                                                       parameter.name + "', " + engine::numberText(parameter.minimum) +
                                                       " to " + engine::numberText(parameter.maximum)));
        settings_.set(index, value);
        current_.reset();
    }

    // The state as an instance with these settings saves it once it has been
    // on, as the renderer's --save-state after a render. [GIL held]
    py::bytes state(double sampleRate, std::int32_t block) {
        const std::unique_ptr<HostedPlugin> instance = configured();
        try {
            // An LV2 plug-in draws its seeds as it is instantiated, on activation.
            const std::lock_guard creating(engine::instanceCreationLock());
            const int channels = description_.inputs == engine::kAnyChannelCount ? 2 : description_.inputs;
            instance->activate({channels, sampleRate, block, false});
            instance->deactivate();
        } catch (const Failure&) {
            // Saved as it is before activation, where the format can.
        }
        const std::vector<std::uint8_t> bytes = instance->saveState();
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // Checked on an instance before it is kept: a state the plug-in refuses
    // changes nothing. [GIL held]
    void setState(const std::string& bytes) {
        std::vector<std::uint8_t> state(bytes.begin(), bytes.end());
        try {
            model_->restoreState(state, kStateName);
        } catch (const Failure& error) {
            throw py::value_error(error.what());
        }
        settings_.restored(std::move(state));
        current_.reset();
    }

    // What `pellucine info --json` prints, for an instance with these
    // settings. [GIL held]
    std::string info() { return engine::describeAsJson(*format_, location_, current()).dump(); }

    // `audio` as one stream through new instances with these settings.
    // [any-thread, GIL held; releases it while the instances are made and run]
    py::array process(py::handle audioObject, double sampleRate, std::int32_t block, std::optional<unsigned> seed,
                      const std::string& automationJson, const std::string& tail, bool compensateLatency,
                      std::optional<int> outputChannels) {
        AudioArray input = checkAudio(audioObject, kAnyChannels, "audio");
        const bool wide = input.type == SampleType::Float64;
        // 64-bit samples where the plug-in takes them; otherwise its 32-bit
        // processing, on the nearest float32 of each sample.
        const bool doublePrecision = wide && description_.processes64;
        if (wide && !doublePrecision)
            input = checkAudio(input.array.attr("astype")("float32"), kAnyChannels, "audio");

        engine::StreamRequest request;
        request.name = "audio";
        request.channels = static_cast<int>(input.channels);
        request.sampleRate = sampleRate;
        request.block = static_cast<std::int32_t>(
            std::min<std::int64_t>(block, std::max<std::int64_t>(static_cast<std::int64_t>(input.frames), 1)));
        request.doublePrecision = doublePrecision;
        request.inputFrames = static_cast<std::int64_t>(input.frames);
        request.outputChannels = outputChannels;
        request.compensateLatency = compensateLatency;
        std::optional<engine::Automation> automation;
        try {
            if (!tail.empty()) request.tail = engine::parseTailRule(tail, "tail");
            if (!automationJson.empty())
                automation = engine::parseAutomation(automationJson, description_.parameters, "automation");
        } catch (const Failure& error) {
            throw py::value_error(error.what());
        }
        // The settings as they are now: another thread may change them meanwhile.
        const Settings settings = settings_;
        engine::InstanceSettings instances;
        instances.seed = seed;
        instances.restoreState = [&settings](HostedPlugin& plugin) { settings.restoreInto(plugin); };
        instances.parameters = settings.afterState;
        instances.automation = automation ? &*automation : nullptr;
        instances.automationSource = "automation";

        std::vector<float> floats;
        std::vector<double> doubles;
        int channels = 0;
        {
            const py::gil_scoped_release released;
            engine::Stream stream(*format_, location_, description_, request, instances);
            channels = stream.outputChannels();
            if (doublePrecision)
                doubles = runStream<double>(stream, input, request.block);
            else
                floats = runStream<float>(stream, input, request.block);
        }
        const std::size_t frames = (doublePrecision ? doubles.size() : floats.size()) / static_cast<std::size_t>(channels);
        const AudioArray output = newAudio(doublePrecision ? SampleType::Float64 : SampleType::Float32,
                                           static_cast<std::size_t>(channels), frames);
        {
            const py::gil_scoped_release released;
            if (doublePrecision)
                deinterleave(doubles, output);
            else
                deinterleave(floats, output);
        }
        return wide && !doublePrecision ? py::array(output.array.attr("astype")("float64")) : output.array;
    }

private:
    static const engine::PluginFormat& chooseFormat(const std::string& name, const std::string& location) {
        try {
            return engine::chooseFormat(name, location);
        } catch (const Failure& error) {
            throw py::value_error(error.what());
        }
    }

    std::string notInstalled(const std::vector<std::string>& folders) const {
        std::string places;
        for (const std::string& place : engine::ownPluginPlaces(*format_, folders))
            places += (places.empty() ? "" : ", ") + place;
        return std::string(format_->ownPlugin) + ": not installed (looked for " + places +
               "); install the pellucine package, or give the plug-in's path";
    }

    std::size_t parameterIndex(const std::string& nameOrId) const {
        const auto found = engine::parametersNamed(nameOrId, description_.parameters);
        if (found.size() == 1) return found.front();
        if (found.empty())
            throw py::key_error(about(location_, "has no parameter '" + nameOrId + "' (its parameters lists them)"));
        std::string ids;
        for (std::size_t i : found) ids += (ids.empty() ? "" : ", ") + description_.parameters[i].id;
        throw py::key_error(about(location_, std::to_string(found.size()) + " parameters are named '" + nameOrId +
                                                 "'; give one of their ids: " + ids));
    }

    // A new instance with the settings, not yet active.
    std::unique_ptr<HostedPlugin> configured() const {
        std::unique_ptr<HostedPlugin> instance = engine::openPlugin(*format_, location_, std::nullopt);
        settings_.applyTo(*instance);
        return instance;
    }

    // What `info` sees of an instance with the settings, made again after a
    // change; the values as the instance holds them once it has been on (an
    // LV2 plug-in takes a state as it is instantiated).
    const engine::PluginDescription& current() {
        if (!current_) {
            const std::unique_ptr<HostedPlugin> instance = configured();
            current_ = engine::describeActivated(*instance);
            current_->parameters = instance->describe().parameters;
        }
        return *current_;
    }

    const engine::PluginFormat* format_;
    std::string location_;
    // Kept open for the plug-in's life: its module stays loaded, and states
    // are checked on it.
    std::unique_ptr<HostedPlugin> model_;
    engine::PluginDescription description_;  // as the renderer describes it, before activation
    Settings settings_;
    std::optional<engine::PluginDescription> current_;
};

}  // namespace

void bindPlugin(py::module_& module) {
    using namespace pybind11::literals;
    py::class_<Plugin>(module, "HostedPlugin", "A plug-in of any format; pellucine.Plugin is its public face.")
        .def(py::init<const std::string&, const std::string&, const std::vector<std::string>&>(), "location"_a,
             "format"_a, "own_folders"_a)
        .def_property_readonly("location", &Plugin::location)
        .def_property_readonly("format", &Plugin::format)
        .def("parameters", &Plugin::parameters)
        .def("value", &Plugin::value, "name_or_id"_a)
        .def("set_parameter", &Plugin::setParameter, "name_or_id"_a, "value"_a)
        .def("state", &Plugin::state, "sample_rate"_a, "block_size"_a)
        .def("set_state", &Plugin::setState, "state"_a)
        .def("info", &Plugin::info)
        .def("process", &Plugin::process, "audio"_a, "sample_rate"_a, "block_size"_a, "seed"_a, "automation"_a,
             "tail"_a, "latency_compensation"_a, "out_channels"_a);
}

}  // namespace pellucine::python
