// A CLAP plug-in hosted as a host does: entry and factory, the first plug-in
// (or the one of the id given after '#'), its extensions, parameter changes
// flushed while inactive, activation, processing started on the first block,
// stopped and deactivated at the end, and the state through its streams.
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "clap/ext/gui.h"
#include "clap/plugin-features.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/timer-support.h"
#include "engine/failure.h"
#include "host/clap_host.h"
#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"

namespace pellucine::engine {
namespace {

// The extensions a host commonly asks for, to show which the plug-in has.
const char* const kExtensions[]{CLAP_EXT_AUDIO_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_STATE,      CLAP_EXT_LATENCY,
                                 CLAP_EXT_TAIL,        CLAP_EXT_GUI,    CLAP_EXT_NOTE_PORTS, CLAP_EXT_TIMER_SUPPORT};

// Words the loader's error for the constructor, which puts the location in front. The first three
// kinds mean that the file is no usable CLAP binary, so they share one prefix before the loader's
// own text. A missing id is worded here instead, since the id came from the user's location.
std::string loadFailure(const host::ClapLoadError& error, const std::string& id) {
    using Kind = host::ClapLoadError::Kind;
    switch (error.kind()) {
    case Kind::CannotLoad:
    case Kind::NoEntry:
    case Kind::Incompatible:
        return std::string("not a CLAP plug-in: ") + error.what();
    case Kind::NoSuchPlugin:
        return "the library has no plug-in of id '" + id + "'";
    default:
        return error.what();
    }
}

// "file.clap#plugin.id" names one plug-in of a library that holds several.
std::pair<std::string, std::string> splitPluginId(const std::string& location) {
    std::error_code ignored;
    // The last '#' splits, so "a#1/synth.clap#lead" gives the path "a#1/synth.clap" and the id
    // "lead".
    const auto hash = location.rfind('#');
    // A location that exists as it stands is taken whole, so a file whose own name holds a '#' can
    // still be opened. The error_code overload answers false where the other would throw.
    if (hash == std::string::npos || std::filesystem::exists(location, ignored)) return {location, ""};
    return {location.substr(0, hash), location.substr(hash + 1)};
}

nlohmann::ordered_json portsAsJson(const host::ClapPlugin& plugin, bool input) {
    // Made an array at once, so that a plug-in without ports yields [] and not null.
    nlohmann::ordered_json ports = nlohmann::ordered_json::array();
    for (std::uint32_t i = 0; i < plugin.audioPortCount(input); ++i)
        if (const auto port = plugin.audioPort(i, input))
            ports.push_back({{"id", port->id},
                             {"name", port->name},
                             {"channels", port->channel_count},
                             {"main", (port->flags & CLAP_AUDIO_PORT_IS_MAIN) != 0},
                             {"64bit", (port->flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) != 0}});
    return ports;
}

// Adapts one host::ClapPlugin to HostedPlugin. The constructor copies the parameter list, and its
// positions are the indexes that describe(), setParameter() and changeParameter() share. Changes
// reach the plug-in in two ways: flushed at once by setParameter(), or queued in changes_ for the
// next run().
class ClapHostedPlugin final : public HostedPlugin {
public:
    ClapHostedPlugin(const std::string& location, std::optional<unsigned> seed) : location_(location) {
        const auto [path, id] = splitPluginId(location);
        std::error_code ignored;
        // Tested before loading, so that a folder gets a message of its own instead of the
        // loader's.
        if (std::filesystem::is_directory(path, ignored))
            throw failure(about(location, "not a CLAP plug-in: a folder, not a binary"));
        try {
            // The library is loaded before the seed is set, so that nothing done by loading comes
            // between the seed and the creation of the plug-in.
            auto library = host::ClapLibrary::load(path);
            // The plug-in draws its seeds as the factory creates it.
            seedRandom(seed);
            plugin_ = host::ClapPlugin::open(std::move(library), id);
        } catch (const host::ClapLoadError& error) {
            throw failure(about(location, loadFailure(error, id)));
        }
        // A parameter that gives no info is left out, so a position in parameters_ may differ from
        // the plug-in's own index: if index 1 of three gives none, index 2 lands at position 1.
        // Events therefore carry the id stored here.
        for (std::uint32_t i = 0; i < plugin_->parameterCount(); ++i)
            if (const auto info = plugin_->parameterInfo(i)) parameters_.push_back(*info);
    }

