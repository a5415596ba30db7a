/*
 * Decodes SLIP one byte at a time into frames, and encodes outgoing messages into frames with a
 * trailing END and no leading one.
 */
#include "sim/core/nrf52/slip_wire.hpp"

namespace quillbox::sim::nrf52 {

namespace {
constexpr std::uint8_t END = 0xC0, ESC = 0xDB, ESC_END = 0xDC, ESC_ESC = 0xDD;
}

std::optional<Bytes> SlipReceiver::feed(std::uint8_t byte) {
    if (byte == END) {
        // An END yields a frame only if nothing was discarded, no escape is left open and the
        // frame holds bytes, so consecutive ENDs return nothing. Every END resets the state for
        // the next frame.
        bool whole = !discarding_ && !escaped_ && !frame_.empty();
        Bytes frame;
        frame.swap(frame_);
        wire_bytes_ = 0;
        escaped_ = false;
        discarding_ = false;
        if (whole)
            return frame;
        return std::nullopt;
    }
    if (discarding_)
        return std::nullopt;
    // Counts wire bytes, escapes included, so the limit is on the encoded length. Example: with a
    // limit of 3, ESC ESC_END ESC ESC_END discards on the fourth byte, though it decodes to only
    // two.
    if (++wire_bytes_ > max_frame_) {
        discarding_ = true;
        return std::nullopt;
    }
    if (escaped_) {
        escaped_ = false;
        if (byte == ESC_END)
            frame_.push_back(END);
        else if (byte == ESC_ESC)
            frame_.push_back(ESC);
        else
            discarding_ = true;
        return std::nullopt;
    }
    if (byte == ESC)
        escaped_ = true;
    else
        frame_.push_back(byte);
    return std::nullopt;
}

Bytes slip_frame(ByteView message) {
    Bytes out;
    // Leaves room for a few escapes and the END; more escaped bytes than that let the vector grow.
    out.reserve(message.size() + 8);
    for (auto byte : message) {
        if (byte == END) {
            out.push_back(ESC);
            out.push_back(ESC_END);
        } else if (byte == ESC) {
            out.push_back(ESC);
            out.push_back(ESC_ESC);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(END);
    return out;
}

}  // namespace quillbox::sim::nrf52
