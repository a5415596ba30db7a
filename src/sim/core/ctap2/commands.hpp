#pragma once
// The CTAP2 commands of the authenticator. Each handler returns the CBOR of its successful answer
// (empty when the answer has none) and refuses by throwing CommandError.

#include <cstdint>

#include "quillbox/bytes.hpp"
#include "sim/core/applet.hpp"
#include "sim/core/ctap2/authenticator.hpp"

namespace quillbox::sim::ctap2 {

namespace command {
inline constexpr std::uint8_t GET_INFO = 0x04;
inline constexpr std::uint8_t CLIENT_PIN = 0x06;
inline constexpr std::uint8_t RESET = 0x07;
}  // namespace command

Bytes get_info(const Authenticator& authenticator);

Bytes client_pin(Authenticator& authenticator, ByteView parameters);

// Lets a reset go ahead: asked soon enough after power-up and confirmed by a touch. Blocks while
// the touch is awaited, so the caller must not hold the authenticator meanwhile.
void confirm_reset(KeyContext& context);

}  // namespace quillbox::sim::ctap2
