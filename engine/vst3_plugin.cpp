// A VST3 module hosted as a host does: module entry and factory, the first
// audio module class with its controller, the state through both parts,
// set-up, activation, the blocks, and deactivation. Parameter changes go to
// the controller at once and to the processor as points of a block with no
// frames right after activation, the way hosts pass changes without audio.
#include <limits>
#include <string>
#include <vector>

#include "engine/failure.h"
#include "host/vst3_host.h"
#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"

namespace pellucine::engine {
namespace {

// The interface's parameter flags that a host looks at.
const std::pair<std::int32_t, const char*> kParameterFlags[]{
    {V3_PARAM_CAN_AUTOMATE, "canAutomate"}, {V3_PARAM_READ_ONLY, "readOnly"},
    {V3_PARAM_WRAP_AROUND, "wrapAround"},   {V3_PARAM_IS_LIST, "isList"},
    {V3_PARAM_PROGRAM_CHANGE, "programChange"}, {V3_PARAM_IS_BYPASS, "isBypass"}};

// The interface's endless tail; 0 is none.
constexpr std::uint32_t kInfiniteTail = std::numeric_limits<std::uint32_t>::max();

// One audio module class of a VST3 module. Parameters have two destinations here: the controller,
// told directly, and the processor, which gets its changes from pending_ with its next process
// call.
class Vst3HostedPlugin final : public HostedPlugin, Vst3States {
public:
    // Loads the module, picks a class, then creates the plug-in and lists its parameters. The two
    // try blocks keep a file that is no VST3 module apart from a module whose effect cannot be
    // created.
    Vst3HostedPlugin(const std::string& path, std::optional<unsigned> seed) : path_(path) {
        try {
            module_ = host::Vst3Module::load(path);
        } catch (const host::Vst3Error& error) {
            std::string cause = error.what();
            // about() is given the path as well, so a leading path and the space after it are cut
            // from the cause to avoid naming it twice.
            if (cause.starts_with(path + " ")) cause.erase(0, path.size() + 1);
            throw failure(about(path, "not a VST3 plug-in: " + cause));
        }
        try {
            // The first audio class wins; further ones in the same module are not opened, though
            // describe() lists them under "classes".
            for (const host::Vst3ClassInfo& info : module_->classes())
                if (info.category == "Audio Module Class") {
                    classInfo_ = info;
                    break;
                }
            // An empty category means the loop found nothing, as classInfo_ is otherwise a copy of
            // the match. The error is caught just below and becomes a Failure.
            if (classInfo_.category.empty()) throw host::Vst3Error("the module has no audio module class");
            // The processor draws its seeds as the factory creates it.
            seedRandom(seed);
            plugin_ = host::Vst3Plugin::open(module_, classInfo_.id);
            // This order defines the index that setParameter() and changeParameter() take. The
            // plug-in's own param_id can be any number and must be looked up through this list.
            for (std::int32_t i = 0; i < plugin_->parameterCount(); ++i)
                parameters_.push_back(plugin_->parameterInfo(i));
        } catch (const host::Vst3Error& error) {
            throw failure(about(path, std::string("the VST3 module did not create its effect: ") + error.what()));
        }
    }

    ~Vst3HostedPlugin() override {
        if (plugin_->active()) deactivate();
    }

