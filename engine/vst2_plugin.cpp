// A VST 2.4 binary hosted as a host does: entry, chunk and parameters through
// the effect's own calls, sample rate, block size and precision, resume, the
// blocks, suspend, close.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/failure.h"
#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"
#include "engine/plugin_state.h"
#include "engine/preset_files.h"
#include "host/vst_host.h"

namespace pellucine::engine {
namespace {

// Not named by every SDK header; the numbers are the interface's.
constexpr VstInt32 kProcessPrecision32 = 0;
// activate() sends one of these two values with effSetProcessPrecision, and the process() overload
// used afterwards has to match it.
constexpr VstInt32 kProcessPrecision64 = 1;

// Every flag bit of the interface, the old ones included, so that a plug-in
// that still sets them shows it.
const std::pair<VstInt32, const char*> kFlagNames[]{
    {effFlagsHasEditor, "hasEditor"},
    {1 << 1, "hasClip"},
    {1 << 2, "hasVu"},
    {1 << 3, "canMono"},
    {effFlagsCanReplacing, "canReplacing"},
    {effFlagsProgramChunks, "programChunks"},
    {effFlagsIsSynth, "isSynth"},
    {effFlagsNoSoundInStop, "noSoundInStop"},
    {1 << 10, "extIsAsync"},
    {1 << 11, "extHasBuffer"},
    {effFlagsCanDoubleReplacing, "canDoubleReplacing"},
};

// The position is the category number the effect returns, so the order is fixed: 2 must stay
// "synth", the same 2 that describe() tests for an instrument.
const char* const kCategoryNames[]{"unknown",    "effect",      "synth",      "analysis",
                                   "mastering",  "spacializer", "roomFx",     "surroundFx",
                                   "restoration", "offlineProcess", "shell",  "generator"};

// What hosts commonly ask.
const char* const kCanDoQuestions[]{
    "sendVstEvents",    "sendVstMidiEvent",   "receiveVstEvents", "receiveVstMidiEvent",
    "receiveVstTimeInfo", "offline",          "midiProgramNames", "bypass",
    "plugAsChannelInsert", "plugAsSend",      "mixDryWet",        "noRealTime",
    "multipass",        "metapass",           "1in1out",          "1in2out",
    "2in1out",          "2in2out",            "2in4out",          "4in2out",
    "4in4out",          "4in8out",            "8in4out",          "8in8out",
    "x2in2out"};

// Both ends of the range are checked because the number comes from the plug-in: 11 gives
// "generator", while 12 or -1 falls through to "category 12" or "category -1" instead of reading
// outside the table.
std::string categoryName(VstInt32 category) {
    if (category >= 0 && category < static_cast<VstInt32>(std::size(kCategoryNames)))
        return kCategoryNames[category];
    return "category " + std::to_string(category);
}

// Only the sign counts, and 0 is kept apart from a refusal: 1 is "yes", -1 is "no", 0 is "don't
// know".
std::string canDoWords(VstInt32 answer) {
    return answer > 0 ? "yes" : answer < 0 ? "no" : "don't know";
}

// Turns the loader's kind of error into the words a user sees. Only CannotLoad, and a kind the
// switch does not list, pass on the loader's own text.
std::string loadFailure(const host::VstLoadError& error) {
    switch (error.kind()) {
    case host::VstLoadError::Kind::CannotLoad:
        return std::string("not a VST 2.4 plug-in: cannot load it (") + error.what() + ")";
    case host::VstLoadError::Kind::NoEntry:
        return "not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main";
    case host::VstLoadError::Kind::EntryNull:
        return "the plug-in's entry returned no effect";
    case host::VstLoadError::Kind::BadMagic:
        return "not a VST 2.4 plug-in: its entry returned no VST effect record";
    }
    return error.what();
}

// The vendor version as people write it. Plug-ins count it in two ways: a
// byte each for major, minor and revision (0x010203), or a decimal digit each
// (1230 for 1.2.3).
std::string versionText(VstInt32 version) {
    // Unsigned, so that a negative number shifts in zeros and takes the byte form. 0x010203 is
    // above 0x10000 and gives 1, 2 and 3, hence "1.2.3".
    const auto v = static_cast<std::uint32_t>(version);
    if (v >= 0x10000)
        return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
    // The last decimal digit is dropped: 1230 gives 1230 / 1000 = 1, 12 % 10 = 2 and 123 % 10 = 3,
    // hence "1.2.3". The first part may exceed 9, as 12300 gives "12.3.0".
    return std::to_string(v / 1000) + "." + std::to_string(v / 100 % 10) + "." + std::to_string(v / 10 % 10);
}

// One effect instance behind the common plug-in interface. Vst2Programs is a private base: outside
// code reaches it through vst2Programs(), while the preset helpers called here are handed *this.
class Vst2Plugin final : public HostedPlugin, Vst2Programs {
public:
    // Leaves the effect created but not resumed, with its defaults read; activate() has to come
    // before any block. A failure on the way leaves as a Failure that names the path.
    Vst2Plugin(const std::string& path, std::optional<unsigned> seed) : path_(path) {
        std::error_code ignored;
        // With an error code this call does not throw: a path that does not exist simply counts as
        // no folder, and the load below reports it.
        if (std::filesystem::is_directory(path, ignored))
            throw failure(about(path, "not a VST 2.4 plug-in: a folder, not a binary"));
        // Loading and opening share one handler, since both report a VstLoadError; loadFailure()
        // tells the cases apart by kind.
        try {
            auto library = host::VstLibrary::load(path);
            // The effect draws its seeds as its entry creates it.
            seedRandom(seed);
            // The library moves into the plug-in object, so nothing here has to unload it. The
            // seeding must stay directly before this call, or other draws could shift the random
            // sequence the effect sees.
            plugin_ = host::VstPlugin::open(std::move(library));
        } catch (const host::VstLoadError& error) {
            throw failure(about(path, loadFailure(error)));
        }
        // VST 2.4 has no defaults to ask for: a fresh instance holds them.
        for (VstInt32 i = 0; i < plugin_->numParameters(); ++i) defaults_.push_back(plugin_->parameter(i));
    }

