#include "cli/app.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/command.hpp"
#include "cli/environment.hpp"
#include "cli/failure_text.hpp"
#include "cli/failures.hpp"
#include "cli/help_layout.hpp"
#include "cli/touch_wait.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::cli {

namespace {

struct GlobalOptions {
    bool json = false;
    bool help = false;
    bool version = false;
    bool quiet = false;
    int verbosity = 0;
    std::optional<std::string> path;
    std::optional<std::string> device;
    std::vector<std::string> rest;  // command words and the command's own arguments
    // The index in `rest` of the first argument after "--".
    std::size_t literal_from = SIZE_MAX;
};

// "-v", "-vv", "-vvv"...: the number of v's; 0 for anything else.
int verbose_count(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-' || arg.find_first_not_of('v', 1) != std::string::npos)
        return 0;
    return static_cast<int>(arg.size() - 1);
}

// Takes the value of "--name VALUE" or "--name=VALUE" at args[i]; absent when it is not that
// option.
std::optional<std::string> value_option(const std::vector<std::string>& args, std::size_t& i,
                                        const std::string& name) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 == args.size())
            throw UsageError("Missing value for " + name);
        return args[++i];
    }
    if (arg.starts_with(name + "="))
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

GlobalOptions parse_global(const std::vector<std::string>& args) {
    GlobalOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options.literal_from != SIZE_MAX) {
            options.rest.push_back(arg);
        } else if (arg == "--") {
            options.literal_from = options.rest.size();
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version" && options.rest.empty()) {
            // After the command words, --version belongs to the command (firmware download).
            options.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--verbose") {
            ++options.verbosity;
        } else if (const int count = verbose_count(arg); count > 0) {
            options.verbosity += count;
        } else if (auto path = value_option(args, i, "--path")) {
            options.path = std::move(path);
        } else if (auto device = value_option(args, i, "--device")) {
            options.device = std::move(device);
        } else if (options.rest.empty() && arg.size() > 1 && arg.front() == '-') {
            // Before the command, only the global options are known.
            const auto suggestion = closest_match(arg, global_option_names());
            throw UsageError("Unknown option " + arg +
                             (suggestion ? " (did you mean " + *suggestion + "?)" : ""));
        } else {
            options.rest.push_back(arg);
        }
    }
    return options;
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

