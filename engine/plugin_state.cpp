/*
 * Loads saved states into a plug-in and captures them from it, in raw, VST 2.4, VST3 and LV2
 * preset forms. readState settles the form and checks the layout without needing a plug-in;
 * restoreState then hands the content to the plug-in's interface for that form. saveState goes the
 * other way and returns the contents of the files without writing them. Our own effect can also
 * exchange VST presets when it runs in another format, because its state can be read and set
 * through its two parameters.
 */
#include "engine/plugin_state.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/failure.h"
#include "engine/parameter_settings.h"
#include "engine/plugin_formats.h"
#include "engine/preset_files.h"
#include "host/lv2_host.h"
#include "shell/identity.h"
#include "shell/parameters.h"
#include "vst3/class_ids.h"

namespace pellucine::engine {
namespace {

namespace fs = std::filesystem;

// The most a state file may hold: far beyond any plug-in's state.
constexpr std::uintmax_t kLargestState = 256u << 20;

std::string lowerExtension(const std::string& path) {
    // Only the last extension counts: "Lead.FXP" gives ".fxp", and "a.fxp.bak" gives ".bak".
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // Checked before reading, so that a huge file given by mistake does not fill the memory;
    // exactly 268435456 bytes still pass. When the size cannot be had, fileContents goes on to
    // report the reason.
    if (!error && size > kLargestState) throw failure(about(path, "too large for a saved state"));
    const std::string contents = fileContents(path);
    return {contents.begin(), contents.end()};
}

// Our own effect, in whichever format: its 8-byte state is the same in all.
bool isOurs(const PluginDescription& description) {
    return description.name == identity::kName && description.vendor == identity::kVendor;
}

std::size_t parameterNamed(const PluginDescription& description, const char* name) {
    const auto found = parametersNamed(name, description.parameters);
    // No match and several matches fail alike: with two parameters of one name, the value could go
    // to the wrong one.
    if (found.size() != 1) throw failure(std::string("the plug-in has no single parameter '") + name + "'");
    return found.front();
}

// Our state through the parameters, the way every format takes them: the
// values as a chunk restores them (clamped into 0..1, a NaN keeps the value).
void restoreOurState(HostedPlugin& plugin, std::span<const std::uint8_t> bytes, const std::string& source) {
    // decodeState gets a pointer and no length, so a short chunk has to be stopped here.
    if (bytes.size() < shell::kStateSize) throw failure(about(source, "holds no state of " + std::string(identity::kName)));
    const PluginDescription description = plugin.describe();
    const std::size_t dust = parameterNamed(description, shell::kParameters[shell::kParamDust].name);
    const std::size_t dryWet = parameterNamed(description, shell::kParameters[shell::kParamDryWet].name);
    const shell::StateValues current{static_cast<float>(description.parameters[dust].value),
                                     static_cast<float>(description.parameters[dryWet].value)};
    const shell::StateValues values = shell::decodeState(bytes.data(), current);
    plugin.setParameter(dust, values.dust);
    plugin.setParameter(dryWet, values.dryWet);
}

std::vector<std::uint8_t> ourState(HostedPlugin& plugin) {
    // The state is built from the values that describe reports at this moment, which needs no
    // chunk support. This is how an .fxp can be saved from our effect in a format other than VST
    // 2.4.
    const PluginDescription description = plugin.describe();
    const std::size_t dust = parameterNamed(description, shell::kParameters[shell::kParamDust].name);
    const std::size_t dryWet = parameterNamed(description, shell::kParameters[shell::kParamDryWet].name);
    std::vector<std::uint8_t> bytes(shell::kStateSize);
    shell::encodeState({static_cast<float>(description.parameters[dust].value),
                        static_cast<float>(description.parameters[dryWet].value)},
                       bytes.data());
    return bytes;
}

void restoreVst2(Vst2Programs& vst, const VstPreset& preset, const std::string& source) {
    // All the checks come before the first change, so a preset refused here leaves the plug-in as
    // it was. A preset that is not a bank must hold one program, as programs[0] is read without a
    // check.
    if (preset.pluginId != vst.uniqueId())
        throw failure(about(source, "a preset of the VST 2.4 plug-in '" + fourCharacterId(preset.pluginId) + "', not of this one ('" +
                                        fourCharacterId(vst.uniqueId()) + "')"));
    // A bank has one chunk for all its programs, while a single program carries its own, so the
    // two are looked up in different places.
    const bool chunk = preset.bank ? preset.bankChunk.has_value() : preset.programs[0].chunk.has_value();
    if (chunk && !vst.hasChunks()) throw failure(about(source, "holds a chunk; the plug-in keeps no state chunk"));
    // Fewer values than parameters are accepted: 3 values for a plug-in of 5 parameters set the
    // first three and leave the others alone.
    for (const VstProgram& program : preset.programs)
        if (program.parameters.size() > static_cast<std::size_t>(vst.parameterCount()))
            throw failure(about(source, "holds " + std::to_string(program.parameters.size()) +
                                            " parameter values; the plug-in has " +
                                            std::to_string(vst.parameterCount())));
    // A shorter bank is accepted and leaves the later programs untouched. A plug-in without
    // programs is exempt, as it takes just the first one below.
    if (preset.bank && !chunk && vst.programCount() > 0 &&
        preset.programs.size() > static_cast<std::size_t>(vst.programCount()))
        throw failure(about(source, "holds " + std::to_string(preset.programs.size()) + " programs; the plug-in has " +
                                        std::to_string(vst.programCount())));
    // The flag given to setChunk says whether the chunk is one program (true) or the whole bank
    // (false), and must agree with the flag saveVst2 gives to chunk.
    if (!preset.bank) {
        if (chunk)
            vst.setChunk(*preset.programs[0].chunk, true);
        else
            applyProgramValues(vst, preset.programs[0]);
        return;
    }
    if (chunk) {
        vst.setChunk(*preset.bankChunk, false);
        return;
    }
    // A plug-in without programs has just the one it runs with.
    if (vst.programCount() == 0) {
        if (!preset.programs.empty()) applyProgramValues(vst, preset.programs[0]);
        return;
    }
    for (std::size_t i = 0; i < preset.programs.size(); ++i) {
        // Names and values go to the selected program, so each has to be selected before it is
        // filled.
        vst.selectProgram(static_cast<std::int32_t>(i));
        applyProgramValues(vst, preset.programs[i]);
    }
    // The loop leaves the last filled program selected, so the preset's own choice is made at the
    // end. It is capped to what the plug-in has: program 20 of a plug-in with 16 becomes 15.
    vst.selectProgram(std::min<std::int32_t>(preset.currentProgram, vst.programCount() - 1));
}

VstPreset saveVst2(Vst2Programs& vst, bool bank) {
    VstPreset preset{bank, vst.uniqueId(), vst.version(), vst.parameterCount(), vst.currentProgram(), {}, {}};
    if (!bank) {
        // A plug-in that keeps chunks is saved by its chunk, with the list of values left empty;
        // the values are taken only when there is no chunk.
        preset.programs.push_back(vst.hasChunks() ? VstProgram{vst.programName(), {}, vst.chunk(true)}
                                                  : currentProgramValues(vst));
        return preset;
    }
    if (vst.hasChunks()) {
        // The chunk holds the contents, and these empty entries give just the number of programs.
        // A negative count is taken as 0, since the cast would turn it into a huge size.
        preset.programs.resize(static_cast<std::size_t>(std::max(vst.programCount(), 0)));
        preset.bankChunk = vst.chunk(false);
        return preset;
    }
    // The one running state is stored as program 0, which is what restoreVst2 applies for a
    // plug-in without programs.
    if (vst.programCount() == 0) {
        preset.currentProgram = 0;
        preset.programs.push_back(currentProgramValues(vst));
        return preset;
    }
    // Each program has to be selected to be read, so the selection is noted here and put back
    // after the loop; saving must not change what the plug-in plays.
    const std::int32_t current = vst.currentProgram();
    for (std::int32_t i = 0; i < vst.programCount(); ++i) {
        vst.selectProgram(i);
        preset.programs.push_back(currentProgramValues(vst));
    }
    vst.selectProgram(current);
    return preset;
}

// A file name as a relative IRI: every byte but the unreserved ones escaped.
std::string relativeIri(const std::string& name) { return percentEncoded(name, "-._~"); }

}  // namespace

// Reads the program that is selected now, so a caller that wants another one selects it first.
VstProgram currentProgramValues(Vst2Programs& vst) {
    VstProgram program{vst.programName(), {}, {}};
    for (std::int32_t i = 0; i < vst.parameterCount(); ++i) program.parameters.push_back(vst.parameter(i));
    return program;
}

// Writes into the selected program. It does not compare the number of values with the plug-in's
// parameters; restoreVst2 does that beforehand.
void applyProgramValues(Vst2Programs& vst, const VstProgram& program) {
    vst.setProgramName(program.name);
    for (std::size_t i = 0; i < program.parameters.size(); ++i)
        vst.setParameterValue(static_cast<std::int32_t>(i), program.parameters[i]);
}

std::optional<StateForm> parseStateForm(const std::string& word) {
    // No value means that the path decides, as stateFormOf does when nothing is asked.
    if (word == "auto") return std::nullopt;
    const std::pair<const char*, StateForm> forms[]{{"raw", StateForm::Raw},
                                                    {"fxp", StateForm::VstProgram},
                                                    {"fxb", StateForm::VstBank},
                                                    {"vstpreset", StateForm::Vst3Preset},
                                                    {"lv2", StateForm::Lv2Preset}};
    for (const auto& [name, form] : forms)
        if (word == name) return form;
    throw usageError("--state-format: unknown form '" + word + "' (auto, raw, fxp, fxb, vstpreset or lv2)");
}

namespace {

StateForm formByExtension(const std::string& path) {
    const std::string extension = lowerExtension(path);
    if (extension == ".fxp") return StateForm::VstProgram;
    if (extension == ".fxb") return StateForm::VstBank;
    if (extension == ".vstpreset") return StateForm::Vst3Preset;
    if (extension == ".ttl" || extension == ".lv2") return StateForm::Lv2Preset;
    // Any other extension, or none, means the plug-in's own bytes.
    return StateForm::Raw;
}

}  // namespace

StateForm stateFormOf(const std::string& path, std::optional<StateForm> asked, const PluginFormat& format) {
    const StateForm form = asked ? *asked : formByExtension(path);
    // A form that was asked for wins over the extension, but Raw becomes an LV2 preset for an LV2
    // plug-in even when asked for. "pad.bin" is thus read as preset text there, while "pad.fxp"
    // stays a VST program.
    return form == StateForm::Raw && std::string(format.name) == "lv2" ? StateForm::Lv2Preset : form;
}

std::vector<std::string> savedStateFiles(const std::string& path, StateForm form) {
    // An empty name stands for the path itself. For a bundle "Warm.lv2" the names are
    // "manifest.ttl" and "Warm.ttl", in that order: saveState takes the second as the preset.
    if (form != StateForm::Lv2Preset || lowerExtension(path) != ".lv2") return {""};
    return {"manifest.ttl", fs::path(path).stem().string() + ".ttl"};
}

StoredState readState(const std::string& location, std::optional<StateForm> asked, const PluginFormat& format) {
    StoredState state;
    state.source = location;
    state.form = stateFormOf(location, asked, format);
    const bool lv2 = std::string(format.name) == "lv2";
    std::error_code ignored;
    // A folder is taken as an LV2 preset bundle whatever form was asked for.
    if (fs::is_directory(location, ignored)) {
        // A preset bundle: its preset file beside the manifest.
        std::vector<std::string> presets;
        for (const auto& entry : fs::directory_iterator(location, ignored))
            if (entry.path().extension() == ".ttl" && entry.path().filename() != "manifest.ttl")
                presets.push_back(entry.path().string());
        // The manifest is not read to find the preset, so there must be exactly one other .ttl
        // file; with two, nothing would tell which is meant.
        if (!fs::exists(fs::path(location) / "manifest.ttl", ignored) || presets.size() != 1)
            throw failure(about(location, "not an LV2 preset bundle: give a folder of a manifest.ttl and one preset"));
        state.form = StateForm::Lv2Preset;
        state.file = presets.front();
    } else if (!fs::exists(location, ignored) && lv2 && host::looksLikeUri(location)) {
        // A URI has no file to read, so bytes and file stay empty, and restoreState looks the
        // preset up by its source. A path that exists is read as a file even when it looks like a
        // URI.
        state.form = StateForm::Lv2Preset;
        state.lv2PresetUri = true;
        return state;
    } else {
        state.file = location;
    }
    state.bytes = fileBytes(state.file);
    // Checked now, so that a file of the wrong layout is refused before anything starts.
    if (state.form == StateForm::VstProgram || state.form == StateForm::VstBank)
        decodeVstPreset(state.bytes, state.file);
    // As above, the result is dropped: StoredState keeps the bytes, and restoreState decodes them
    // again.
    if (state.form == StateForm::Vst3Preset) decodeVst3Preset(state.bytes, state.file);
    return state;
}

void restoreState(HostedPlugin& plugin, const PluginDescription& description, const StoredState& state) {
    // For a bundle, messages name the preset file inside it. Only a preset given by URI has no
    // file.
    const std::string& source = state.file.empty() ? state.source : state.file;
    switch (state.form) {
    case StateForm::Raw:
        plugin.restoreState(state.bytes, source);
        return;
    case StateForm::VstProgram:
    case StateForm::VstBank: {
        const VstPreset preset = decodeVstPreset(state.bytes, source);
        // A plug-in with the VST 2.4 interface is handled entirely there, our own included, so the
        // lines below serve our effect in the other formats.
        if (Vst2Programs* vst = plugin.vst2Programs()) return restoreVst2(*vst, preset, source);
        if (isOurs(description) && preset.pluginId == identity::kVstUniqueId) {
            const auto& chunk = preset.bank ? preset.bankChunk : preset.programs.at(0).chunk;
            // Only a chunk can be translated into our parameters. A preset of ours that holds
            // plain values goes on to the failure below.
            if (chunk) return restoreOurState(plugin, *chunk, source);
        }
        throw failure(about(source, "a VST 2.4 preset, which this plug-in does not read"));
    }
    case StateForm::Vst3Preset: {
        const Vst3Preset preset = decodeVst3Preset(state.bytes, source);
        if (Vst3States* vst3 = plugin.vst3States()) {
            // The state of another class would mean nothing to this component, so the ids are
            // compared before either part is set.
            if (preset.classId != vst3->classId())
                throw failure(about(source, "a preset of the VST3 class " + preset.classId + ", not of this plug-in's (" +
                                                vst3->classId() + ")"));
            // The component's state goes in first. The controller's own state is optional in the
            // file and follows when present.
            vst3->setComponentState(preset.component, source);
            if (preset.controller) vst3->setControllerState(*preset.controller, source);
            return;
        }
        // Our effect in another format needs just the component part, which holds the same bytes
        // as our VST 2.4 chunk; a controller part is ignored.
        if (isOurs(description) && preset.classId == vst3::kProcessorClassIdText)
            return restoreOurState(plugin, preset.component, source);
        throw failure(about(source, "a VST3 preset, which this plug-in does not read"));
    }
    case StateForm::Lv2Preset: {
        Lv2Presets* lv2 = plugin.lv2Presets();
        if (lv2 == nullptr) throw failure(about(source, "an LV2 preset, which this plug-in does not read"));
        // Preset text from a file takes the same call as a raw state. Only a URI goes through the
        // lookup below, where an unknown one is reported before anything is restored.
        if (!state.lv2PresetUri) return plugin.restoreState(state.bytes, source);
        if (!lv2->knowsPreset(state.source))
            throw failure(about(state.source, "no preset of this URI for " + lv2->pluginUri() +
                                                  " on the LV2 path (`lv2info` lists its presets)"));
        return lv2->restorePreset(state.source);
    }
    }
}

void requireStateForm(const PluginFormat& format, const PluginDescription& description, StateForm form,
                      const std::string& path) {
    // Needs no instance, only a description, so an impossible pairing can be refused before a
    // plug-in is run. Raw passes for every format. Our own effect is exempt from the two VST
    // rules, but not from the LV2 one.
    const std::string name = format.name;
    if ((form == StateForm::VstProgram || form == StateForm::VstBank) && name != "vst2" && !isOurs(description))
        throw failure(about(path, "a VST 2.4 preset keeps the state of a VST 2.4 plug-in only"));
    if (form == StateForm::Vst3Preset && name != "vst3" && !isOurs(description))
        throw failure(about(path, "a VST3 preset keeps the state of a VST3 plug-in only"));
    if (form == StateForm::Lv2Preset && name != "lv2")
        throw failure(about(path, "an LV2 preset keeps the state of an LV2 plug-in only"));
}

SavedState saveState(HostedPlugin& plugin, const PluginDescription& description, StateForm form,
                     const std::string& path) {
    // The results below start with a flag that is true only for a folder of files. A single file
    // has an empty name, meaning the path itself.
    const auto bytesOf = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    switch (form) {
    case StateForm::Raw:
        // An LV2 plug-in is saved as preset text even for Raw, which matches the form stateFormOf
        // chooses when the file is read back.
        if (Lv2Presets* lv2 = plugin.lv2Presets()) return {false, {{"", bytesOf(lv2->presetText(fileUri(path), ""))}}};
        return {false, {{"", plugin.saveState()}}};
    case StateForm::VstProgram:
    case StateForm::VstBank: {
        const bool bank = form == StateForm::VstBank;
        if (Vst2Programs* vst = plugin.vst2Programs()) return {false, {{"", encodeVstPreset(saveVst2(*vst, bank))}}};
        if (!isOurs(description)) throw failure(about(path, "a VST 2.4 preset keeps the state of a VST 2.4 plug-in only"));
        // Our effect in another format writes the preset under our VST 2.4 id, the id restoreState
        // asks for before it translates a chunk back into parameters.
        VstPreset preset{bank, identity::kVstUniqueId, identity::kVstVendorVersion, shell::kNumParameters, 0, {}, {}};
        if (bank)
            preset.bankChunk = ourState(plugin);
        else
            preset.programs.push_back({"Default", {}, ourState(plugin)});
        return {false, {{"", encodeVstPreset(preset)}}};
    }
    case StateForm::Vst3Preset: {
        if (Vst3States* vst3 = plugin.vst3States())
            return {false, {{"", encodeVst3Preset({vst3->classId(), vst3->componentState(), vst3->controllerState()})}}};
        if (!isOurs(description)) throw failure(about(path, "a VST3 preset keeps the state of a VST3 plug-in only"));
        // Without a controller state, restoreState sets only the component when the preset is
        // loaded into a VST3 plug-in.
        return {false, {{"", encodeVst3Preset({vst3::kProcessorClassIdText, ourState(plugin), std::nullopt})}}};
    }
    case StateForm::Lv2Preset: {
        Lv2Presets* lv2 = plugin.lv2Presets();
        if (lv2 == nullptr) throw failure(about(path, "an LV2 preset keeps the state of an LV2 plug-in only"));
        const std::vector<std::string> files = savedStateFiles(path, form);
        // One name means a plain file; two mean that the path ends in .lv2 and becomes a folder.
        if (files.size() == 1) return {false, {{"", bytesOf(lv2->presetText(fileUri(path), ""))}}};
        // A bundle: the preset in a file of the folder's name, and the
        // manifest that names it to hosts.
        const std::string name = fs::path(path).stem().string();
        const std::string& file = files[1];
        // The preset is named relative to the manifest, so the folder can be moved or renamed as a
        // whole. For "Warm pad.lv2" both links read Warm%20pad.ttl, as a space is not allowed in
        // an IRI. appliesTo ties the preset to this plug-in's URI, and seeAlso tells hosts which
        // file holds the rest.
        const std::string manifest = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                     "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                     "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                                     "<" + relativeIri(file) + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                                     lv2->pluginUri() + "> ;\n\trdfs:seeAlso <" + relativeIri(file) + "> .\n";
        return {true,
                {{files[0], bytesOf(manifest)},
                 {file, bytesOf(lv2->presetText(fileUri((fs::path(path) / file).string()), name))}}};
    }
    }
    // Each case above returns or throws, so only a value outside the enumeration gets here.
    return {};
}

}  // namespace pellucine::engine