    ~ClapHostedPlugin() override {
        // plugin_ is set here, because a constructor that throws runs no destructor. Going through
        // deactivate() also stops processing first.
        if (plugin_->active()) deactivate();
    }

    PluginDescription describe() override {
        const clap_plugin_descriptor_t& descriptor = plugin_->descriptor();
        // The descriptor's texts are C pointers, and building a std::string from a null one is
        // undefined, so null becomes empty text.
        const auto text = [](const char* value) { return std::string(value ? value : ""); };
        PluginDescription d;
        d.name = text(descriptor.name);
        d.vendor = text(descriptor.vendor);
        d.version = text(descriptor.version);
        d.ids["id"] = text(descriptor.id);
        const auto input = mainPort(true), output = mainPort(false);
        d.inputs = input ? static_cast<int>(input->channel_count) : 0;
        d.outputs = output ? static_cast<int>(output->channel_count) : 0;
        const auto takes64 = [](const std::optional<clap_audio_port_info_t>& port) {
            return !port || (port->flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) != 0;
        };
        // A missing side does not count against 64-bit samples, but one side must exist: an
        // instrument with no input and a 64-bit output passes, a plug-in without audio ports does
        // not.
        d.processes64 = (input || output) && takes64(input) && takes64(output);
        for (const clap_param_info_t& info : parameters_) {
            // Falls back to the stated default when the plug-in does not tell the current value.
            const double value = plugin_->parameterValue(info.id).value_or(info.default_value);
            d.parameters.push_back({std::to_string(info.id), info.name, "", info.min_value, info.max_value,
                                    info.default_value, value, plugin_->valueToText(info.id, value).value_or("")});
        }
        // Hosts ask again once active; a fresh instance states what it starts with.
        if (const clap_plugin_latency_t* latency = plugin_->latency())
            d.latency = TimeSpan{static_cast<double>(latency->get(&plugin_->plugin()))};
        if (const auto samples = tail()) d.tail = TimeSpan{*samples};
        // The list ends at a null entry, and a null list counts as empty.
        for (const char* const* feature = descriptor.features; feature && *feature; ++feature) {
            d.features.push_back(*feature);
            // Compares with the std::string just stored, hence by text and not by address. Once
            // true, the flag stays true for the features that follow.
            d.instrument = d.instrument || d.features.back() == CLAP_PLUGIN_FEATURE_INSTRUMENT;
        }
        nlohmann::ordered_json extensions = nlohmann::ordered_json::array();
        for (const char* extension : kExtensions)
            if (plugin_->extension(extension) != nullptr) extensions.push_back(extension);
        d.details["description"] = text(descriptor.description);
        d.details["url"] = text(descriptor.url);
        d.details["manualUrl"] = text(descriptor.manual_url);
        d.details["supportUrl"] = text(descriptor.support_url);
        const clap_version_t& version = descriptor.clap_version;
        d.details["clapVersion"] = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                                   std::to_string(version.revision);
        d.details["extensions"] = extensions;
        d.details["audioInputs"] = portsAsJson(*plugin_, true);
        d.details["audioOutputs"] = portsAsJson(*plugin_, false);
        return d;
    }

    void setParameter(std::size_t parameter, double value) override {
        // The index is not checked here; it must lie within describe().parameters. The event lives
        // on the stack for the length of the flush, and the value is in the parameter's own range,
        // not scaled to 0..1.
        const clap_event_param_value_t change = host::parameterChange(0, parameters_[parameter].id, value);
        plugin_->flush({&change, 1});
    }

    std::vector<std::uint8_t> saveState() override {
        // Asked first, to tell a plug-in without the state extension from one that has it and
        // fails to save.
        if (plugin_->state() == nullptr) throw failure(about(location_, "the plug-in keeps no state"));
        auto state = plugin_->saveState();
        if (!state) throw failure(about(location_, "the plug-in refused to save its state"));
        return *state;
    }

    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        if (plugin_->state() == nullptr) throw failure(about(location_, "the plug-in keeps no state"));
        // Names the state file, since its bytes were refused; the check above names the plug-in,
        // which could take no state at all.
        if (!plugin_->loadState(state)) throw failure(about(path, "not a saved state of this CLAP plug-in"));
    }

