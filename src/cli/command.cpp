#include "cli/command.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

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

void Context::emit(const nlohmann::json& data, const std::string& text) const {
    if (json) {
        out << data.dump(2) << '\n';
    } else if (!text.empty()) {
        out << text << (text.back() == '\n' ? "" : "\n");
    }
    out.flush();
}

void Context::note(const std::string& text) const {
    err << text << '\n' << std::flush;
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
