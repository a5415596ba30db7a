#include "cli/reference/help_text.hpp"

#include <sstream>
#include <stdexcept>

#include "cli/app.hpp"

namespace quillbox::cli::reference {

namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : " ") + trim(line);
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

// Where the descriptions of an option list begin: after the first run of at least two blanks that
// follows an option. Lines whose names fill the column up to one blank use the same column.
std::size_t description_column(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] != '-')
            continue;
        const auto gap = line.find("  ", start);
        if (gap != std::string::npos)
            return line.find_first_not_of(' ', gap);
    }
    throw std::runtime_error("An option list without descriptions in the help");
}

// "  --path PATH    the key to use": the names and value left of `column`, the description from
// there on.
OptionHelp parse_option_line(const std::string& line, std::size_t column) {
    if (line.size() <= column || line[column - 1] != ' ')
        throw std::runtime_error("Unexpected option line in the help: " + line);
    OptionHelp option;
    option.description = trim(line.substr(column));
    for (std::string word : split(line.substr(0, column), ' ')) {
        if (word.empty())
            continue;
        if (word.back() == ',')
            word.pop_back();
        if (word.starts_with('-')) {
            option.names.push_back(word);
        } else {
            option.value = word;
        }
    }
    return option;
}

// The entries of an option list (its lines after the heading); a line that does not start with
// an option continues the description above it.
std::vector<OptionHelp> parse_option_list(const std::vector<std::string>& lines) {
    const std::size_t column = description_column(lines);
    std::vector<OptionHelp> options;
    for (const auto& line : lines) {
        if (!trim(line).starts_with('-') && !options.empty()) {
            options.back().description += " " + trim(line);
        } else {
            options.push_back(parse_option_line(line, column));
        }
    }
    return options;
}

// The headed sections of a help whose entries the reference documents take from the command table
// and the companion's own tables: examples, exit statuses, environment.
bool is_table_section(const std::vector<std::string>& lines) {
    return lines[0] == "Examples:" || lines[0] == "Exit status:" || lines[0] == "Environment:" ||
           lines[0] == "Commands:";
}

}  // namespace

std::string help_output(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    if (run(args, out, err) != 0)
        throw std::runtime_error("quillbox --help failed: " + err.str());
    return out.str();
}

std::vector<std::vector<std::string>> paragraphs(const std::string& text) {
    std::vector<std::vector<std::string>> result(1);
    for (const auto& line : split(text, '\n')) {
        if (trim(line).empty()) {
            if (!result.back().empty())
                result.emplace_back();
        } else {
            result.back().push_back(line);
        }
    }
    if (result.back().empty())
        result.pop_back();
    return result;
}

MainHelp main_help() {
    const auto parts = paragraphs(help_output({"--help"}));
    if (parts.size() < 2 || !parts[0][0].starts_with("Usage: quillbox "))
        throw std::runtime_error("The help does not begin with its usage");
    MainHelp help;
    help.usage = joined(parts[0]).substr(std::string("Usage: quillbox ").size());
    help.description = joined(parts[1]);
    bool after_options = false;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        // The sections the reference documents take from their own tables.
        if (is_table_section(parts[i]))
            continue;
        if (parts[i][0] == "Options:") {
            help.options = parse_option_list({parts[i].begin() + 1, parts[i].end()});
            after_options = true;
        } else if (after_options) {
            help.notes.push_back(joined(parts[i]));
        }
    }
    if (help.options.empty())
        throw std::runtime_error("The help lists no options");
    return help;
}

std::vector<HelpParagraph> command_help(const Command& command) {
    std::vector<std::string> args = split(command.words, ' ');
    args.push_back("--help");
    const auto parts = paragraphs(help_output(args));
    std::vector<HelpParagraph> texts;
    // The first paragraph is the usage.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& lines = parts[i];
        if (is_table_section(lines))
            continue;
        const bool option_list = lines.size() > 1 && lines[0].ends_with(':') &&
                                 trim(lines[1]).starts_with('-') && lines[1].starts_with("  ");
        if (!option_list) {
            texts.push_back({joined(lines), {}});
            continue;
        }
        HelpParagraph list{lines[0], parse_option_list({lines.begin() + 1, lines.end()})};
        texts.push_back(std::move(list));
    }
    return texts;
}

Synopsis parse_synopsis(const std::string& arguments) {
    // Brackets become words of their own, so that "[--force] KEY" keeps KEY apart from --force.
    std::string spaced;
    for (char c : arguments) {
        if (c == '[' || c == ']') {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::vector<std::string> words;
    for (const auto& word : split(spaced, ' '))
        if (!word.empty())
            words.push_back(word);

    Synopsis synopsis;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "[" || word == "]")
            continue;
        if (!word.starts_with('-')) {
            synopsis.positionals.push_back(word);
            continue;
        }
        const bool has_value = i + 1 < words.size() && !words[i + 1].starts_with('-') &&
                               words[i + 1] != "[" && words[i + 1] != "]";
        for (const auto& alternative : split(word, '|')) {
            if (!alternative.starts_with("--"))
                continue;  // "-" stands for standard input
            synopsis.options.push_back(
                {alternative, has_value ? std::optional<std::string>(words[i + 1]) : std::nullopt});
        }
        if (has_value)
            ++i;
    }
    return synopsis;
}

}  // namespace quillbox::cli::reference
