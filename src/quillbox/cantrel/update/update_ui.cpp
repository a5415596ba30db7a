/*
 * Builds one-line failure texts from their parts and the message of their cause, and holds a
 * progress callback whose end function runs once when the scope goes away.
 */
#include "quillbox/cantrel/update/update_ui.hpp"

#include <utility>

namespace quillbox::cantrel {

UpdateMessage::UpdateMessage(std::string text, std::exception_ptr cause)
    : texts{std::move(text)}, cause(std::move(cause)) {}

UpdateMessage::UpdateMessage(std::vector<std::string> texts, std::exception_ptr cause)
    : texts(std::move(texts)), cause(std::move(cause)) {}

std::optional<std::string> UpdateMessage::cause_text() const {
    if (!cause)
        return std::nullopt;
    try {
        // Rethrowing is the only way to reach the stored exception's what(); anything that is not
        // a std::exception gets a fixed text.
        std::rethrow_exception(cause);
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
        return std::string("unknown failure");
    }
}

std::string UpdateMessage::to_string() const {
    std::vector<std::string> parts = texts;
    if (auto text = cause_text())
        parts.push_back(std::move(*text));
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) {
            const char last = joined.back();
            // For example, "Failed to connect to X bootloader" and "Are the ... udev rules
            // installed and active?" are joined by ": ". A cause after the "?" follows a blank
            // instead.
            joined += last == '.' || last == '?' || last == '!' ? " " : ": ";
        }
        joined += part;
    }
    return joined;
}

ProgressScope::ProgressScope(ProgressCallback callback, std::function<void()> end)
    : callback_(std::move(callback)), end_(std::move(end)) {
    // An empty callback is replaced by one that does nothing, so callback() can always be called
    // without a check.
    if (!callback_)
        callback_ = [](std::uint64_t, std::uint64_t) {};
}

ProgressScope::ProgressScope(ProgressScope&& other) noexcept
    : callback_(std::move(other.callback_)), end_(std::exchange(other.end_, {})) {}

ProgressScope::~ProgressScope() {
    if (end_)
        end_();
}

}  // namespace quillbox::cantrel
