// Opening a VST 2.4 binary, with the reasons it can fail in words.
#pragma once

#include <memory>
#include <string>

#include "host/vst_host.h"

namespace pellucine::tool {

// Throws Failure naming `path` when it is no VST 2.4 binary or its entry
// returns no effect.
std::unique_ptr<host::VstPlugin> openVstPlugin(const std::string& path);

}  // namespace pellucine::tool
