#pragma once
// The key simulator's socket protocol, shared by the daemon and its clients: one JSON object per
// line (UTF-8, '\n'-terminated). Requests carry an "id" and an "op"; every request gets exactly
// one response with the same "id" and "ok"; events carry "event" and come at any time. The
// project's docs/simulator.md describes every operation and event.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillbox/platform/hid.hpp"

namespace quillbox::platform::simproto {

inline constexpr int PROTOCOL_VERSION = 1;
// Longer lines are a protocol violation (a 64-byte report takes about 200 bytes).
inline constexpr std::size_t MAX_LINE = 1 << 20;

// The message as one line, newline included.
std::string encode(const nlohmann::json& message);
// A line (without its newline) as a JSON object; throws IoError when it is none.
nlohmann::json decode(std::string_view line);

// The member `name` as a T, or `fallback` when it is missing or of another type: what the daemon
// sends is checked, never trusted to be well-formed.
template <class T>
T member_or(const nlohmann::json& message, const char* name, T fallback) {
    auto found = message.find(name);
    if (found == message.end())
        return fallback;
    try {
        return found->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

nlohmann::json device_to_json(const HidDeviceInfo& device);
// Throws IoError when members are missing or of the wrong type.
HidDeviceInfo device_from_json(const nlohmann::json& device);

// A failure response for request `id`: {"id", "ok": false, "error": text, "kind", "errno"}.
// kind is "io" (with errno), "value", "key", "ctap" (with "code") or "error".
nlohmann::json failure_response(const nlohmann::json& id, const std::exception_ptr& failure);
// Throws the failure a response describes, of the same kind; nothing when it is "ok". A response
// without a boolean "ok" or of an unknown kind is an IoError (EPROTO).
void raise_if_failed(const nlohmann::json& response);

}  // namespace quillbox::platform::simproto
