/*
 * Parses a command's arguments by taking options and positional arguments out of a shrinking list,
 * suggests a near name for an unknown option, writes a command's result as escaped text or JSON,
 * and finds a command by its leading words. Args keeps three things: the arguments still unread,
 * the index where the literal arguments after "--" begin, and the option names asked for. Each
 * taking method removes what it reads and shifts that index, so finish() sees only what no call
 * took. Context sends results to `out` and notes to `err`, and a stream that fails after a result
 * becomes an Output failure. Registry is filled through registry() by the groups' static
 * registrations, and find() picks the longest matching command.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/failures.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/text_controls.hpp"

namespace quillbox::cli {

// An argument is an option only before the "--" boundary and only when it has more than one
// character, so a lone "-" stays positional.
bool Args::is_option(std::size_t index) const {
    const std::string& arg = args_[index];
    return index < literal_from_ && arg.size() > 1 && arg.front() == '-';
}

void Args::erase(std::size_t index, std::size_t count) {
    args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(index),
                args_.begin() + static_cast<std::ptrdiff_t>(index + count));
    // Keeps literal_from_ on the same argument after the erase by lowering it by the number of
    // erased elements that stood before it. Example: literal_from_ 5 and erase(2, 2) give min(5,4)
    // - min(5,2) = 2, so it becomes 3; erase(6) leaves it at 5.
    literal_from_ -= std::min(literal_from_, index + count) - std::min(literal_from_, index);
}

void Args::remember(std::string_view name) {
    // Stored with its "--" so that finish() compares and suggests whole option names.
    known_.push_back("--" + std::string(name));
}

bool Args::flag(std::string_view name) {
    // Remembered even when the flag is absent, so that finish() can suggest it for a typo.
    remember(name);
    const std::string wanted = "--" + std::string(name);
    for (std::size_t i = 0; i < args_.size(); ++i) {
        // Only the first occurrence is taken; a repeated flag stays in the list for finish() to
        // report.
        if (is_option(i) && args_[i] == wanted) {
            erase(i);
            return true;
        }
    }
    return false;
}

std::optional<std::string> Args::option(std::string_view name) {
    remember(name);
    const std::string wanted = "--" + std::string(name);
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (!is_option(i))
            continue;
        if (args_[i] == wanted) {
            // The next argument is taken as the value whatever it is, even when it begins with
            // "-".
            if (i + 1 == args_.size())
                throw UsageError("Missing value for " + wanted);
            std::string value = args_[i + 1];
            erase(i, 2);
            return value;
        }
        // "--name=" alone yields an empty value.
        if (args_[i].starts_with(wanted + "=")) {
            std::string value = args_[i].substr(wanted.size() + 1);
            erase(i);
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Args::flag_or_dash(std::string_view name,
                                              std::optional<std::string>* following) {
    remember(name);
    const std::string wanted = "--" + std::string(name);
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (!is_option(i))
            continue;
        // The "=" form is checked before the bare name, so "--name=-" yields "-" by this route.
        if (args_[i].starts_with(wanted + "=")) {
            std::string value = args_[i].substr(wanted.size() + 1);
            erase(i);
            return value;
        }
        if (args_[i] != wanted)
            continue;
        if (i + 1 < args_.size() && args_[i + 1] == "-") {
            erase(i, 2);
            return std::string("-");
        }
        // The argument after a bare "--name" is not erased; the caller sees it here and can decide
        // whether it was meant for the flag.
        if (following != nullptr && i + 1 < args_.size())
            *following = args_[i + 1];
        erase(i);
        return std::string();
    }
    return std::nullopt;
}

bool Args::has_positional() const {
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (!is_option(i))
            return true;
    }
    return false;
}

std::string Args::positional(std::string_view what) {
    for (std::size_t i = 0; i < args_.size(); ++i) {
        // Options are skipped, not taken, so positional arguments come out in the order given,
        // wherever options stand between them.
        if (is_option(i))
            continue;
        std::string value = args_[i];
        erase(i);
        return value;
    }
    throw UsageError("Missing " + std::string(what));
}

void Args::finish() const {
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (!is_option(i))
            continue;
        const std::string& arg = args_[i];
        // The name is cut at "=", so "--frce=1" is reported as "--frce".
        const std::string name = arg.substr(0, arg.find('='));
        // Candidates are this command's own options plus the global ones, so a global option given
        // in the wrong place still gets a suggestion.
        std::vector<std::string> candidates = known_;
        const auto& global = global_option_names();
        candidates.insert(candidates.end(), global.begin(), global.end());
        const auto suggestion = closest_match(name, candidates);
        // A leftover option is reported before any stray positional argument; only the first one
        // found is named.
        throw UsageError("Unknown option " + name +
                         (suggestion ? " (did you mean " + *suggestion + "?)" : ""));
    }
    // Every option has been reported above, so what is left here is positional.
    if (!args_.empty())
        throw UsageError("Unexpected argument " + args_.front());
}

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbouring characters cost one each.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; row
    // and column 0 cost one deletion or insertion per character.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Swapping two neighbouring characters costs one: "ab" against "ba" gives 1, not the 2
            // of two substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closest_match(std::string_view word,
                                         const std::vector<std::string>& candidates) {
    // Names typed with a mistake or two; a third of the word may be wrong in longer ones, but a
    // word that shares little with every candidate gets no suggestion.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    // Starting at allowed + 1 admits only candidates within `allowed`; the strict `<` keeps the
    // first of equally close ones. Example: "--frce" has 6 characters, so allowed is max(2, 2) =
    // 2, and "--force" at distance 1 is suggested.
    std::optional<std::string> best;
    std::size_t best_distance = allowed + 1;
    for (const auto& candidate : candidates) {
        const std::size_t distance = edit_distance(word, candidate);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::string output_failure_text(int error) {
    // An `error` of 0 means no cause is known, so none is named.
    return error != 0 ? fmt::format("Cannot write to standard output: {}", std::strerror(error))
                      : std::string("Cannot write to standard output");
}

std::string printable_json(const nlohmann::json& data) {
    // The dump escapes C0 itself and holds only UTF-8; the other controls (which can only stand
    // inside strings) are escaped here, so that the output is the same JSON and safe on a
    // terminal.
    const std::string dumped = data.dump(2);
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(dumped.data()), dumped.size());
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        // A length of 0 means no valid UTF-8 sequence starts at `i`.
        const std::size_t length = utf8_code_point_at(bytes, i, cp);
        if (length == 0)
            throw ValueError("The JSON output is not UTF-8");
        // C0 stands only outside strings here: the line feeds of the indentation.
        if (cp >= 0x20 && is_control_code_point(cp))
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
        else
            out.append(dumped, i, length);
        i += length;
    }
    return out;
}

void Context::emit(const nlohmann::json& data, const std::string& text) const {
    // errno is cleared so that a failure seen below reports this write's error rather than an
    // older one.
    errno = 0;
    if (json) {
        out << printable_json(data) << '\n';
    } else if (!text.empty()) {
        // Texts of the key are escaped where they are put in; this catches any that was not.
        out << escape_controls(text, true) << (text.back() == '\n' ? "" : "\n");
    }
    // Flushing before the check makes a write failure held in the buffer show now.
    out.flush();
    // A result that did not arrive (a full disk, a closed pipe) is a failure of the command.
    if (!out)
        throw CliFailure(FailureKind::Output, output_failure_text(errno));
}

void Context::line(const std::string& text) const {
    // Unlike emit and note, the second argument is left out, so line feeds inside `text` are
    // escaped too and each call prints exactly one line.
    if (!json)
        out << escape_controls(text) << '\n' << std::flush;
}

void Context::note(const std::string& text) const {
    if (quiet)
        return;
    err << escape_controls(text, true) << '\n' << std::flush;
}

void Context::nothing(const nlohmann::json& data, const std::string& text) const {
    // With --json the empty data still reaches standard output through emit, so a reader of JSON
    // always gets a document.
    if (json) {
        emit(data, text);
        return;
    }
    err << escape_controls(text, true) << '\n' << std::flush;
}

void Registry::add(Command command) {
    commands_.push_back(std::move(command));
}

const Command* Registry::find(const std::vector<std::string>& words, std::size_t& used) const {
    // A command is kept only when it has more words than the best so far and all of them match the
    // start of `words`. Example: "config set x" matches "config set" with used 2; of two commands
    // with the same words, the first added wins.
    const Command* best = nullptr;
    used = 0;
    for (const auto& command : commands_) {
        std::istringstream split(command.words);
        std::vector<std::string> parts;
        for (std::string part; split >> part;)
            parts.push_back(part);
        if (parts.size() > words.size() || parts.size() <= used)
            continue;
        if (std::equal(parts.begin(), parts.end(), words.begin())) {
            best = &command;
            used = parts.size();
        }
    }
    return best;
}

std::vector<const Command*> Registry::all() const {
    std::vector<const Command*> sorted;
    for (const auto& command : commands_)
        sorted.push_back(&command);
    // Sorted by the words as whole strings, so "config get" comes before "config list".
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->words < b->words; });
    return sorted;
}

Registry& registry() {
    // A function-local static exists as soon as the first GroupRegistration asks for it, whatever
    // order the files' static objects are built in.
    static Registry instance;
    return instance;
}

}  // namespace quillbox::cli
