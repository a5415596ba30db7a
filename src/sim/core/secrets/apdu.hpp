#pragma once
// ISO 7816-4 command APDUs as the key receives them, and the answers it sends back: the status
// word first, then the data (the order the CTAPHID vendor command of this app uses).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim::secrets {

struct CommandApdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    SecureBytes data;  // may hold a PIN or a secret
    // The expected answer length when the command carried an Le field (0 there means the
    // largest length of its form: 256 short, 65536 extended).
    std::optional<std::size_t> le;
};

// Reads the four cases of ISO 7816-4 in their short and extended forms. A command whose length
// fields disagree with its size is refused with WRONG_LENGTH.
CommandApdu parse_command_apdu(ByteView raw);

// Status word (big-endian) followed by the data.
Bytes encode_response(std::uint16_t status, ByteView data = {});

// Long answers: the first part goes out with 61xx (xx = the bytes still waiting, at most 0xFF),
// the rest is handed out piece by piece on SEND REMAINING. Any other command drops what waits.
class ResponseChain {
  public:
    // The answer to a command that succeeded with `data`, of at most `limit` data bytes.
    Bytes start(Bytes data, std::size_t limit);

    bool pending() const { return sent_ < data_.size(); }

    // The next part; only while pending().
    Bytes next(std::size_t limit);

    void drop();

  private:
    Bytes take(std::size_t limit);

    Bytes data_;
    std::size_t sent_ = 0;
};

}  // namespace quillbox::sim::secrets
