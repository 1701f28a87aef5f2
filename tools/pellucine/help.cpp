/*
 * Builds the text that CLI11 asks its formatter for: usage and description come first, then the
 * option rows, and for the program itself its subcommands too. make_help puts the sections in
 * order, optionRows lays out each option in two columns, and wrapped breaks the descriptions at
 * the line width. The helpers keep no state; they return strings that make_help joins.
 */
#include "help.h"

#include <sstream>
#include <vector>

namespace pellucine::tool {
namespace {

constexpr std::size_t kWidth = 79;
constexpr std::size_t kDescriptionColumn = 30;

// `text` in lines of at most kWidth, the first starting at `column` and the
// others indented to it.
std::string wrapped(const std::string& text, std::size_t column, std::size_t firstColumn) {
    // Reading word by word folds line breaks and repeated spaces into single spaces. The caller
    // has already written what stands before `firstColumn`; only the later lines get their indent
    // here. Empty text gives a bare newline.
    std::istringstream words(text);
    std::string word, out;
    std::size_t at = firstColumn;
    bool lineEmpty = true;
    while (words >> word) {
        // The 1 is the space before the word: at column 70 a word of 8 ends at 79 and stays, one
        // of 9 moves to the next line. A word wider than the line is not split.
        if (!lineEmpty && at + 1 + word.size() > kWidth) {
            out += "\n" + std::string(column, ' ');
            at = column;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
        lineEmpty = false;
    }
    return out + "\n";
}

// An argument shows just its type name, as `INPUT OUTPUT`; an option shows its short names, its
// long ones and then its value, as `-j, --jobs N`.
std::string optionNames(const CLI::Option* option) {
    if (option->get_positional()) return option->get_type_name();
    std::string names;
    for (const std::string& name : option->get_snames()) names += (names.empty() ? "-" : ", -") + name;
    for (const std::string& name : option->get_lnames()) names += (names.empty() ? "--" : ", --") + name;
    const std::string value = option->get_type_name();
    return value.empty() ? names : names + " " + value;
}

std::string optionRows(const CLI::App* app) {
    std::string rows;
    // Arguments first, then the options in the order they were added.
    for (bool positional : {true, false}) {
        for (const CLI::Option* option : app->get_options()) {
            if (option->get_positional() != positional) continue;
            // --help-all belongs to the program, not to each subcommand.
            if (app->get_parent() != nullptr && option == app->get_help_all_ptr()) continue;
            const std::string names = "  " + optionNames(option);
            std::string row = names;
            // Keeps at least two spaces before the description: `  -j, --jobs N` is 14 wide and
            // gets 16 more, while names over 28 wide, indent included, put the description on the
            // next line.
            if (names.size() + 2 > kDescriptionColumn)
                row += "\n" + std::string(kDescriptionColumn, ' ');
            else
                row += std::string(kDescriptionColumn - names.size(), ' ');
            std::string description = option->get_description();
            if (!option->get_default_str().empty()) description += "; default " + option->get_default_str();
            rows += row + wrapped(description, kDescriptionColumn, kDescriptionColumn);
        }
    }
    return rows;
}

std::string usage(const std::string& command) {
    const std::string render = "pellucine render INPUT OUTPUT [OPTIONS]\n"
                               "   or: pellucine render INPUT... --output-dir DIR [OPTIONS]\n";
    const std::string info = "pellucine info [PLUGIN] [OPTIONS]\n";
    const std::string list = "pellucine list [FOLDER...] [OPTIONS]\n";
    if (command == "render") return "Usage: " + render;
    if (command == "info") return "Usage: " + info;
    if (command == "list") return "Usage: " + list;
    return "Usage: " + render + "   or: " + info + "   or: " + list + "   or: pellucine --version\n";
}

std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::string HelpText::make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const {
    std::string text = usage(app->get_name()) + wrapped(app->get_description(), 0, 0);
    if (app->get_parent() != nullptr) return text + "\nOptions:\n" + optionRows(app);
    const auto commands = app->get_subcommands([](const CLI::App*) { return true; });
    text += "\nSubcommands:\n";
    for (const CLI::App* command : commands) {
        const std::string name = "  " + command->get_name();
        // The subtraction is unsigned, so a subcommand's name with its indent must not be wider
        // than the column.
        text += name + std::string(kDescriptionColumn - name.size(), ' ') +
                wrapped(command->get_description(), kDescriptionColumn, kDescriptionColumn);
    }
    text += "\nOptions:\n" + optionRows(app);
    // The else below pairs with this if, since the whole loop is its one statement.
    if (mode == CLI::AppFormatMode::All)
        for (const CLI::App* command : commands)
            text += "\n" + capitalised(command->get_name()) + " options:\n" + optionRows(command);
    else
        text += "\n" + wrapped("`pellucine SUBCOMMAND --help` lists the options of each, `pellucine --help-all` "
                              "all of them.", 0, 0);
    return text;
}

}  // namespace pellucine::tool
