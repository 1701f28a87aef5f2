// The program's --help and --help-all, laid out as GNU programs lay theirs
// out, so that help2man makes the manual page's sections from them: the
// usage lines, the description, then one section per subcommand with its
// arguments and options.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace pellucine::tool {

class HelpText : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

}  // namespace pellucine::tool