    PluginDescription describe() override {
        PluginDescription d;
        d.name = classInfo_.name;
        // The class may leave its vendor empty; the factory's then stands for it.
        d.vendor = classInfo_.vendor.empty() ? module_->factoryInfo().vendor : classInfo_.vendor;
        d.version = classInfo_.version;
        d.ids["classId"] = host::classIdText(classInfo_.id);
        d.inputs = mainBusChannels(V3_INPUT);
        d.outputs = mainBusChannels(V3_OUTPUT);
        d.instrument = classInfo_.subCategories.find("Instrument") != std::string::npos;
        v3_audio_processor** processor = plugin_->processor();
        // The interface is in C form: v3_cpp_obj gives the table of functions, and the object
        // itself is passed again as the first argument.
        d.processes64 = v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_64) == V3_OK;
        nlohmann::ordered_json parameterDetails = nlohmann::ordered_json::array();
        for (const v3_param_info& info : parameters_) {
            const double value = plugin_->normalized(info.param_id);
            // Title and units are fixed-size UTF-16 arrays, hence the explicit sizes. Values are
            // normalized, so the range is 0 to 1 for every parameter, and a value without display
            // text gets an empty one.
            d.parameters.push_back({std::to_string(info.param_id), host::fromUtf16(info.title, std::size(info.title)),
                                    host::fromUtf16(info.units, std::size(info.units)), 0.0, 1.0,
                                    info.default_normalised_value, value,
                                    plugin_->displayText(info.param_id, value).value_or("")});
            nlohmann::ordered_json flags = nlohmann::ordered_json::array();
            for (const auto& [bit, name] : kParameterFlags)
                if (info.flags & bit) flags.push_back(name);
            parameterDetails.push_back({{"id", info.param_id}, {"stepCount", info.step_count}, {"flags", flags}});
        }
        d.latency = TimeSpan{static_cast<double>(v3_cpp_obj(processor)->get_latency_samples(processor))};
        // tail() in this class always holds a value, so it can be dereferenced without a test; an
        // endless tail arrives as infinity.
        d.tail = TimeSpan{*tail()};
        std::string subCategories = classInfo_.subCategories;
        // Splits at each bar. "Fx|Delay" has 8 characters: the bar at 2 gives "Fx" and start 3,
        // then no bar is found, the end 8 gives "Delay", and start 9 ends the loop. Empty pieces
        // are skipped.
        for (std::size_t start = 0; start < subCategories.size();) {
            const std::size_t bar = std::min(subCategories.find('|', start), subCategories.size());
            if (bar > start) d.features.push_back(subCategories.substr(start, bar - start));
            start = bar + 1;
        }
        const v3_factory_info factory = module_->factoryInfo();
        d.details["factoryVendor"] = factory.vendor;
        d.details["url"] = factory.url;
        d.details["email"] = factory.email;
        d.details["sdkVersion"] = classInfo_.sdkVersion;
        d.details["classFlags"] = classInfo_.flags;
        d.details["binary"] = module_->binaryPath();
        nlohmann::ordered_json classes = nlohmann::ordered_json::array();
        for (const host::Vst3ClassInfo& info : module_->classes())
            classes.push_back({{"category", info.category}, {"name", info.name}, {"id", host::classIdText(info.id)}});
        d.details["classes"] = classes;
        d.details["buses"] = {{"audioInputs", buses(V3_AUDIO, V3_INPUT)}, {"audioOutputs", buses(V3_AUDIO, V3_OUTPUT)},
                              {"eventInputs", buses(V3_EVENT, V3_INPUT)}, {"eventOutputs", buses(V3_EVENT, V3_OUTPUT)}};
        d.details["parameterFlags"] = parameterDetails;
        return d;
    }

    // The controller takes the value now, so describe() can show it, and the processor's copy
    // waits in pending_ for activate(). Setting one parameter to 0.2 and then 0.7 leaves a single
    // point of 0.7.
    void setParameter(std::size_t parameter, double value) override {
        const v3_param_id id = parameters_[parameter].param_id;
        plugin_->setNormalized(id, value);
        for (host::Vst3ParameterPoint& point : pending_)
            if (point.id == id) {
                point.value = value;
                return;
            }
        // The 0 is the point's frame offset within the block, its first frame.
        pending_.push_back({id, 0, value});
    }

    std::vector<std::uint8_t> saveState() override {
        auto state = plugin_->state();
        // A missing state is an error, whereas a state of zero bytes would be returned as it is.
        if (!state) throw failure(about(path_, "the plug-in keeps no state"));
        return *state;
    }

    // pending_ is not touched, so values set before this call would still reach the processor at
    // activation and override the state. Restore first, then set parameters.
    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        if (plugin_->setState(state) != V3_OK) throw failure(about(path, "not a saved state of this VST3 plug-in"));
    }

    void activate(const StreamSetup& setup) override {
        // Tested before the plug-in is changed in any way. A plug-in without an audio input bus
        // counts 0 channels and is refused here too.
        if (mainBusChannels(V3_INPUT) != 2 || mainBusChannels(V3_OUTPUT) != 2)
            throw failure(about(path_, "the renderer runs VST3 plug-ins with a stereo input and output"));
        // Each changed parameter needs a queue of its own, and pending_ holds at most one point
        // per parameter, so its size is the number of queues.
        if (pending_.size() > host::Vst3ParameterChanges::kMaxQueues)
            throw failure(about(path_, "more parameters set than one block carries (" +
                                           std::to_string(host::Vst3ParameterChanges::kMaxQueues) + ")"));
        // VST3 wants the processing set-up while the component is inactive, so this has to come
        // before setActive(true).
        check(plugin_->setupProcessing(setup.sampleRate, setup.maxFrames, setup.doublePrecision), "set up processing");
        check(plugin_->setActive(true), "activate");
        // Asked again after activation, since the delay may depend on the sample rate and block
        // size just set.
        latency_ = v3_cpp_obj(plugin_->processor())->get_latency_samples(plugin_->processor());
        if (!pending_.empty()) {
            // With 0 frames no sample is read or written; the one-element arrays only provide
            // valid pointers. Two channels match the stereo buses required above, and inputs and
            // outputs may share them.
            float silence32[1]{};
            double silence64[1]{};
            float* channels32[2]{silence32, silence32};
            double* channels64[2]{silence64, silence64};
            // The sample type has to be the one given to setupProcessing, hence the two calls.
            const v3_result flushed = setup.doublePrecision ? plugin_->process(channels64, channels64, 0, pending_)
                                                            : plugin_->process(channels32, channels32, 0, pending_);
            check(flushed, "take the parameter changes");
            pending_.clear();
        }
        // Room for one change of every parameter, taken before processing.
        pending_.reserve(parameters_.size());
    }

