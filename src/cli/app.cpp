#include "cli/app.hpp"

#include <ostream>

#include <fmt/format.h>

#include "cli/command.hpp"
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

void print_usage(std::ostream& stream) {
    stream << "Usage: quillbox [--json] [--path PATH] [-v] COMMAND [ARGUMENTS]\n\n"
              "Manages Quillbox keys from the command line.\n\n"
              "Commands:\n";
    for (const Command* command : registry().all()) {
        std::string synopsis =
            command->words + (command->arguments.empty() ? "" : " " + command->arguments);
        stream << fmt::format("  {:<34} {}\n", synopsis, command->summary);
    }
    stream << "\nOptions:\n"
              "  --json         print results as JSON\n"
              "  --path PATH    the key to use when several are connected (see quillbox list)\n"
              "  -v, -vv        log what happens (and the protocol traffic) on the error stream\n"
              "  --version      print the version\n"
              "\nSet QUILLBOX_SIMULATOR to a simulator socket to work with virtual keys.\n";
}

void print_command_usage(std::ostream& stream, const Command& command) {
    stream << "Usage: quillbox [--json] [--path PATH] " << command.words
           << (command.arguments.empty() ? "" : " " + command.arguments) << "\n\n"
           << command.summary << "\n";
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
        if (command == nullptr)
            throw UsageError("Unknown command " + options.rest.front());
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
    } catch (const UsageError& e) {
        err << "quillbox: " << e.what() << "\n";
        if (command != nullptr) {
            print_command_usage(err, *command);
        } else {
            err << "Run quillbox --help for the list of commands.\n";
        }
        return USAGE;
    } catch (const std::exception& e) {
        err << "quillbox: " << e.what() << "\n";
        return FAILED;
    }
}

}  // namespace quillbox::cli
