#pragma once
// The pieces every command of the companion shares: its arguments, its context (global options
// and output) and the registry that maps command words to commands.
//
// A command group lives in a file of its own and registers its commands with one line:
//     const GroupRegistration registration(register_my_commands);

#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillbox::cli {

// A mistake in the command line; the companion prints it with the usage and exits with 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A command that ends with an exit status of its own (besides 0, 1 for a failure and 2 for a
// usage mistake); the companion prints the message, when there is one, and exits with `status`.
class CommandExit : public std::runtime_error {
  public:
    CommandExit(int status, const std::string& message)
        : std::runtime_error(message), status(status) {}
    int status;
};

// The arguments after a command's words. Options and flags may stand anywhere; read them first,
// then the positional arguments, then call finish().
class Args {
  public:
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}

    // Takes "--name" when present.
    bool flag(std::string_view name);
    // Takes "--name VALUE" or "--name=VALUE" when present.
    std::optional<std::string> option(std::string_view name);
    // Takes "--name" as a flag that may be followed by "-": absent when "--name" is not there,
    // otherwise "-" for "--name -", VALUE for "--name=VALUE" and "" for a bare "--name". An
    // argument after a bare "--name" stays; `following` gets a copy of it.
    std::optional<std::string> flag_or_dash(std::string_view name,
                                            std::optional<std::string>* following = nullptr);
    // Whether a positional argument is left.
    bool has_positional() const;
    // Takes the next positional argument; UsageError "Missing {what}" when there is none.
    std::string positional(std::string_view what);
    // UsageError for anything left over.
    void finish() const;

  private:
    std::vector<std::string> args_;
};

struct Context {
    bool json = false;
    std::optional<std::string> path;  // --path: the key to use
    std::ostream& out;
    std::ostream& err;

    // Prints `data` as JSON with --json, otherwise `text` (a newline is added when missing).
    // Neither can put a control character other than a line feed on the terminal.
    void emit(const nlohmann::json& data, const std::string& text) const;
    // One line of human output while the command runs (nothing with --json), escaped as `emit`
    // escapes, line feeds included.
    void line(const std::string& text) const;
    // A note for the user on the error stream (touch requests...), never in JSON output.
    void note(const std::string& text) const;
};

// `data` as indented JSON in which every control character of is_control_code_point() is
// escaped.
std::string printable_json(const nlohmann::json& data);

struct Command {
    std::string words;      // "config get"
    std::string arguments;  // "KEY", "[--app NAME]"
    std::string summary;
    std::function<void(Context&, Args&)> run;
    // More help, shown by "quillbox COMMAND --help" after the summary.
    std::string details = {};
};

class Registry {
  public:
    void add(Command command);
    // The command whose words begin `words` (the longest match); absent when none does.
    // `used` tells how many words it took.
    const Command* find(const std::vector<std::string>& words, std::size_t& used) const;
    // Every command, sorted by its words.
    std::vector<const Command*> all() const;

  private:
    std::vector<Command> commands_;
};

// The companion's registry, filled by the groups' registrations before main runs.
Registry& registry();

struct GroupRegistration {
    explicit GroupRegistration(const std::function<void(Registry&)>& register_group) {
        register_group(registry());
    }
};

}  // namespace quillbox::cli