    std::optional<double> tail() override {
        v3_audio_processor** processor = plugin_->processor();
        const std::uint32_t samples = v3_cpp_obj(processor)->get_tail_samples(processor);
        // 0 is a real answer here, no tail, unlike in VST 2.4 where it means not stated. The
        // largest 32-bit value becomes infinity, so callers must not convert the result to an
        // integer untested.
        return samples == kInfiniteTail ? std::numeric_limits<double>::infinity() : static_cast<double>(samples);
    }

    // The value read in activate(), 0 before that; a delay the plug-in changes while processing
    // does not show here.
    std::int64_t latency() override { return latency_; }

    // At the first frame of the next block, as a point of the block's input
    // changes; a second change of one parameter before it replaces the first.
    void changeParameter(std::size_t parameter, double value) override {
        const v3_param_id id = parameters_[parameter].param_id;
        for (host::Vst3ParameterPoint& point : pending_)
            if (point.id == id) {
                point.value = value;
                return;
            }
        pending_.push_back({id, 0, value});
    }

    void process(const float* const* inputs, float* const* outputs, std::int32_t frames) override {
        run(inputs, outputs, frames);
    }

    void process(const double* const* inputs, double* const* outputs, std::int32_t frames) override {
        run(inputs, outputs, frames);
    }

    void deactivate() override { check(plugin_->setActive(false), "deactivate"); }

    Vst3States* vst3States() override { return this; }

private:
    // The interface's buffers are not const; the plug-in only reads its inputs.
    template <typename Sample>
    void run(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames) {
        // Changes gathered since the last block can exceed the limit even if activation passed, so
        // the count is tested for each block, before the plug-in is called.
        if (pending_.size() > host::Vst3ParameterChanges::kMaxQueues)
            throw failure(about(path_, "more parameters change at one frame than one block carries (" +
                                           std::to_string(host::Vst3ParameterChanges::kMaxQueues) + ")"));
        // The span only refers to pending_, which therefore must stay unchanged until the call
        // returns.
        const v3_result result = plugin_->process(const_cast<Sample**>(inputs), const_cast<Sample**>(outputs), frames,
                                                  std::span<const host::Vst3ParameterPoint>(pending_));
        // Emptied before the result is checked, so the points of a failed block are not sent again
        // with a later one.
        pending_.clear();
        check(result, "process a block");
    }

    std::string classId() override { return host::classIdText(classInfo_.id); }
    // The component's state is the same bytes saveState() gives; the controller's own state is
    // separate and may be absent.
    std::vector<std::uint8_t> componentState() override { return saveState(); }
    std::optional<std::vector<std::uint8_t>> controllerState() override { return plugin_->controllerState(); }
    void setComponentState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        restoreState(state, path);
    }
    void setControllerState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        if (plugin_->setControllerState(state) != V3_OK)
            throw failure(about(path, "the VST3 plug-in's controller refused its state"));
    }

    // Takes audio bus 0 as the main one. No such bus, or one that cannot be described, counts as 0
    // channels, which activate() refuses.
    int mainBusChannels(std::int32_t direction) const {
        v3_component** component = plugin_->component();
        v3_bus_info info{};
        if (v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, direction) < 1 ||
            v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, direction, 0, &info) != V3_OK)
            return 0;
        return info.channel_count;
    }

    nlohmann::ordered_json buses(std::int32_t media, std::int32_t direction) const {
        v3_component** component = plugin_->component();
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        const std::int32_t count = v3_cpp_obj(component)->get_bus_count(component, media, direction);
        for (std::int32_t i = 0; i < count; ++i) {
            v3_bus_info info{};
            // A bus the plug-in does not describe is left out, so the list can be shorter than the
            // count.
            if (v3_cpp_obj(component)->get_bus_info(component, media, direction, i, &info) != V3_OK) continue;
            list.push_back({{"name", host::fromUtf16(info.bus_name, std::size(info.bus_name))},
                            {"channels", info.channel_count},
                            {"main", info.bus_type == V3_MAIN}});
        }
        return list;
    }

    // Anything but V3_OK is a failure, V3_FALSE included. `what` completes the sentence, as in
    // "failed to activate (result 1)".
    void check(v3_result result, const std::string& what) const {
        if (result != V3_OK)
            throw failure(about(path_, "the VST3 plug-in failed to " + what + " (result " + std::to_string(result) + ")"));
    }

    std::string path_;
    // Declared before plugin_, so it is destroyed after it: the module's code has to stay loaded
    // while the objects made from it are released.
    std::shared_ptr<host::Vst3Module> module_;
    host::Vst3ClassInfo classInfo_;
    std::unique_ptr<host::Vst3Plugin> plugin_;
    std::vector<v3_param_info> parameters_;
    std::vector<host::Vst3ParameterPoint> pending_;  // for the processor's next block
    std::int64_t latency_ = 0;
};

}  // namespace

std::unique_ptr<HostedPlugin> openVst3Plugin(const std::string& location, std::optional<unsigned> seed) {
    return std::make_unique<Vst3HostedPlugin>(location, seed);
}

}  // namespace pellucine::engine
