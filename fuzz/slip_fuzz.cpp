// SLIP framing of serial DFU: the host's decoder and the virtual bootloader's receiver on the
// same bytes, and every message they decode framed again and decoded back to itself.

#include <cstdlib>

#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/slip.hpp"
#include "sim/core/nrf52/slip_wire.hpp"
#include "target.hpp"

namespace {

using quillbox::Bytes;
using quillbox::cantrel::nrf52::Slip;

// The messages the host's decoder finds in `wire`.
std::vector<Bytes> host_decode(quillbox::ByteView wire) {
    std::vector<Bytes> messages;
    Bytes decoded;
    auto state = Slip::SLIP_STATE_DECODING;
    for (auto byte : wire)
        if (Slip::decode_add_byte(byte, decoded, state))
            messages.push_back(std::exchange(decoded, {}));
    return messages;
}

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    const quillbox::ByteView wire(data, size);
    for (const auto& message : host_decode(wire)) {
        auto again = host_decode(Slip::encode(message));
        if (again.size() != 1 || again[0] != message)
            std::abort();
        auto framed = quillbox::sim::nrf52::slip_frame(message);
        if (framed != Slip::encode(message))
            std::abort();
    }
    quillbox::sim::nrf52::SlipReceiver receiver(size == 0 ? 1 : data[0] + 1u);
    for (auto byte : wire)
        (void)receiver.feed(byte);
    return 0;
}
