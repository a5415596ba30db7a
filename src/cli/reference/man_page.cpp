/*
 * Builds the roff manual page as one string from the same sources the companion's help uses:
 * main_help(), each registered command's words, arguments and command_help() paragraphs,
 * failure_classes(), environment_variables() and the examples. Every piece of outside text passes
 * through escaped() before it lands in the page. formatted_synopsis() fonts the words of a
 * synopsis, and option_entry() and example_entry() turn options and examples into ".TP" tagged
 * paragraphs. man_page() appends the sections in a fixed order: NAME, SYNOPSIS, DESCRIPTION,
 * COMMANDS, OPTIONS, EXIT STATUS, ENVIRONMENT, EXAMPLES, SEE ALSO.
 */
#include "cli/reference/man_page.hpp"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "cli/environment.hpp"
#include "cli/failures.hpp"
#include "cli/help_layout.hpp"
#include "cli/reference/help_text.hpp"

namespace quillbox::cli::reference {

namespace {

// Text as roff prints it: backslashes and hyphens escaped, a leading dot or quote defused.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // roff reads a backslash as an escape, so "\e" prints one literally; "\-" prints a real
        // minus, so options copied from the page still work in a shell.
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Only the very start of the text is checked, because that is where the text begins a roff
    // line and a dot or quote would be taken as a request; "\&" is a zero-width character that
    // pushes it off the line start.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

// True only for a word with at least one uppercase letter and no lowercase one; digits and
// punctuation are ignored: "FILE", "N" and "SHA256" are true, "qb3" and "123" are false.
bool is_metavariable(const std::string& word) {
    bool letter = false;
    for (char c : word) {
        if (std::islower(static_cast<unsigned char>(c)))
            return false;
        letter = letter || std::isupper(static_cast<unsigned char>(c));
    }
    return letter;
}

// A synopsis with its options in bold and the words to replace in italics; brackets, bars and
// other words stay roman.
std::string formatted_synopsis(const std::string& text) {
    std::string out;
    std::string word;
    const auto flush = [&] {
        if (word.empty())
            return;
        // A lone "-" (standard input) is not an option and stays roman. For "[--model qb3|qbpk]",
        // "--model" is bold, and "qb3" and "qbpk" stay roman because they contain lowercase
        // letters.
        if (word.starts_with('-') && word != "-") {
            out += "\\fB" + escaped(word) + "\\fR";
        } else if (is_metavariable(word)) {
            out += "\\fI" + escaped(word) + "\\fR";
        } else {
            out += escaped(word);
        }
        word.clear();
    };
    for (char c : text) {
        // Each delimiter first flushes the word before it and is then copied unfonted, so
        // brackets, bars and blanks never sit inside a \fB or \fI run.
        if (c == '[' || c == ']' || c == '|' || c == ' ') {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

// Fits the description into the NAME line "quillbox \- ...": the first letter is lowered and one
// trailing period is dropped, so "Manages keys." becomes "manages keys".
std::string lowered_first(std::string text) {
    if (!text.empty())
        text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// ".TP" with the option's names in bold, its value in italics, and what it does below.
std::string option_entry(const OptionHelp& option) {
    std::string names;
    for (const auto& name : option.names)
        names += (names.empty() ? "" : ", ") + ("\\fB" + escaped(name) + "\\fR");
    if (option.value)
        names += " \\fI" + escaped(*option.value) + "\\fR";
    return ".TP\n" + names + "\n" + escaped(option.description) + "\n";
}

// An example as the manual shows it: the command line in bold on a line of its own (not as a
// macro's arguments, where its quotes would be taken away), what it does below.
std::string example_entry(const Example& example) {
    return ".TP\n.B\n" + escaped(example.command) + "\n" + escaped(example.explanation) + "\n";
}

std::string exit_status_section() {
    // Status 0 is written here because failure_classes() lists only the failing statuses; each of
    // those gets its number in bold, its meaning, and its code in bold.
    std::string section = ".SH EXIT STATUS\n.TP\n.B 0\nsuccess\n";
    for (const auto& entry : failure_classes())
        section += ".TP\n.B " + std::to_string(entry.status) + "\n" +
                   escaped(std::string(entry.meaning)) + " (\\fB" +
                   escaped(std::string(entry.code)) + "\\fR)\n";
    section += ".PP\nWith \\fB\\-\\-json\\fR a failure is one document on standard output, " +
               escaped("{\"error\": {\"code\": \"several-keys\", \"message\": \"...\"}}") +
               ", with the codes above; further members give details (" +
               escaped("\"attempts_left\"") + " after a wrong PIN).\n";
    return section;
}

std::string environment_section() {
    std::string section = ".SH ENVIRONMENT\n";
    for (const auto& variable : environment_variables())
        section += ".TP\n.B " + escaped(std::string(variable.name)) + "\n" +
                   escaped(std::string(variable.meaning)) + "\n";
    return section;
}

std::string examples_section() {
    std::string section = ".SH EXAMPLES\n";
    for (const auto& example : main_examples())
        section += example_entry(example);
    for (const Command* command : registry().all()) {
        for (const auto& example : command->examples)
            section += example_entry(example);
    }
    return section;
}

}  // namespace

std::string man_page() {
    const MainHelp help = main_help();
    std::string page;
    // A roff comment line. QUILLBOX_VERSION is joined to the literals at compile time, so it has
    // to be a string literal.
    page += ".\\\" Written from the help of quillbox " QUILLBOX_VERSION " when it was built.\n";
    // The date field of .TH is left empty.
    page += ".TH QUILLBOX 1 \"\" \"quillbox " QUILLBOX_VERSION "\" \"User Commands\"\n";
    // Long synopses break at blanks, not inside option names.
    page += ".nh\n.ad l\n";
    page += ".SH NAME\nquillbox \\- " + escaped(lowered_first(help.description)) + "\n";
    page += ".SH SYNOPSIS\n.B quillbox\n" + formatted_synopsis(help.usage) + "\n";
    page += ".SH DESCRIPTION\n" + escaped(help.description) + "\n";
    for (const auto& note : help.notes)
        page += ".PP\n" + escaped(note) + "\n";

    page += ".SH COMMANDS\n";
    for (const Command* command : registry().all()) {
        const std::string synopsis =
            command->words + (command->arguments.empty() ? "" : " " + command->arguments);
        page += ".TP\n" + formatted_synopsis(synopsis) + "\n";
        const auto texts = command_help(*command);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // The first paragraph is the body of the .TP tag. Later ones start with .IP so they
            // keep the same indent under that command, and an option list is indented one step
            // further with .RS/.RE.
            page += (i == 0 ? "" : ".IP\n") + escaped(texts[i].text) + "\n";
            if (texts[i].options.empty())
                continue;
            page += ".RS\n";
            for (const auto& option : texts[i].options)
                page += option_entry(option);
            page += ".RE\n";
        }
    }

    page += ".SH OPTIONS\n";
    for (const auto& option : help.options)
        page += option_entry(option);
    page += exit_status_section();
    page += environment_section();
    page += examples_section();
    page +=
        ".SH SEE ALSO\n"
        "\\fBquillbox\\-app\\fR, the window application for the same keys;\n"
        "\\fBudev\\fR(7), whose rules (70\\-quillbox.rules) give users access to the keys.\n";
    return page;
}

}  // namespace quillbox::cli::reference
