#pragma once
// The bootloader's end of SLIP (RFC 1055): frames end with END; ESC END and ESC ESC stand for
// the two special bytes. A frame longer than the bootloader's MTU, or with a bad escape, is
// dropped up to the next END, as the device drops what it cannot hold.

#include <cstddef>
#include <optional>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::nrf52 {

class SlipReceiver {
  public:
    explicit SlipReceiver(std::size_t max_frame) : max_frame_(max_frame) {}

    // A whole non-empty frame when `byte` ends one.
    std::optional<Bytes> feed(std::uint8_t byte);

  private:
    std::size_t max_frame_;
    std::size_t wire_bytes_ = 0;
    Bytes frame_;
    bool escaped_ = false;
    bool discarding_ = false;
};

// The frame as it goes on the wire.
Bytes slip_frame(ByteView message);

}  // namespace quillbox::sim::nrf52
