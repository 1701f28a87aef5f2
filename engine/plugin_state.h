// States and presets in the forms hosts write: the format's own bytes (raw),
// VST 2.4 .fxp and .fxb, VST3 .vstpreset and LV2 presets (a Turtle file, or
// a preset bundle folder). A path's extension picks the form unless one is
// asked for. Our own effect keeps one 8-byte state in every format, so its
// .fxp, .fxb and .vstpreset files restore in every format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/hosted_plugin.h"
#include "engine/plugin_formats.h"
#include "engine/preset_files.h"

namespace pellucine::engine {

// A VST 2.4 instance's current program as its name and parameter values,
// the form of a plug-in without chunks. [main-thread]
VstProgram currentProgramValues(Vst2Programs& vst);

// Sets the current program's name and the values `program` holds.
// [main-thread & !active]
void applyProgramValues(Vst2Programs& vst, const VstProgram& program);

enum class StateForm { Raw, VstProgram, VstBank, Vst3Preset, Lv2Preset };

// raw, fxp, fxb, vstpreset or lv2 as --state-format takes them, or auto
// (nothing: by extension). Throws a usage Failure for another word.
std::optional<StateForm> parseStateForm(const std::string& word);

// The form of `path` for a plug-in of `format`: the one asked for, else by
// its extension (.fxp, .fxb, .vstpreset, .ttl or a .lv2 folder), else raw;
// an LV2 plug-in's raw state is its preset text.
StateForm stateFormOf(const std::string& path, std::optional<StateForm> asked, const PluginFormat& format);

// The files a state saved to `path` in `form` goes to, in the order
// saveState gives them: `path` itself (an empty name), or in a preset
// bundle folder (a .lv2 path) its manifest.ttl and the preset file named
// after the folder.
std::vector<std::string> savedStateFiles(const std::string& path, StateForm form);

// A state read from a file, a preset bundle folder or an LV2 preset URI.
struct StoredState {
    StateForm form = StateForm::Raw;
    std::string source;             // as given, for messages
    std::string file;               // the file read: `source`, or the preset in a bundle folder
    std::vector<std::uint8_t> bytes;
    bool lv2PresetUri = false;      // `source` names a preset on the LV2 path
};

// Reads `location` for a plug-in of `format`. Throws Failure naming it when
// it cannot be read, or does not hold the form's layout.
StoredState readState(const std::string& location, std::optional<StateForm> asked, const PluginFormat& format);

// Restores it into an instance of the plug-in `description` describes,
// whole or not at all. Throws Failure naming the source when it is no state
// of this plug-in. [main-thread & !active]
void restoreState(HostedPlugin& plugin, const PluginDescription& description, const StoredState& state);

// Throws Failure naming `path` when a plug-in of `format` keeps no state in
// `form`, so that a render is refused before it starts rather than lost.
void requireStateForm(const PluginFormat& format, const PluginDescription& description, StateForm form,
                      const std::string& path);

// What to write: one file, or the files of a preset bundle folder by name.
struct SavedState {
    bool folder = false;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;  // a single file's name is empty
};

// The instance's state in `form`, to be written to `path` (whose name an
// LV2 preset takes). Throws Failure naming the plug-in when it has no state
// in that form. [main-thread & !active]
SavedState saveState(HostedPlugin& plugin, const PluginDescription& description, StateForm form,
                     const std::string& path);

}  // namespace pellucine::engine
