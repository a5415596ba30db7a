/*
 * Lays out the command-line help for the output stream's width: the global usage, a group's
 * command list and one command's help. Every block goes through wrap, which splits words at blanks
 * outside brackets and packs them greedily. print_rows and print_command_line place descriptions
 * beside their names when the description column keeps at least NARROWEST_DESCRIPTION characters,
 * and otherwise on indented lines below. print_details reparses a command's free-form details into
 * paragraphs and option tables before wrapping them.
 */
#include "cli/help_layout.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "cli/environment.hpp"
#include "cli/failures.hpp"
#include "cli/terminal_size.hpp"

namespace quillbox::cli {

namespace {

// The narrowest layout: below it lines are broken anyway, and a help text stays readable.
constexpr std::size_t NARROWEST = 40;
// The synopsis column of command listings. With its two-blank indent and one separating blank,
// summaries start at column 37, so the side-by-side layout needs a width of at least 61.
constexpr std::size_t SYNOPSIS_WIDTH = 34;
// Explanation lines of examples sit under their command, indented past its two-blank start.
constexpr std::size_t EXAMPLE_INDENT = 6;
// A description column is given up (the description goes below its name) when it would leave
// less than this.
constexpr std::size_t NARROWEST_DESCRIPTION = 24;

constexpr const char* USAGE =
    "quillbox [--json] [--device UUID|--path PATH] [-q] [-v] COMMAND [ARGUMENTS]";
// USAGE without its COMMAND [ARGUMENTS] tail; group and command synopses append their own words to
// it.
constexpr const char* COMMAND_PREFIX = "quillbox [--json] [--device UUID|--path PATH] ";

struct Row {
    std::string name;
    std::string description;
};

// Narrow terminals are laid out as if they were 40 columns wide, so longer lines then wrap in the
// terminal itself.
std::size_t width_of(const std::ostream& stream) {
    return std::max(NARROWEST, text_width(stream));
}

// Rows of two columns: the names `indent` in, the descriptions in a column after the longest
// name, wrapped; when that column would be too narrow, each description goes below its name.
void print_rows(std::ostream& stream, const std::vector<Row>& rows, std::size_t width,
                std::size_t indent = 2) {
    std::size_t longest = 0;
    for (const auto& row : rows)
        longest = std::max(longest, row.name.size());
    // For the global options the longest name, "--device UUID", has 13 characters, so descriptions
    // start at column 2 + 13 + 2 = 17 and stay beside the names at widths of 41 or more.
    const std::size_t column = indent + longest + 2;
    const bool side_by_side = column + NARROWEST_DESCRIPTION <= width;
    // When descriptions go below their names, they are indented four blanks past the names.
    const std::size_t description_indent = side_by_side ? column : indent + 4;
    const std::string pad(description_indent, ' ');
    for (const auto& row : rows) {
        const auto lines = wrap(row.description, width - description_indent);
        stream << std::string(indent, ' ') << row.name;
        std::size_t next = 0;
        // A row with an empty description prints its name alone.
        if (side_by_side && !lines.empty()) {
            // column is longest + 2 past indent, so at least two blanks separate each name from
            // its description.
            stream << std::string(column - indent - row.name.size(), ' ') << lines[0];
            next = 1;
        }
        stream << "\n";
        for (; next < lines.size(); ++next)
            stream << pad << lines[next] << "\n";
    }
}

void print_wrapped(std::ostream& stream, const std::string& text, std::size_t width,
                   std::size_t indent = 0) {
    for (const auto& line : wrap(text, width - indent))
        stream << std::string(indent, ' ') << line << "\n";
}

void print_examples(std::ostream& stream, const std::vector<Example>& examples, std::size_t width) {
    if (examples.empty())
        return;
    stream << "\nExamples:\n";
    for (const auto& example : examples) {
        // The width minus 4 leaves room for the four-blank indent of continuation lines.
        const auto lines = wrap(example.command, width - 4);
        for (std::size_t i = 0; i < lines.size(); ++i)
            stream << (i == 0 ? "  " : "    ") << lines[i] << "\n";
        print_wrapped(stream, example.explanation, width, EXAMPLE_INDENT);
    }
}

// One command in a listing: its synopsis in the first column (a long one on lines of its own,
// its continuations indented), the summary beside it or below it, both wrapped.
void print_command_line(std::ostream& stream, const Command& command, std::size_t width) {
    const std::string synopsis =
        command.words + (command.arguments.empty() ? "" : " " + command.arguments);
    // 2 + 34 + 1 + 24 = 61. Narrower outputs put every summary on lines of its own, six blanks in.
    const bool side_by_side = 2 + SYNOPSIS_WIDTH + 1 + NARROWEST_DESCRIPTION <= width;
    const std::size_t summary_indent = side_by_side ? 2 + SYNOPSIS_WIDTH + 1 : 6;
    const std::string indent(summary_indent, ' ');
    const auto summary = wrap(command.summary, width - summary_indent);
    std::size_t next = 0;
    // A synopsis longer than 34 characters takes its own lines even in the wide layout, and its
    // whole summary then goes below it at column 37.
    if (side_by_side && synopsis.size() <= SYNOPSIS_WIDTH) {
        stream << "  " << synopsis << std::string(SYNOPSIS_WIDTH - synopsis.size() + 1, ' ')
               << (summary.empty() ? "" : summary[0]) << "\n";
        next = 1;
    } else {
        const auto lines = wrap(synopsis, width - 4);
        for (std::size_t i = 0; i < lines.size(); ++i)
            stream << (i == 0 ? "  " : "    ") << lines[i] << "\n";
    }
    for (; next < summary.size(); ++next)
        stream << indent << summary[next] << "\n";
}

void print_synopsis(std::ostream& stream, const std::string& synopsis, std::size_t width) {
    // Continuation lines are indented nine blanks, two past "Usage: ", and the width leaves room
    // for them.
    const auto lines = wrap(synopsis, width - 9);
    for (std::size_t i = 0; i < lines.size(); ++i)
        stream << (i == 0 ? "Usage: " : "         ") << lines[i] << "\n";
}

// getline drops each newline, so a text ending in a newline gives no trailing empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

bool is_option_line(const std::string& line) {
    return line.starts_with("  -");
}

// A command's further help, laid out again for the width: running text is wrapped, and a list of
// options under a heading ("Options:", then "  --name VALUE   what it does") becomes rows.
void print_details(std::ostream& stream, const std::string& details, std::size_t width) {
    // Starts with one open paragraph. Blank or all-space lines close it, and a run of them opens
    // only one new paragraph.
    std::vector<std::vector<std::string>> paragraphs(1);
    for (const auto& line : split_lines(details)) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            if (!paragraphs.back().empty())
                paragraphs.emplace_back();
        } else {
            paragraphs.back().push_back(line);
        }
    }
    for (const auto& lines : paragraphs) {
        if (lines.empty())
            continue;
        stream << "\n";
        // A paragraph is an option list only if its heading ends with ':' and its next line begins
        // with "  -"; anything else is running text.
        const bool option_list =
            lines.size() > 1 && lines[0].ends_with(':') && is_option_line(lines[1]);
        if (!option_list) {
            std::string text;
            for (const auto& line : lines)
                text += (text.empty() ? "" : " ") + line.substr(line.find_first_not_of(' '));
            print_wrapped(stream, text, width);
            continue;
        }
        stream << lines[0] << "\n";
        std::vector<Row> rows;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const std::size_t start = line.find_first_not_of(' ');
            // Lines starting with "  -" begin a new row, and any other line continues the previous
            // row's description.
            if (is_option_line(line) || rows.empty()) {
                // The name ends at the first double blank after its start. For example, "  --dir D
                // where it goes" gives the name "--dir D" and the description "where it goes". A
                // line without a double blank becomes a name alone.
                const std::size_t gap = line.find("  ", start);
                const std::size_t description =
                    gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
                rows.push_back({line.substr(start, gap - start),
                                description == std::string::npos ? "" : line.substr(description)});
            } else {
                rows.back().description += " " + line.substr(start);
            }
        }
        print_rows(stream, rows, width);
    }
}