// The first words of every command, and "help".
std::vector<std::string> command_words() {
    std::vector<std::string> words{"help"};
    for (const Command* command : registry().all())
        words.push_back(command->words.substr(0, command->words.find(' ')));
    return words;
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
    const auto suggestion = closest_match(word, candidates);
    return suggestion ? " (did you mean " + *suggestion + "?)" : "";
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

// Flushes the output and tells whether everything written to it arrived (a full disk, a closed
// pipe, a file system gone read-only: a run that could not give its result has failed).
std::optional<std::string> output_failure(std::ostream& out) {
    errno = 0;
    out.flush();
    int error = errno;
    bool failed = !out;
    if (&out == &std::cout) {
        errno = 0;
        if (std::fflush(stdout) != 0) {
            failed = true;
            error = error != 0 ? error : errno;
        }
        failed = failed || std::ferror(stdout) != 0;
    }
    if (!failed)
        return std::nullopt;
    return output_failure_text(error);
}

// Reports a failure on the error stream and, with --json, as one JSON document on the output.
int report(bool json, std::ostream& out, std::ostream& err, FailureKind kind,
           const std::string& message, const nlohmann::json& details = {}) {
    err << "quillbox: " << escape_controls(message) << "\n";
    if (json) {
        out << printable_json(error_document(kind, message, details)) << "\n";
        out.flush();
    }
    return failure_class(kind).status;
}

// The help of `words` ("secrets", "secrets add"): a command's or a group's; false when the
// words name neither.
bool print_help_of(std::ostream& out, const std::vector<std::string>& words) {
    if (words.empty()) {
        print_usage(out);
        return true;
    }
    std::size_t used = 0;
    if (const Command* command = registry().find(words, used); command && used == words.size()) {
        print_command_usage(out, *command);
        return true;
    }
    const auto members = group_commands(words.front());
    if (words.size() == 1 && !members.empty()) {
        print_group_usage(out, words.front(), members);
        return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string>& global_option_names() {
    static const std::vector<std::string> names = {"--json",    "--path",    "--device", "--quiet",
                                                   "--verbose", "--version", "--help",   "-q",
                                                   "-v",        "-h"};
    return names;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Command* command = nullptr;
    bool json = false;
    try {
        GlobalOptions options = parse_global(args);
        json = options.json;
        if (options.version) {
            out << "quillbox " << QUILLBOX_VERSION << "\n";
            return 0;
        }
        const std::vector<std::string>& words = options.rest;
        if (words.empty()) {
            if (options.help) {
                print_usage(out);
                return 0;
            }
            print_usage(err);
            return failure_class(FailureKind::Usage).status;
        }
        if (words.front() == "help") {
            const std::vector<std::string> topic(words.begin() + 1, words.end());
            if (!print_help_of(out, topic))
                throw UsageError("No command " + fmt::format("{}", fmt::join(topic, " ")) +
                                 did_you_mean(topic.front(), command_words()));
            return 0;
        }
        std::size_t used = 0;
        command = registry().find(words, used);
        if (command == nullptr) {
            const auto members = group_commands(words.front());
            if (members.empty())
                throw UsageError("Unknown command " + words.front() +
                                 did_you_mean(words.front(), command_words()));
            // A group's word alone (or with a word it does not know) shows the group's commands.
            if (options.help) {
                print_group_usage(out, words.front(), members);
                return 0;
            }
            std::string message = "Missing command after " + words.front();
            if (words.size() > 1) {
                std::vector<std::string> known;
                for (const Command* member : members)
                    known.push_back(member->words.substr(words.front().size() + 1));
                message = "Unknown command " + words.front() + " " + words[1] +
                          did_you_mean(words[1], known);
            }
            err << "quillbox: " << escape_controls(message) << "\n";
            print_group_usage(err, words.front(), members);
            if (json)
                out << printable_json(error_document(FailureKind::Usage, message)) << "\n";
            return failure_class(FailureKind::Usage).status;
        }
        if (options.help) {
            print_command_usage(out, *command);
            return 0;
        }
        // "--" before the command's words ("quillbox -- list") ends the options all the same.
        const std::size_t literal_from = options.literal_from == SIZE_MAX ? SIZE_MAX
                                         : options.literal_from > used ? options.literal_from - used
                                                                       : 0;
        Args command_args(
            std::vector<std::string>(options.rest.begin() + static_cast<std::ptrdiff_t>(used),
                                     options.rest.end()),
            literal_from);
        Context context{options.json, options.path, out, err, options.device, options.quiet};
        ConsoleLogging logging(options.verbosity);
        command->run(context, command_args);
        if (const auto failure = output_failure(out)) {
            err << "quillbox: " << *failure << "\n";
            return failure_class(FailureKind::Output).status;
        }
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
        if (json)
            out << printable_json(error_document(FailureKind::Usage, e.what())) << "\n";
        return failure_class(FailureKind::Usage).status;
    } catch (const std::exception& e) {
        // A wait for a touch that Ctrl-C ended: whatever the failure became on its way here.
        if (const int signal = touch_wait_interrupted_by(); signal != 0) {
            const std::string message = "Interrupted; the key was told to stop waiting";
            report(json, out, err, FailureKind::Interrupted, message);
            return interrupted_status(signal);
        }
        const auto* own = dynamic_cast<const CliFailure*>(&e);
        return report(json, out, err, classify(e), failure_text(e),
                      own != nullptr ? own->details : nlohmann::json());
    }
}

}  // namespace quillbox::cli
