/*
 * Encodes a message by escaping the END and ESC bytes and ending it with one END. Decodes a stream
 * one byte at a time with a three-state machine. The caller keeps the state and the partial
 * message between calls.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/slip.hpp"

namespace quillbox::cantrel::nrf52 {

Bytes Slip::encode(ByteView data) {
    Bytes out;
    // The guess is one escape per 16 bytes plus the final END, so 32 bytes reserve 35; more
    // escapes just grow the buffer.
    out.reserve(data.size() + data.size() / 16 + 1);
    encode_into(data, out);
    return out;
}

void Slip::encode_into(ByteView data, Bytes& out) {
    for (auto byte : data) {
        if (byte == SLIP_BYTE_END) {
            out.push_back(SLIP_BYTE_ESC);
            out.push_back(SLIP_BYTE_ESC_END);
        } else if (byte == SLIP_BYTE_ESC) {
            out.push_back(SLIP_BYTE_ESC);
            out.push_back(SLIP_BYTE_ESC_ESC);
        } else {
            out.push_back(byte);
        }
    }
    // Only a trailing END is written, never a leading one.
    out.push_back(SLIP_BYTE_END);
}

bool Slip::decode_add_byte(std::uint8_t byte, Bytes& decoded, State& state) {
    switch (state) {
        case SLIP_STATE_DECODING:
            // END always completes a message here, even an empty one: two ENDs in a row return
            // true with nothing decoded.
            if (byte == SLIP_BYTE_END)
                return true;
            if (byte == SLIP_BYTE_ESC)
                state = SLIP_STATE_ESC_RECEIVED;
            else
                decoded.push_back(byte);
            return false;
        case SLIP_STATE_ESC_RECEIVED:
            if (byte == SLIP_BYTE_ESC_END) {
                decoded.push_back(SLIP_BYTE_END);
                state = SLIP_STATE_DECODING;
            } else if (byte == SLIP_BYTE_ESC_ESC) {
                decoded.push_back(SLIP_BYTE_ESC);
                state = SLIP_STATE_DECODING;
            } else {
                // The partial message is kept for now; it is cleared at the next END, which
                // returns false, so the broken frame is never reported.
                state = SLIP_STATE_CLEARING_INVALID_PACKET;
            }
            return false;
        case SLIP_STATE_CLEARING_INVALID_PACKET:
            if (byte == SLIP_BYTE_END) {
                decoded.clear();
                state = SLIP_STATE_DECODING;
            }
            return false;
    }
    // Reached only for a state value outside the enum, which is reset to decoding.
    state = SLIP_STATE_DECODING;
    return false;
}

}  // namespace quillbox::cantrel::nrf52
