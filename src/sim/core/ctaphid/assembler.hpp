#pragma once
// Collects the packets of one incoming CTAPHID message on one channel.

#include <chrono>
#include <cstdint>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::ctaphid {

class MessageAssembler {
  public:
    // Starts a message from its init packet's data area; `length` must not exceed MAX_MESSAGE_SIZE.
    MessageAssembler(std::uint32_t cid, std::uint8_t command, std::uint16_t length,
                     ByteView first_data);

    // Adds a continuation packet's data area. False when `sequence` is not the expected one.
    bool add(std::uint8_t sequence, ByteView data);

    bool complete() const noexcept { return payload_.size() == length_; }
    std::uint32_t cid() const noexcept { return cid_; }
    std::uint8_t command() const noexcept { return command_; }
    std::chrono::steady_clock::time_point last_activity() const noexcept { return last_activity_; }
    Bytes take_payload() { return std::move(payload_); }

  private:
    void append(ByteView data);

    std::uint32_t cid_;
    std::uint8_t command_;
    std::uint16_t length_;
    std::uint8_t next_sequence_ = 0;
    Bytes payload_;
    std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace quillbox::sim::ctaphid