    // Stops the effect only if it is still resumed, so an earlier deactivate() is not repeated.
    // plugin_ itself is released after this body, once the effect is suspended.
    ~Vst2Plugin() override {
        if (plugin_->resumed()) deactivate();
    }

    // Reads everything from the live instance. Parameter values and their display texts are the
    // current ones, so they change after a restored state or setParameter(), while the defaults
    // stay those read at creation.
    PluginDescription describe() override {
        PluginDescription d;
        d.name = plugin_->effectName();
        d.vendor = plugin_->vendorString();
        d.version = versionText(plugin_->vendorVersion());
        d.ids["uniqueId"] = fourCharacterId(plugin_->uniqueId());
        d.ids["uniqueIdNumber"] = plugin_->uniqueId();
        d.inputs = plugin_->numInputs();
        d.outputs = plugin_->numOutputs();
        // Either sign is enough, since a plug-in may set the synth flag without reporting the
        // synth category, or the reverse.
        d.instrument = plugin_->hasFlag(effFlagsIsSynth) || plugin_->category() == 2;
        d.processes64 = plugin_->hasFlag(effFlagsCanDoubleReplacing);
        for (VstInt32 i = 0; i < plugin_->numParameters(); ++i)
            d.parameters.push_back({std::to_string(i), plugin_->parameterName(i), plugin_->parameterLabel(i),
                                    0.0, 1.0, defaults_[static_cast<std::size_t>(i)], plugin_->parameter(i),
                                    plugin_->parameterDisplay(i)});
        d.latency = TimeSpan{static_cast<double>(plugin_->record().initialDelay)};
        // Left unset when the plug-in does not say, so that an unknown tail can be told from a
        // stated tail of 0.
        if (const auto samples = tail()) d.tail = TimeSpan{*samples};
        for (const auto& [bit, name] : kFlagNames)
            if (plugin_->hasFlag(bit)) d.features.push_back(name);
        d.details["product"] = plugin_->productString();
        d.details["vendorVersion"] = plugin_->vendorVersion();
        d.details["category"] = categoryName(plugin_->category());
        d.details["vstVersion"] = plugin_->vstVersion();
        d.details["programs"] = plugin_->numPrograms();
        nlohmann::ordered_json canDo;
        for (const char* question : kCanDoQuestions) canDo[question] = canDoWords(plugin_->canDo(question));
        d.details["canDo"] = canDo;
        return d;
    }

    // `parameter` is the position in describe()'s list, which for VST 2.4 is also the plug-in's
    // own index. The value is narrowed to float, the interface's parameter type.
    void setParameter(std::size_t parameter, double value) override {
        plugin_->setParameter(static_cast<VstInt32>(parameter), static_cast<float>(value));
    }

    // A plug-in without chunks keeps its state as its parameter values: the
    // program in .fxp form.
    std::vector<std::uint8_t> saveState() override {
        if (hasChunks()) return plugin_->chunk();
        // The leading false marks a single program rather than a bank, and there is no chunk;
        // restoreState() refuses anything else for such a plug-in.
        return encodeVstPreset({false, uniqueId(), version(), parameterCount(), 0, {currentProgramValues(*this)}, {}});
    }

    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        if (!hasChunks()) {
            const VstPreset program = decodeVstPreset(state, path);
            // All checks come before the first value is applied, so a refused file leaves the
            // parameters as they were. Fewer values than the plug-in has parameters are accepted,
            // more are not.
            if (program.bank || program.programs[0].chunk || program.pluginId != uniqueId() ||
                program.programs[0].parameters.size() > static_cast<std::size_t>(parameterCount()))
                throw failure(about(path, "not a saved state of this VST 2.4 plug-in, which keeps its parameter "
                                          "values as an .fxp program"));
            applyProgramValues(*this, program.programs[0]);
            return;
        }
        // The length of the chunk the plug-in gives now is the measure: if that is 100 bytes, a
        // state of 90 is refused before the plug-in sees it.
        const std::size_t expected = plugin_->chunk().size();
        if (state.size() != expected)
            throw failure(about(path, "holds " + std::to_string(state.size()) +
                                          " bytes; the plug-in's state is " + std::to_string(expected) +
                                          " bytes"));
        // false hands the bytes over as the chunk of the whole bank, not of one program.
        setChunk(state, false);
    }

