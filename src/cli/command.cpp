#include "cli/command.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/text_controls.hpp"

namespace quillbox::cli {

bool Args::flag(std::string_view name) {
    std::string wanted = "--" + std::string(name);
    auto it = std::find(args_.begin(), args_.end(), wanted);
    if (it == args_.end())
        return false;
    args_.erase(it);
    return true;
}

std::optional<std::string> Args::option(std::string_view name) {
    std::string wanted = "--" + std::string(name);
    for (auto it = args_.begin(); it != args_.end(); ++it) {
        if (*it == wanted) {
            if (std::next(it) == args_.end())
                throw UsageError("Missing value for " + wanted);
            std::string value = *std::next(it);
            args_.erase(it, it + 2);
            return value;
        }
        if (it->starts_with(wanted + "=")) {
            std::string value = it->substr(wanted.size() + 1);
            args_.erase(it);
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Args::flag_or_dash(std::string_view name,
                                              std::optional<std::string>* following) {
    const std::string wanted = "--" + std::string(name);
    for (auto it = args_.begin(); it != args_.end(); ++it) {
        if (it->starts_with(wanted + "=")) {
            std::string value = it->substr(wanted.size() + 1);
            args_.erase(it);
            return value;
        }
        if (*it != wanted)
            continue;
        const auto next = std::next(it);
        if (next != args_.end() && *next == "-") {
            args_.erase(it, it + 2);
            return std::string("-");
        }
        if (following != nullptr && next != args_.end())
            *following = *next;
        args_.erase(it);
        return std::string();
    }
    return std::nullopt;
}

bool Args::has_positional() const {
    return std::ranges::any_of(args_, [](const auto& arg) { return !arg.starts_with("--"); });
}

std::string Args::positional(std::string_view what) {
    for (auto it = args_.begin(); it != args_.end(); ++it) {
        if (it->starts_with("--"))
            continue;
        std::string value = *it;
        args_.erase(it);
        return value;
    }
    throw UsageError("Missing " + std::string(what));
}

void Args::finish() const {
    if (!args_.empty())
        throw UsageError("Unexpected argument " + args_.front());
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
    if (json) {
        out << printable_json(data) << '\n';
    } else if (!text.empty()) {
        // Texts of the key are escaped where they are put in; this catches any that was not.
        out << escape_controls(text, true) << (text.back() == '\n' ? "" : "\n");
    }
    out.flush();
}

void Context::line(const std::string& text) const {
    if (!json)
        out << escape_controls(text) << '\n' << std::flush;
}

void Context::note(const std::string& text) const {
    err << escape_controls(text, true) << '\n' << std::flush;
}

void Registry::add(Command command) {
    commands_.push_back(std::move(command));
}

const Command* Registry::find(const std::vector<std::string>& words, std::size_t& used) const {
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
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->words < b->words; });
    return sorted;
}

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace quillbox::cli
