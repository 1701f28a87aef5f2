// The plug-in factory: who made Pellucine, its two classes, and the objects
// made from them.
#pragma once

#include "vst3/interface.h"

namespace pellucine::vst3 {

inline constexpr const char* kAudioModuleCategory = "Audio Module Class";
inline constexpr const char* kControllerCategory = "Component Controller Class";
inline constexpr const char* kSubCategories = "Fx|Filter";

// The one factory of the module, with a reference added for the caller.
// [main-thread]
v3_plugin_factory** pluginFactory();

}  // namespace pellucine::vst3