std::vector<Row> option_rows() {
    return {
        {"--json", "print results, and failures, as JSON on standard output"},
        {"--device UUID",
         "the key whose UUID is UUID, or the only one whose UUID begins with it (quillbox list "
         "shows them); a UUID stays the same when a key restarts, its path does not"},
        {"--path PATH", "the key at PATH (quillbox list shows the paths)"},
        {"-q, --quiet",
         "print data and errors only: no notes, touch requests or progress bars (questions and "
         "PIN prompts remain)"},
        {"-v, --verbose",
         "log what happens on the error stream; -vv (or more) adds the protocol traffic"},
        {"--version", "print the version"},
        {"-h, --help", "print this help, or a command's or a command group's"},
        {"--", "end the options: the arguments after it are taken as they are"},
    };
}

}  // namespace

std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    // Words are split at blanks outside brackets, so that "[--model qb3|qbpk]" stays whole.
    std::vector<std::string> words;
    std::string word;
    // depth counts open brackets, and a ']' without a matching '[' is ignored.
    int depth = 0;
    for (char c : text) {
        if (c == '[')
            ++depth;
        else if (c == ']' && depth > 0)
            --depth;
        // Empty words are skipped, so leading, trailing and repeated blanks all vanish.
        if (c == ' ' && depth == 0) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));

    std::vector<std::string> lines;
    std::string line;
    for (const auto& next : words) {
        // Packing is greedy: a word starts a new line only when the current line is not empty, so
        // an overlong word still gets a line of its own. For example, wrap("a bb ccc", 4) gives "a
        // bb" (exactly 4 characters) and "ccc". An empty or all-blank text gives no lines.
        if (!line.empty() && line.size() + 1 + next.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + next;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

const std::vector<Example>& main_examples() {
    // Built once on the first call and kept for the program's lifetime, so the returned reference
    // stays valid.
    static const std::vector<Example> examples = {
        {"quillbox list", "the connected keys with their paths, UUIDs and firmware versions"},
        {"quillbox --device 5142 status",
         "the status of the key whose UUID begins with 5142, however many keys are connected"},
        {"quillbox --json secrets list | jq -r '.credentials[].name'",
         "the names of the credentials, for a script"},
        {"quillbox help secrets add", "the help of one command"},
    };
    return examples;
}

void print_usage(std::ostream& stream) {
    const std::size_t width = width_of(stream);
    print_synopsis(stream, USAGE, width);
    stream << "\nManages Quillbox keys from the command line.\n\nCommands:\n";
    for (const Command* command : registry().all())
        print_command_line(stream, *command, width);
    stream << "\nOptions:\n";
    print_rows(stream, option_rows(), width);
    print_examples(stream, main_examples(), width);

    stream << "\nExit status:\n";
    // Status 0 is not among the failure classes, so it is added first. Each other row shows a
    // status number with its meaning and its JSON error code.
    std::vector<Row> statuses = {{"0", "success"}};
    for (const auto& entry : failure_classes())
        statuses.push_back({std::to_string(entry.status),
                            std::string(entry.meaning) + " (" + std::string(entry.code) + ")"});
    print_rows(stream, statuses, width);

    stream << "\nEnvironment:\n";
    std::vector<Row> variables;
    for (const auto& variable : environment_variables())
        variables.push_back({std::string(variable.name), std::string(variable.meaning)});
    print_rows(stream, variables, width);

    stream << "\n";
    print_wrapped(stream,
                  "With --json a failure is one document on standard output, {\"error\": "
                  "{\"code\": \"several-keys\", \"message\": \"...\"}}, with the codes above.",
                  width);
    print_wrapped(stream,
                  "Run quillbox help COMMAND (or quillbox COMMAND --help) for a command's own help "
                  "and examples.",
                  width);
}

void print_group_usage(std::ostream& stream, const std::string& group,
                       const std::vector<const Command*>& members) {
    const std::size_t width = width_of(stream);
    print_synopsis(stream, COMMAND_PREFIX + group + " COMMAND [ARGUMENTS]", width);
    stream << "\nCommands:\n";
    for (const Command* command : members)
        print_command_line(stream, *command, width);
    stream << "\n";
    print_wrapped(stream, "Run quillbox help " + group + " COMMAND for one command.", width);
}

void print_command_usage(std::ostream& stream, const Command& command) {
    const std::size_t width = width_of(stream);
    print_synopsis(
        stream,
        COMMAND_PREFIX + command.words + (command.arguments.empty() ? "" : " " + command.arguments),
        width);
    stream << "\n";
    print_wrapped(stream, command.summary, width);
    if (!command.details.empty())
        print_details(stream, command.details, width);
    print_examples(stream, command.examples, width);
}

}  // namespace quillbox::cli
