// Loading a plug-in binary the way hosts do: dlopen on Linux, LoadLibrary on
// Windows. Shared by the host-side loaders. [main-thread]
#pragma once

#include <string>

namespace pellucine::host {

// The loaded module, or null with a message for people in `error`.
void* openModule(const std::string& path, std::string& error);
// The export of that name, or null.
void* findSymbol(void* module, const char* name);
void closeModule(void* module);

}  // namespace pellucine::host
