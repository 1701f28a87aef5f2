// An LV2 plug-in hosted through lilv as a Linux host does: found by its URI
// or its bundle folder, described from its data, instantiated at the stream's
// sample rate when the stream starts (LV2 takes the rate at instantiation),
// its controls set as port values, its audio ports connected, run, and its
// state saved and restored as lilv's Turtle text.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/failure.h"
#include "host/lv2_host.h"
#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"

namespace pellucine::engine {
namespace {

// Tries the location as a folder, then as another existing path, then as a URI. The failures
// thrown inside the try are not Lv2LoadError, so they pass the catch unchanged.
std::shared_ptr<const host::Lv2Plugin> findPlugin(const std::string& location) {
    std::error_code ignored;
    try {
        if (std::filesystem::is_directory(location, ignored)) {
            // Every LV2 bundle has a manifest.ttl, so a folder without one is refused here with a
            // plain reason before lilv is asked.
            if (!std::filesystem::exists(std::filesystem::path(location) / "manifest.ttl", ignored))
                throw failure(about(location, "not an LV2 bundle: it has no manifest.ttl"));
            return host::Lv2Plugin::openBundle(location);
        }
        if (std::filesystem::exists(location, ignored))
            throw failure(about(location, "not an LV2 plug-in: give its bundle folder or its URI"));
        // Text that is neither on disk nor shaped like a URI is most likely a mistyped path, so
        // the message speaks of a bundle.
        if (!host::looksLikeUri(location)) throw failure(about(location, "no such LV2 bundle"));
        return host::Lv2Plugin::open(location);
    } catch (const host::Lv2LoadError& error) {
        // NotFound has two sources. For a URI, the hint about the LV2 path helps; for a bundle
        // folder that exists it would mislead, so that case falls through to the loader's own
        // text.
        if (error.kind() == host::Lv2LoadError::Kind::NotFound && !std::filesystem::exists(location, ignored))
            throw failure(about(location, "no LV2 plug-in of this URI on the LV2 path (`lv2ls` lists them)"));
        throw failure(about(location, error.what()));
    }
}

const char* portTypeName(host::Lv2Port::Type type) {
    switch (type) {
    case host::Lv2Port::Type::Audio:
        return "audio";
    case host::Lv2Port::Type::Control:
        return "control";
    case host::Lv2Port::Type::Atom:
        return "atom";
    case host::Lv2Port::Type::CV:
        return "cv";
    case host::Lv2Port::Type::Other:
        // Leaves the switch for the return below. With no default label, a compiler can warn when
        // a new port type is not handled.
        break;
    }
    return "other";
}

// Works in two phases. Until activate() there is no instance, and settings are merely recorded in
// values_, set_ and either state_ or preset_. activate() creates the instance and applies them,
// and from then on the instance's ports hold the current values. Lv2Presets is a private base,
// handed out by lv2Presets().
class Lv2HostedPlugin final : public HostedPlugin, Lv2Presets {
public:
    Lv2HostedPlugin(const std::string& location, std::optional<unsigned> seed)
        : location_(location), seed_(seed), plugin_(findPlugin(location)) {
        for (const host::Lv2Port& port : plugin_->ports()) {
            if (port.type == host::Lv2Port::Type::Control && port.input) {
                // Keeps the address of an element of plugin_->ports(), so that list must stay in
                // place as long as plugin_ is held. controls_ and values_ grow together: the same
                // index means the same parameter in both.
                controls_.push_back(&port);
                // NaN marks a port that states no default; it starts at 0, as describe() also
                // reports.
                values_.push_back(std::isnan(port.defaultValue) ? 0.0f : port.defaultValue);
            }
            if (port.type == host::Lv2Port::Type::Audio) (port.input ? audioInputs_ : audioOutputs_).push_back(port.index);
        }
        latencyPort_ = plugin_->latencyPort();
    }

    ~Lv2HostedPlugin() override {
        // There is no instance when the stream never started.
        if (instance_ && instance_->active()) deactivate();
    }

