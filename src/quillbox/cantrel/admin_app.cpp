/*
 * AdminApp sends every command through call. call chooses between a legacy CTAPHID command and the
 * ADMIN app wrapper, and turns "invalid command" into an absent answer. The typed methods then
 * decode those answers. require turns an absent answer into a CantrelException for commands that
 * cannot do without one.
 */
#include "quillbox/cantrel/admin_app.hpp"

#include <fmt/format.h>

#include "quillbox/cantrel/device.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cantrel {

std::optional<Bytes> AdminApp::call(AdminCommand command, std::optional<std::size_t> response_len,
                                    ByteView data) {
    try {
        if (is_legacy(command))
            return device_.call(static_cast<std::uint8_t>(command), name(command), response_len,
                                data);
        Bytes payload;
        payload.reserve(data.size() + 1);
        // A non-legacy payload is the command byte followed by the data: VERSION with {0x01} is
        // sent as {VERSION, 0x01}.
        payload.push_back(static_cast<std::uint8_t>(command));
        payload.insert(payload.end(), data.begin(), data.end());
        return device_.call_app(App::ADMIN, response_len, payload);
    } catch (const CtapError& e) {
        // Only "invalid command" becomes an absent answer; every other CTAP error still
        // propagates.
        if (e.code() == ctap_code::INVALID_COMMAND)
            return std::nullopt;
        throw;
    }
}

Bytes AdminApp::require(std::optional<Bytes> answer, AdminCommand command) const {
    if (!answer)
        throw CantrelException(
            fmt::format("The device does not support the {} command", name(command)));
    return std::move(*answer);
}

bool AdminApp::reboot(BootMode mode) {
    try {
        if (mode == BootMode::FIRMWARE) {
            // The reboot answer is ignored, including an absent one.
            call(AdminCommand::REBOOT);
        } else {
            try {
                call(AdminCommand::UPDATE);
            } catch (const CtapError& e) {
                // The key answers "invalid length" when the touch it asked for did not come.
                if (e.code() == ctap_code::INVALID_LENGTH)
                    throw TimeoutException();
                throw;
            }
        }
    } catch (const IoError&) {
        device_.logger().debug("ignoring OSError after reboot");
    }
    return true;
}

Status AdminApp::status() {
    auto answer = call(AdminCommand::STATUS);
    // Unsupported firmware gives an empty Status, while a supported command with an empty answer
    // is an error.
    if (!answer)
        return Status{};
    if (answer->empty())
        throw ValueError("The device returned an empty status");
    return Status::parse(*answer);
}

std::optional<Uuid> AdminApp::uuid() {
    auto answer = call(AdminCommand::UUID);
    if (!answer || answer->empty())
        return std::nullopt;
    if (answer->size() != 16)
        throw ValueError(fmt::format("UUID response has invalid length {}", answer->size()));
    return Uuid::from_bytes(*answer);
}

Version AdminApp::version() {
    static constexpr std::uint8_t data[] = {0x01};
    Bytes answer = require(call(AdminCommand::VERSION, std::nullopt, data), AdminCommand::VERSION);
    // Exactly four bytes are read as a big-endian packed number; any other length must be UTF-8
    // version text.
    if (answer.size() == 4)
        return Version::from_int(read_be32(answer));
    if (!is_utf8(answer))
        throw ValueError(fmt::format("Invalid firmware version: {}", escape_bytes(answer)));
    return Version::from_str(quillbox::to_string(answer));
}

}  // namespace quillbox::cantrel