    // Sample rate, block size and precision go in while the effect is suspended, because it may
    // size its buffers from them on resume. The missing replacing mode is refused first, before
    // any setting has changed.
    void activate(const StreamSetup& setup) override {
        if (!plugin_->hasFlag(effFlagsCanReplacing))
            throw failure(about(path_, "the plug-in does not process in replacing mode"));
        plugin_->setSampleRate(static_cast<float>(setup.sampleRate));
        plugin_->setBlockSize(setup.maxFrames);
        plugin_->dispatch(effSetProcessPrecision, 0,
                          setup.doublePrecision ? kProcessPrecision64 : kProcessPrecision32);
        plugin_->resume();
        plugin_->dispatch(effStartProcess);
    }

    // 0 means the plug-in does not say, 1 that it has no tail.
    std::optional<double> tail() override {
        // A negative answer is treated like 0, as not stated. 1 becomes a tail of 0.0 frames, and
        // 4410 stays 4410.0.
        const VstIntPtr samples = plugin_->dispatch(effGetTailSize);
        if (samples <= 0) return std::nullopt;
        return samples == 1 ? 0.0 : static_cast<double>(samples);
    }

    // The delay the record states now: some plug-ins set it only once they
    // process, and tell the host through audioMasterIOChanged.
    std::int64_t latency() override { return std::max<VstInt32>(plugin_->record().initialDelay, 0); }

    // VST 2.4 gives a parameter change no frame offset, so it acts at once; for a change at a
    // certain frame, the caller has to end the previous block there.
    void changeParameter(std::size_t parameter, double value) override { setParameter(parameter, value); }

    // The interface's buffers are not const; the plug-in only reads its inputs.
    void process(const float* const* inputs, float* const* outputs, std::int32_t frames) override {
        plugin_->processReplacing(const_cast<float**>(inputs), const_cast<float**>(outputs), frames);
    }

    void process(const double* const* inputs, double* const* outputs, std::int32_t frames) override {
        // For a plug-in that sets effFlagsCanDoubleReplacing, reported as processes64, and after
        // activate() with doublePrecision.
        plugin_->processDoubleReplacing(const_cast<double**>(inputs), const_cast<double**>(outputs), frames);
    }

    // Mirrors the end of activate() in reverse: processing stops before the effect is suspended.
    void deactivate() override {
        plugin_->dispatch(effStopProcess);
        plugin_->suspend();
    }

    Vst2Programs* vst2Programs() override { return this; }

private:
    std::int32_t uniqueId() override { return plugin_->uniqueId(); }
    std::int32_t version() override { return plugin_->record().version; }
    bool hasChunks() override { return plugin_->hasFlag(effFlagsProgramChunks); }
    std::int32_t programCount() override { return plugin_->numPrograms(); }
    // The answer comes back pointer-sized and is narrowed to the 32 bits that program numbers use
    // here.
    std::int32_t currentProgram() override { return static_cast<std::int32_t>(plugin_->dispatch(effGetProgram)); }
    void selectProgram(std::int32_t program) override { plugin_->dispatch(effSetProgram, 0, program); }
    std::string programName() override { return plugin_->programName().substr(0, kVstMaxProgNameLen); }
    void setProgramName(const std::string& name) override {
        // One char longer than the longest name and zeroed, because string::copy writes no
        // terminator; a longer name is cut and still ends in a null.
        char text[kVstMaxProgNameLen + 1]{};
        name.copy(text, kVstMaxProgNameLen);
        plugin_->dispatch(effSetProgramName, 0, 0, text);
    }
    std::int32_t parameterCount() override { return plugin_->numParameters(); }
    float parameter(std::int32_t index) override { return plugin_->parameter(index); }
    void setParameterValue(std::int32_t index, float value) override { plugin_->setParameter(index, value); }
    std::vector<std::uint8_t> chunk(bool program) override { return plugin_->chunk(program); }
    void setChunk(const std::vector<std::uint8_t>& chunk, bool program) override {
        plugin_->setChunk(chunk.data(), static_cast<VstInt32>(chunk.size()), program);
    }

    std::string path_;
    std::unique_ptr<host::VstPlugin> plugin_;
    // Read once in the constructor, before a state or parameter can change them, and indexed like
    // the plug-in's parameters.
    std::vector<float> defaults_;
};

}  // namespace

std::unique_ptr<HostedPlugin> openVst2Plugin(const std::string& location, std::optional<unsigned> seed) {
    return std::make_unique<Vst2Plugin>(location, seed);
}

}  // namespace pellucine::engine
