// A VST 2.4 binary hosted as a host does: entry, chunk and parameters through
// the effect's own calls, sample rate, block size and precision, resume, the
// blocks, suspend, close.
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/failure.h"
#include "host/vst_host.h"
#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"

namespace pellucine::engine {
namespace {

// Not named by every SDK header; the numbers are the interface's.
constexpr VstInt32 kProcessPrecision32 = 0;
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

// The four characters of an ID, most significant byte first; '?' for bytes
// that are not printable.
std::string fourCharacters(VstInt32 id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((static_cast<std::uint32_t>(id) >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return text;
}

std::string categoryName(VstInt32 category) {
    if (category >= 0 && category < static_cast<VstInt32>(std::size(kCategoryNames)))
        return kCategoryNames[category];
    return "category " + std::to_string(category);
}

std::string canDoWords(VstInt32 answer) {
    return answer > 0 ? "yes" : answer < 0 ? "no" : "don't know";
}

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

class Vst2Plugin final : public HostedPlugin {
public:
    Vst2Plugin(const std::string& path, std::optional<unsigned> seed) : path_(path) {
        std::error_code ignored;
        if (std::filesystem::is_directory(path, ignored))
            throw failure(about(path, "not a VST 2.4 plug-in: a folder, not a binary"));
        try {
            auto library = host::VstLibrary::load(path);
            // The effect draws its seeds as its entry creates it.
            seedRandom(seed);
            plugin_ = host::VstPlugin::open(std::move(library));
        } catch (const host::VstLoadError& error) {
            throw failure(about(path, loadFailure(error)));
        }
        // VST 2.4 has no defaults to ask for: a fresh instance holds them.
        for (VstInt32 i = 0; i < plugin_->numParameters(); ++i) defaults_.push_back(plugin_->parameter(i));
    }

    ~Vst2Plugin() override {
        if (plugin_->resumed()) deactivate();
    }

    PluginDescription describe() override {
        PluginDescription d;
        d.name = plugin_->effectName();
        d.vendor = plugin_->vendorString();
        d.version = std::to_string(plugin_->vendorVersion());
        d.ids["uniqueId"] = fourCharacters(plugin_->uniqueId());
        d.ids["uniqueIdNumber"] = plugin_->uniqueId();
        d.inputs = plugin_->numInputs();
        d.outputs = plugin_->numOutputs();
        d.processes64 = plugin_->hasFlag(effFlagsCanDoubleReplacing);
        for (VstInt32 i = 0; i < plugin_->numParameters(); ++i)
            d.parameters.push_back({std::to_string(i), plugin_->parameterName(i), plugin_->parameterLabel(i),
                                    0.0, 1.0, defaults_[static_cast<std::size_t>(i)], plugin_->parameter(i),
                                    plugin_->parameterDisplay(i)});
        d.latency = TimeSpan{static_cast<double>(plugin_->record().initialDelay)};
        // 0 means the plug-in does not say, 1 that it has no tail.
        const VstIntPtr tail = plugin_->dispatch(effGetTailSize);
        if (tail > 0) d.tail = TimeSpan{tail == 1 ? 0.0 : static_cast<double>(tail)};
        for (const auto& [bit, name] : kFlagNames)
            if (plugin_->hasFlag(bit)) d.features.push_back(name);
        d.details["product"] = plugin_->productString();
        d.details["category"] = categoryName(plugin_->category());
        d.details["vstVersion"] = plugin_->vstVersion();
        d.details["programs"] = plugin_->numPrograms();
        nlohmann::ordered_json canDo;
        for (const char* question : kCanDoQuestions) canDo[question] = canDoWords(plugin_->canDo(question));
        d.details["canDo"] = canDo;
        return d;
    }

    void setParameter(std::size_t parameter, double value) override {
        plugin_->setParameter(static_cast<VstInt32>(parameter), static_cast<float>(value));
    }

    std::vector<std::uint8_t> saveState() override {
        requireChunks(path_);
        return plugin_->chunk();
    }

    void restoreState(const std::vector<std::uint8_t>& state, const std::string& path) override {
        requireChunks(path);
        const std::size_t expected = plugin_->chunk().size();
        if (state.size() != expected)
            throw failure(about(path, "holds " + std::to_string(state.size()) +
                                          " bytes; the plug-in's state is " + std::to_string(expected) +
                                          " bytes"));
        plugin_->setChunk(state.data(), static_cast<VstInt32>(state.size()));
    }

    void activate(const StreamSetup& setup) override {
        if (!plugin_->hasFlag(effFlagsCanReplacing))
            throw failure(about(path_, "the plug-in does not process in replacing mode"));
        channels_ = setup.channels;
        plugin_->setSampleRate(static_cast<float>(setup.sampleRate));
        plugin_->setBlockSize(setup.maxFrames);
        plugin_->dispatch(effSetProcessPrecision, 0,
                          setup.doublePrecision ? kProcessPrecision64 : kProcessPrecision32);
        if (setup.doublePrecision)
            doubleBuffers_.allocate(plugin_->numInputs(), plugin_->numOutputs(), setup.maxFrames);
        else
            floatBuffers_.allocate(plugin_->numInputs(), plugin_->numOutputs(), setup.maxFrames);
        plugin_->resume();
        plugin_->dispatch(effStartProcess);
    }

    void process(const float* input, float* output, std::int32_t frames) override {
        floatBuffers_.takeFrom(input, channels_, frames);
        plugin_->processReplacing(floatBuffers_.inputs(), floatBuffers_.outputs(), frames);
        floatBuffers_.giveTo(output, channels_, frames);
    }

    void process(const double* input, double* output, std::int32_t frames) override {
        doubleBuffers_.takeFrom(input, channels_, frames);
        plugin_->processDoubleReplacing(doubleBuffers_.inputs(), doubleBuffers_.outputs(), frames);
        doubleBuffers_.giveTo(output, channels_, frames);
    }

    void deactivate() override {
        plugin_->dispatch(effStopProcess);
        plugin_->suspend();
    }

private:
    void requireChunks(const std::string& path) const {
        if (!plugin_->hasFlag(effFlagsProgramChunks))
            throw failure(about(path, "the plug-in keeps no state chunk"));
    }

    std::string path_;
    std::unique_ptr<host::VstPlugin> plugin_;
    std::vector<float> defaults_;
    int channels_ = 0;
    PlanarBuffers<float> floatBuffers_;
    PlanarBuffers<double> doubleBuffers_;
};

}  // namespace

std::unique_ptr<HostedPlugin> openVst2Plugin(const std::string& location, std::optional<unsigned> seed) {
    return std::make_unique<Vst2Plugin>(location, seed);
}

}  // namespace pellucine::engine
