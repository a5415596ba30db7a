#pragma once
// SLIP framing (RFC 1055) as the nRF52 bootloader's serial DFU uses it: every message ends with
// END; none starts with one.

#include <cstdint>

#include "quillbox/bytes.hpp"

namespace quillbox::cantrel::nrf52 {

class Slip {
  public:
    static constexpr std::uint8_t SLIP_BYTE_END = 0xC0;
    static constexpr std::uint8_t SLIP_BYTE_ESC = 0xDB;
    static constexpr std::uint8_t SLIP_BYTE_ESC_END = 0xDC;
    static constexpr std::uint8_t SLIP_BYTE_ESC_ESC = 0xDD;

    enum State : std::uint8_t {
        SLIP_STATE_DECODING = 1,
        SLIP_STATE_ESC_RECEIVED = 2,
        SLIP_STATE_CLEARING_INVALID_PACKET = 3,
    };

    // The message escaped, with END appended.
    static Bytes encode(ByteView data);
    // Appends the encoded message to `out` (no allocation when `out` has room).
    static void encode_into(ByteView data, Bytes& out);

    // Feeds one received byte. Returns true when `decoded` now holds a whole message (it may be
    // empty); the caller clears `decoded` before the next message. A bad escape drops the frame
    // up to the next END.
    static bool decode_add_byte(std::uint8_t byte, Bytes& decoded, State& state);
};

}  // namespace quillbox::cantrel::nrf52
