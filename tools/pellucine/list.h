// `pellucine list`: the plug-ins installed where each format's hosts look,
// each opened in a process of its own with a time limit, as DAWs scan, so
// that one that crashes or hangs is reported and the scan goes on.
#pragma once

#include <string>
#include <vector>

namespace pellucine::tool {

struct ListOptions {
    std::string format;                // empty: every format
    std::vector<std::string> folders;  // in place of the usual places
    double timeout = 10.0;             // seconds for each plug-in
    bool json = false;
};

// Prints to stdout. Throws Failure for an unknown format.
void listPlugins(const ListOptions& options);

}  // namespace pellucine::tool
