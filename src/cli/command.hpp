#pragma once
// The pieces every command of the companion shares: its arguments, its context (global options
// and output) and the registry that maps command words to commands.
//
// A command group lives in a file of its own and registers its commands with one line:
//     const GroupRegistration registration(register_my_commands);

#include <algorithm>
#include <cstdint>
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

// The arguments after a command's words. Options and flags may stand anywhere before "--"; read
// them first, then the positional arguments, then call finish(). Everything after "--" is
// positional, even when it begins with "-".
class Args {
  public:
    // `literal_from`: the index of the first argument that came after "--" (none by default).
    explicit Args(std::vector<std::string> args, std::size_t literal_from = SIZE_MAX)
        : args_(std::move(args)), literal_from_(std::min(literal_from, args_.size())) {}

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
    // UsageError for anything left over: "Unknown option --frce (did you mean --force?)" for an
    // option this command did not ask for, "Unexpected argument X" for anything else.
    void finish() const;

  private:
    bool is_option(std::size_t index) const;
    void erase(std::size_t index, std::size_t count = 1);
    void remember(std::string_view name);

    std::vector<std::string> args_;
    std::size_t literal_from_;
    std::vector<std::string> known_;  // the options asked for, for suggestions
};

struct Context {
    bool json = false;
    std::optional<std::string> path;  // --path: the key to use
    std::ostream& out;
    std::ostream& err;
    std::optional<std::string> device = {};  // --device: the UUID (or its beginning) of the key
    bool quiet = false;                      // -q: data and errors only

    // Prints `data` as JSON with --json, otherwise `text` (a newline is added when missing).
    // Neither can put a control character other than a line feed on the terminal.
    void emit(const nlohmann::json& data, const std::string& text) const;
    // One line of human output while the command runs (nothing with --json), escaped as `emit`
    // escapes, line feeds included.
    void line(const std::string& text) const;
    // A note for the user on the error stream (touch requests, hints), never in JSON output and
    // not with -q.
    void note(const std::string& text) const;
    // Says that there is nothing to show ("No credentials on this key"): on the error stream, so
    // that standard output holds data alone; with --json, `data` (an empty list) on the output.
    void nothing(const nlohmann::json& data, const std::string& text) const;
};

// The candidate closest to `word` by edit distance (a mistyped option or command), or absent when
// none is close enough to be what was meant.
std::optional<std::string> closest_match(std::string_view word,
                                         const std::vector<std::string>& candidates);

// The global options, as the parser knows them (for suggestions).
const std::vector<std::string>& global_option_names();

// "Cannot write to standard output: {the error's text}" (without it when `error` is 0).
std::string output_failure_text(int error);

// `data` as indented JSON in which every control character of is_control_code_point() is
// escaped (C0, DEL, C1, bidirectional formatting).
std::string printable_json(const nlohmann::json& data);

// A command line in a command's help, with what it does.
struct Example {
    std::string command;      // "quillbox secrets code mail"
    std::string explanation;  // "the current code of the credential mail"
};

struct Command {
    std::string words;      // "config get"
    std::string arguments;  // "KEY", "[--app NAME]"
    std::string summary;
    std::function<void(Context&, Args&)> run;
    // More help, shown by "quillbox COMMAND --help" after the summary.
    std::string details = {};
    // Shown under "Examples:" in the command's help and in the manual page.
    std::vector<Example> examples = {};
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
