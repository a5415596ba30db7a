#pragma once
// The companion's help as the reference documents read it: the texts its --help prints, and the
// pieces of its synopses.

#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace quillbox::cli::reference {

// What `quillbox ARGS` prints on its output stream; throws when it does not exit with 0.
std::string help_output(const std::vector<std::string>& args);

// The paragraphs of a help text (separated by empty lines), each with its lines.
std::vector<std::vector<std::string>> paragraphs(const std::string& text);

// One option of the global "Options:" listing.
struct OptionHelp {
    std::vector<std::string> names;    // "-h", "--help"
    std::optional<std::string> value;  // "PATH" for "--path PATH"
    std::string description;
};

// The companion's own help, taken apart.
struct MainHelp {
    std::string usage;        // after "Usage: quillbox "
    std::string description;  // the paragraph below the usage
    std::vector<OptionHelp> options;
    std::vector<std::string> notes;  // the paragraphs after the options
};
MainHelp main_help();

// A paragraph of a command's own help: running text joined into one line, or a list of options
// under a heading ("Options:" and lines of "  --name VALUE   what it does").
struct HelpParagraph {
    std::string text;  // the running text, or the list's heading
    std::vector<OptionHelp> options;
};
// The paragraphs a command's own --help prints below its usage.
std::vector<HelpParagraph> command_help(const Command& command);

// An option of a command's synopsis ("[--model qb3|qbpk]"), with the value it takes, if any.
struct SynopsisOption {
    std::string name;
    std::optional<std::string> value;  // "M", "FILE", "qb3|qbpk"
};
struct Synopsis {
    std::vector<SynopsisOption> options;
    std::vector<std::string> positionals;  // "KEY", "FILE"
};
// Reads a command's arguments: an option takes the word that follows it in the same brackets;
// alternatives are separated by "|" ("--totp|--hotp" are two flags).
Synopsis parse_synopsis(const std::string& arguments);

}  // namespace quillbox::cli::reference