    void activate(const StreamSetup& setup) override {
        const auto input = mainPort(true), output = mainPort(false);
        // run() passes one channel count for both sides, so they must agree: stereo in and out
        // passes, mono in with stereo out is refused before the plug-in is activated.
        if (!input || !output || input->channel_count != output->channel_count)
            throw failure(about(location_, "the renderer runs plug-ins whose main input and output have "
                                           "as many channels"));
        ports_ = input->channel_count;
        const auto maxFrames = static_cast<std::uint32_t>(setup.maxFrames);
        // The 1 is the smallest block announced, so a short last block is within what the plug-in
        // agreed to.
        if (!plugin_->activate(setup.sampleRate, 1, maxFrames))
            throw failure(about(location_, "the plug-in refused to activate"));
        // Read after activation succeeded, since the latency may depend on the rate and block size
        // just given. Without the extension it counts as 0.
        latency_ = plugin_->latency() ? plugin_->latency()->get(&plugin_->plugin()) : 0;
        // Room for one change of every parameter, taken before processing.
        changes_.reserve(parameters_.size());
    }

    std::optional<double> tail() override {
        const clap_plugin_tail_t* tail = plugin_->tail();
        // Empty means that the plug-in does not say, which differs from a stated tail of 0
        // samples.
        if (tail == nullptr) return std::nullopt;
        const std::uint32_t samples = tail->get(&plugin_->plugin());
        return samples == std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<double>::infinity()
                                                                    : static_cast<double>(samples);
    }

    // The value read by activate(), not asked for again while blocks run; 0 before that.
    std::int64_t latency() override { return latency_; }

    // A parameter event at the first frame of the next block.
    void changeParameter(std::size_t parameter, double value) override {
        const clap_id id = parameters_[parameter].id;
        // Keeps one event for each id, the last value winning: 0.2 and then 0.7 before the same
        // block sends 0.7 alone. This also keeps the queue within the room that activate()
        // reserved, so adding to it does not allocate while processing.
        for (clap_event_param_value_t& change : changes_)
            if (change.param_id == id) {
                change.value = value;
                return;
            }
        changes_.push_back(host::parameterChange(0, id, value));
    }

    void process(const float* const* inputs, float* const* outputs, std::int32_t frames) override {
        run(inputs, outputs, frames);
    }

    void process(const double* const* inputs, double* const* outputs, std::int32_t frames) override {
        run(inputs, outputs, frames);
    }

    void deactivate() override {
        // A stream that ended before its first block never started processing, so there is nothing
        // to stop. Otherwise the stop must come before the deactivation.
        if (processing_) plugin_->stopProcessing();
        processing_ = false;
        plugin_->deactivate();
    }

private:
    // The main port, else the first.
    std::optional<clap_audio_port_info_t> mainPort(bool input) const {
        for (std::uint32_t i = 0; i < plugin_->audioPortCount(input); ++i)
            if (const auto port = plugin_->audioPort(i, input); port && (port->flags & CLAP_AUDIO_PORT_IS_MAIN))
                return port;
        // With two ports and neither flagged as main, the one at index 0 serves. Callers must test
        // the result for empty.
        return plugin_->audioPort(0, input);
    }

    // [audio-thread & active] Processing starts on the thread that processes.
    // CLAP's buffers are not const; the plug-in only reads its inputs.
    template <typename Sample>
    void run(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames) {
        // The assignment within the condition starts processing at the first block and remembers
        // the answer. After a refusal processing_ stays false, so deactivate() will not stop what
        // never started.
        if (!processing_ && !(processing_ = plugin_->startProcessing()))
            throw failure(about(location_, "the plug-in refused to start processing"));
        const auto status = plugin_->process(const_cast<Sample* const*>(inputs), outputs, ports_,
                                             static_cast<std::uint32_t>(frames), changes_);
        // Cleared before the status is looked at, so that a failed block does not leave its
        // changes to be sent again. Clearing a vector keeps its capacity, which the next changes
        // rely on.
        changes_.clear();
        if (status == CLAP_PROCESS_ERROR) throw failure(about(location_, "the plug-in failed to process a block"));
    }

    // As the user gave it, with any '#' and id, for use in messages.
    std::string location_;
    std::unique_ptr<host::ClapPlugin> plugin_;
    std::vector<clap_param_info_t> parameters_;
    // The channels of the main input, equal to those of the main output, not a number of ports.
    std::uint32_t ports_ = 0;
    bool processing_ = false;
    std::int64_t latency_ = 0;
    std::vector<clap_event_param_value_t> changes_;  // for the next block
};

}  // namespace

std::unique_ptr<HostedPlugin> openClapPlugin(const std::string& location, std::optional<unsigned> seed) {
    return std::make_unique<ClapHostedPlugin>(location, seed);
}

}  // namespace pellucine::engine