    PluginDescription describe() override {
        PluginDescription d;
        d.name = plugin_->name();
        d.vendor = plugin_->maintainer();
        // A negative minor version means that none is stated. A negative micro version alone
        // counts as 0, so minor 2 with micro -1 gives "2.0".
        const std::string lv2Version = plugin_->minorVersion() < 0 ? ""
                                       : std::to_string(plugin_->minorVersion()) + "." +
                                             std::to_string(std::max(plugin_->microVersion(), 0));
        d.version = plugin_->releaseVersion();
        // The release version is preferred; the LV2 minor and micro numbers stand in when it is
        // empty.
        if (d.version.empty()) d.version = lv2Version;
        d.ids["uri"] = plugin_->uri();
        d.inputs = static_cast<int>(audioInputs_.size());
        d.outputs = static_cast<int>(audioOutputs_.size());
        // Uses the port's index as its position in ports(), so that list must be in index order.
        for (std::uint32_t index : audioOutputs_) d.outputNames.push_back(plugin_->ports()[index].name);
        d.instrument = plugin_->classUri() == "http://lv2plug.in/ns/lv2core#InstrumentPlugin";
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            const host::Lv2Port& port = *controls_[i];
            // Once there is an instance its port holds the truth, which a restored state or the
            // plug-in's run may have moved away from values_.
            const float value = instance_ ? instance_->control(port.index) : values_[i];
            const auto [minimum, maximum] = range(port);
            d.parameters.push_back({port.symbol, port.name, "", minimum, maximum,
                                    std::isnan(port.defaultValue) ? 0.0 : port.defaultValue, value, ""});
        }
        // Without a latency port a plug-in adds none; with one, it reports it as it runs.
        if (!latencyPort_) d.latency = TimeSpan{0.0};
        const auto required = plugin_->requiredFeatures(), optional = plugin_->optionalFeatures();
        const auto extensions = plugin_->extensionData();
        // One flat list in the order required, optional, extension data; the details below keep
        // the three apart. Looping over pointers avoids copying the lists.
        for (const auto* list : {&required, &optional, &extensions}) d.features.insert(d.features.end(), list->begin(), list->end());
        d.details["class"] = plugin_->classUri();
        d.details["library"] = plugin_->libraryPath();
        if (!lv2Version.empty()) d.details["lv2Version"] = lv2Version;
        d.details["requiredFeatures"] = required;
        d.details["optionalFeatures"] = optional;
        d.details["extensionData"] = extensions;
        if (latencyPort_) d.details["latencyPort"] = plugin_->ports()[*latencyPort_].symbol;
        nlohmann::ordered_json ports = nlohmann::ordered_json::array();
        for (const host::Lv2Port& port : plugin_->ports())
            ports.push_back({{"index", port.index}, {"symbol", port.symbol}, {"name", port.name},
                             {"type", portTypeName(port.type)}, {"direction", port.input ? "input" : "output"}});
        d.details["ports"] = ports;
        return d;
    }

    void setParameter(std::size_t parameter, double value) override {
        // Nothing reaches a plug-in yet: activate() writes the value to the port. Setting a
        // parameter twice keeps the last value, and the repeated index in set_ does no harm, as
        // set_ is merely searched.
        values_[parameter] = static_cast<float>(value);
        set_.push_back(parameter);
    }

    std::vector<std::uint8_t> saveState() override {
        // Works after deactivate(), since the instance is kept, but throws before the first
        // activate().
        const std::string text = presetText("urn:pellucine:state", "");
        return {text.begin(), text.end()};
    }

    // A file's relative URIs, such as the <> of a preset file, are the file's.
    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        std::string text(state.begin(), state.end());
        std::error_code ignored;
        // The base line is added when the path is a real file; otherwise the path serves for
        // messages alone. It must come first, as a Turtle base applies to what follows it.
        if (std::filesystem::is_regular_file(path, ignored))
            text = "@base <" + fileUri(path) + "> .\n" + text;
        // Checked against the plug-in's data, without an instance, so a wrong file is reported
        // before the stream starts. What was recorded earlier is still untouched at this point.
        if (!plugin_->acceptsState(text)) throw failure(about(path, "not a saved state of this LV2 plug-in"));
        state_ = std::move(text);
        // A state and a preset exclude each other: the later of restoreState() and restorePreset()
        // wins.
        preset_.reset();
        set_.clear();  // the state's values, then what is set after it
    }

    void activate(const StreamSetup& setup) override {
        // LV2 wants every port connected unless it is marked optional, so an unknown kind of port
        // can be left alone in that case but not otherwise.
        for (const host::Lv2Port& port : plugin_->ports())
            if (port.type == host::Lv2Port::Type::Other && !port.optional)
                throw failure(about(location_, "its port '" + port.symbol +
                                                   "' is of a kind the renderer does not connect"));
        const auto& offered = host::Lv2Instance::hostFeatures();
        // Compared before instantiation, so that the message can name the missing feature.
        for (const std::string& feature : plugin_->requiredFeatures())
            if (std::find(offered.begin(), offered.end(), feature) == offered.end())
                throw failure(about(location_, "requires the host feature " + feature + ", which pellucine lacks"));
        if (setup.doublePrecision) throw failure(about(location_, "LV2 plug-ins process 32-bit samples only"));
        try {
            // The plug-in draws its seeds as it is instantiated.
            seedRandom(seed_);
            // The rate is fixed for the life of the instance, so another activate() replaces the
            // instance instead of reusing it.
            instance_ = host::Lv2Instance::create(plugin_, setup.sampleRate,
                                                  static_cast<std::uint32_t>(setup.maxFrames));
        } catch (const host::Lv2LoadError& error) {
            throw failure(about(location_, error.what()));
        }
        // The state goes in before the controls and before activation, so that the values set by
        // hand land on top of it.
        if (state_ && !instance_->restoreState(*state_))
            throw failure(about(location_, "the plug-in did not take the saved state"));
        if (preset_ && !instance_->restorePreset(*preset_))
            throw failure(about(*preset_, "lilv could not read the preset"));
        // Without a state or preset, every control is written, defaults included. With one, only
        // those in set_ are, or defaults would overwrite what was restored: if the state holds
        // gain 0.5 and the user set drive to 3, drive is written and gain stays 0.5.
        for (std::size_t i = 0; i < controls_.size(); ++i)
            if (!(state_ || preset_) || std::find(set_.begin(), set_.end(), i) != set_.end())
                instance_->setControl(controls_[i]->index, values_[i]);
        instance_->activate();
    }

