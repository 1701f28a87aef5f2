// `pellucine info`: what a host sees of a plug-in of any format.
#pragma once

#include <string>

namespace pellucine::tool {

struct InfoOptions {
    std::string format;  // empty: from the plug-in, else vst2
    std::string plugin;  // empty: our own plug-in of the format, beside the program
    bool json = false;
};

// Prints to stdout; throws Failure when the plug-in cannot be opened.
void printInfo(const InfoOptions& options);

}  // namespace pellucine::tool
