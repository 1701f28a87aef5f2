// `pellucine info`: what a host sees of a VST 2.4 plug-in.
#pragma once

#include <string>

namespace pellucine::tool {

struct InfoOptions {
    std::string plugin;  // empty: the Pellucine.so beside the program
    bool json = false;
};

// Prints to stdout; throws Failure when the binary cannot be opened.
void printInfo(const InfoOptions& options);

}  // namespace pellucine::tool