    // LV2 has no tail to state.
    std::optional<double> tail() override { return std::nullopt; }

    // The latency port's value as of the last run.
    std::int64_t latency() override {
        if (!latencyPort_) return 0;
        const float samples = instance_->control(*latencyPort_);
        // A port can hold any float, and rounding NaN or infinity has no defined result, so these
        // and values of 0 or less count as no latency. 63.6 becomes 64 frames.
        return std::isfinite(samples) && samples > 0.0f ? std::llround(samples) : 0;
    }

    void changeParameter(std::size_t parameter, double value) override {
        // Straight to the port, to be read by the next run. values_ is left as it was, since
        // describe() asks the instance from now on.
        instance_->setControl(controls_[parameter]->index, static_cast<float>(value));
    }

    // The audio ports to the block's buffers, then a run: connecting is one
    // of LV2's calls for the audio thread.
    void process(const float* const* inputs, float* const* outputs, std::int32_t frames) override {
        // The block's channels meet the audio ports in port order, so the caller must pass as many
        // channels as describe() reports. The cast is needed because connectPort() takes writable
        // memory for both directions.
        for (std::size_t i = 0; i < audioInputs_.size(); ++i)
            instance_->connectPort(audioInputs_[i], const_cast<float*>(inputs[i]));
        for (std::size_t i = 0; i < audioOutputs_.size(); ++i) instance_->connectPort(audioOutputs_[i], outputs[i]);
        instance_->run(static_cast<std::uint32_t>(frames));
    }

    void process(const double* const*, double* const*, std::int32_t) override {
        throw failure(about(location_, "LV2 plug-ins process 32-bit samples only"));
    }

    void deactivate() override { instance_->deactivate(); }

    // The conversion to the private base is allowed here, inside the class, and not to callers.
    Lv2Presets* lv2Presets() override { return this; }

private:
    std::string pluginUri() override { return plugin_->uri(); }

    // The instance outlives deactivation; before the stream starts there is none.
    std::string presetText(const std::string& presetUri, const std::string& label) override {
        // The state lives in the instance, which activate() creates.
        if (!instance_) throw failure(about(location_, "no instance to save the state of yet"));
        const std::string text = instance_->saveState(presetUri, label);
        // Empty text is how a failed save shows itself, so it must not be passed on as a state.
        if (text.empty()) throw failure(about(location_, "lilv could not save the plug-in's state"));
        return text;
    }

    bool knowsPreset(const std::string& presetUri) override {
        const auto presets = plugin_->presets();
        return std::find(presets.begin(), presets.end(), presetUri) != presets.end();
    }

    void restorePreset(const std::string& presetUri) override {
        // Recorded only; activate() reads the preset, and a failure to do so is thrown there.
        // Earlier settings are dropped, as in restoreState(), so those made afterwards apply on
        // top of the preset.
        preset_ = presetUri;
        state_.reset();
        set_.clear();
    }

    // The range a port states, or every float where it states none.
    static std::pair<double, double> range(const host::Lv2Port& port) {
        // lowest() is the most negative float; min() would be the smallest positive one and shut
        // out 0 and everything below.
        return {std::isnan(port.minimum) ? std::numeric_limits<float>::lowest() : port.minimum,
                std::isnan(port.maximum) ? std::numeric_limits<float>::max() : port.maximum};
    }

    std::string location_;
    std::optional<unsigned> seed_;
    std::shared_ptr<const host::Lv2Plugin> plugin_;
    std::vector<const host::Lv2Port*> controls_;  // the input controls: the parameters
    std::vector<float> values_;                    // theirs, until there is an instance
    std::vector<std::size_t> set_;                 // those set since the state, if any
    std::optional<std::string> state_;   // a preset's text, or
    std::optional<std::string> preset_;  // the URI of one on the LV2 path
    std::vector<std::uint32_t> audioInputs_, audioOutputs_;
    std::optional<std::uint32_t> latencyPort_;
    // Declared after plugin_ and therefore destroyed before it.
    std::unique_ptr<host::Lv2Instance> instance_;
};

}  // namespace

// Finds the plug-in's data now; a failure that depends on instantiation or the sample rate appears
// in activate().
std::unique_ptr<HostedPlugin> openLv2Plugin(const std::string& location, std::optional<unsigned> seed) {
    return std::make_unique<Lv2HostedPlugin>(location, seed);
}

}  // namespace pellucine::engine
