#pragma once
// The CTAP2 commands of the authenticator. Each handler returns the CBOR of its successful answer
// (empty when the answer has none) and refuses by throwing CommandError.

#include <cstdint>
#include <mutex>

#include "quillbox/bytes.hpp"
#include "sim/core/applet.hpp"
#include "sim/core/ctap2/authenticator.hpp"

namespace quillbox::sim::ctap2 {

namespace command {
inline constexpr std::uint8_t MAKE_CREDENTIAL = 0x01;
inline constexpr std::uint8_t GET_INFO = 0x04;
inline constexpr std::uint8_t CLIENT_PIN = 0x06;
inline constexpr std::uint8_t RESET = 0x07;
inline constexpr std::uint8_t CREDENTIAL_MANAGEMENT = 0x0A;
// The same before CTAP 2.1 was final; platforms send it to keys that list
// "credentialMgmtPreview".
inline constexpr std::uint8_t CREDENTIAL_MANAGEMENT_PREVIEW = 0x41;
}  // namespace command

Bytes get_info(const Authenticator& authenticator);

Bytes client_pin(Authenticator& authenticator, ByteView parameters);

// `lock` holds the authenticator; it is let go while the user's touch is awaited.
Bytes make_credential(Authenticator& authenticator, ByteView parameters, KeyContext& context,
                      std::unique_lock<std::mutex>& lock);

// `preview`: the request came as the preview command, whose tokens carry no permissions.
Bytes credential_management(Authenticator& authenticator, ByteView parameters, bool preview);

// Lets a reset go ahead: asked soon enough after power-up and confirmed by a touch. Blocks while
// the touch is awaited, so the caller must not hold the authenticator meanwhile.
void confirm_reset(KeyContext& context);

// Waits for the user's touch; a refusal or a time-out ends the command with its status. Blocks
// like confirm_reset.
void require_touch(KeyContext& context);

}  // namespace quillbox::sim::ctap2
