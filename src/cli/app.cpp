#include "cli/app.hpp"

#include <ostream>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/failure_text.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::cli {

namespace {

constexpr int FAILED = 1;
constexpr int USAGE = 2;

struct GlobalOptions {
    bool json = false;
    bool help = false;
    bool version = false;
    int verbosity = 0;
    std::optional<std::string> path;
    std::vector<std::string> rest;  // command words and the command's own arguments
};

GlobalOptions parse_global(const std::vector<std::string>& args) {
    GlobalOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version" && options.rest.empty()) {
            // After the command words, --version belongs to the command (firmware download).
            options.version = true;
        } else if (arg == "-v" || arg == "--verbose") {
            ++options.verbosity;
        } else if (arg == "-vv") {
            options.verbosity += 2;
        } else if (arg == "--path") {
            if (i + 1 == args.size())
                throw UsageError("Missing value for --path");
            options.path = args[++i];
        } else if (arg.starts_with("--path=")) {
            options.path = arg.substr(7);
        } else {
            options.rest.push_back(arg);
        }
    }
    return options;
}

constexpr std::size_t HELP_WIDTH = 100;
constexpr std::size_t SYNOPSIS_WIDTH = 34;

// `text` broken at blanks into lines of at most `width` characters (a longer word stands alone).
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// One command in the listing: its synopsis in the first column (a long one on lines of its own,
// its continuations indented), the summary beside it or below it, both wrapped.
void print_command_line(std::ostream& stream, const Command& command) {
    const std::string synopsis =
        command.words + (command.arguments.empty() ? "" : " " + command.arguments);
    const std::string indent(2 + SYNOPSIS_WIDTH + 1, ' ');
    const auto summary = wrap(command.summary, HELP_WIDTH - indent.size());
    std::size_t next = 0;
    if (synopsis.size() <= SYNOPSIS_WIDTH) {
        stream << fmt::format("  {:<{}} {}\n", synopsis, SYNOPSIS_WIDTH,
                              summary.empty() ? "" : summary[0]);
        next = 1;
    } else {
        const auto lines = wrap(synopsis, HELP_WIDTH - 4);
        for (std::size_t i = 0; i < lines.size(); ++i)
            stream << (i == 0 ? "  " : "    ") << lines[i] << "\n";
    }
    for (; next < summary.size(); ++next)
        stream << indent << summary[next] << "\n";
}

void print_usage(std::ostream& stream) {
    stream << "Usage: quillbox [--json] [--path PATH] [-v] COMMAND [ARGUMENTS]\n\n"
              "Manages Quillbox keys from the command line.\n\n"
              "Commands:\n";
    for (const Command* command : registry().all())
        print_command_line(stream, *command);
    stream << "\nOptions:\n"
              "  --json         print results as JSON\n"
              "  --path PATH    the key to use when several are connected (see quillbox list)\n"
              "  -v, -vv        log what happens (and the protocol traffic) on the error stream\n"
              "  --version      print the version\n"
              "  -h, --help     print this help, or a command's or a command group's\n"
              "\nExit status: 0 on success, 1 when the command failed, 2 for a mistake in the\n"
              "command line; quillbox update also 3 when the update was aborted.\n"
              "\nSet QUILLBOX_SIMULATOR to a simulator socket to work with virtual keys.\n";
}

// The commands whose first word is `group` ("secrets"), sorted; none when it is no group.
std::vector<const Command*> group_commands(const std::string& group) {
    std::vector<const Command*> members;
    for (const Command* command : registry().all()) {
        if (command->words.starts_with(group + " "))
            members.push_back(command);
    }
    return members;
}

void print_group_usage(std::ostream& stream, const std::string& group,
                       const std::vector<const Command*>& members) {
    stream << "Usage: quillbox [--json] [--path PATH] " << group << " COMMAND [ARGUMENTS]\n\n"
           << "Commands:\n";
    for (const Command* command : members)
        print_command_line(stream, *command);
    stream << "\nRun quillbox " << group << " COMMAND --help for one command.\n";
}

void print_command_usage(std::ostream& stream, const Command& command) {
    const auto synopsis = wrap("quillbox [--json] [--path PATH] " + command.words +
                                   (command.arguments.empty() ? "" : " " + command.arguments),
                               HELP_WIDTH - 7);
    for (std::size_t i = 0; i < synopsis.size(); ++i)
        stream << (i == 0 ? "Usage: " : "         ") << synopsis[i] << "\n";
    stream << "\n";
    for (const auto& line : wrap(command.summary, HELP_WIDTH))
        stream << line << "\n";
    if (!command.details.empty())
        stream << "\n" << command.details << (command.details.ends_with('\n') ? "" : "\n");
}

// Log records go to the error stream only when asked for; a run keeps no log file.
class ConsoleLogging {
  public:
    explicit ConsoleLogging(int verbosity) : active_(verbosity > 0) {
        if (!active_)
            return;
        logging::set_threshold(verbosity > 1 ? logging::Level::Traffic : logging::Level::Debug);
        logging::add_stream_sink(stderr);
    }
    ~ConsoleLogging() {
        if (active_)
            logging::remove_stream_sinks();
    }
    ConsoleLogging(const ConsoleLogging&) = delete;
    ConsoleLogging& operator=(const ConsoleLogging&) = delete;

  private:
    bool active_;
};

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Command* command = nullptr;
    try {
        GlobalOptions options = parse_global(args);
        if (options.version) {
            out << "quillbox " << QUILLBOX_VERSION << "\n";
            return 0;
        }
        if (options.rest.empty() || options.rest.front() == "help") {
            print_usage(options.help || !options.rest.empty() ? out : err);
            return options.help || !options.rest.empty() ? 0 : USAGE;
        }
        std::size_t used = 0;
        command = registry().find(options.rest, used);
        if (command == nullptr) {
            const auto members = group_commands(options.rest.front());
            if (members.empty())
                throw UsageError("Unknown command " + options.rest.front());
            // A group's word alone (or with a word it does not know) shows the group's commands.
            if (options.help) {
                print_group_usage(out, options.rest.front(), members);
                return 0;
            }
            err << "quillbox: "
                << escape_controls(options.rest.size() == 1
                                       ? "Missing command after " + options.rest.front()
                                       : "Unknown command " + options.rest.front() + " " +
                                             options.rest[1])
                << "\n";
            print_group_usage(err, options.rest.front(), members);
            return USAGE;
        }
        if (options.help) {
            print_command_usage(out, *command);
            return 0;
        }
        Args command_args(std::vector<std::string>(
            options.rest.begin() + static_cast<std::ptrdiff_t>(used), options.rest.end()));
        Context context{options.json, options.path, out, err};
        ConsoleLogging logging(options.verbosity);
        command->run(context, command_args);
        return 0;
    } catch (const CommandExit& e) {
        if (*e.what() != '\0')
            err << "quillbox: " << escape_controls(e.what()) << "\n";
        return e.status;
    } catch (const UsageError& e) {
        err << "quillbox: " << escape_controls(e.what()) << "\n";
        if (command != nullptr) {
            print_command_usage(err, *command);
        } else {
            err << "Run quillbox --help for the list of commands.\n";
        }
        return USAGE;
    } catch (const std::exception& e) {
        err << "quillbox: " << escape_controls(failure_text(e)) << "\n";
        return FAILED;
    }
}

}  // namespace quillbox::cli
