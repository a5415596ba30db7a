#pragma once
// The init packet of a DFU package: a protobuf Packet whose InitCommand tells the bootloader the
// firmware's version, size and hash, optionally signed by the maker.

#include <memory>
#include <string>

#include "quillbox/bytes.hpp"

namespace dfu {
class Packet;
class InitCommand;
}  // namespace dfu

namespace quillbox::cantrel::nrf52 {

class InitPacketPB {
  public:
    // Decodes and validates the packet; throws ValueError for undecodable bytes or an init
    // command that lacks the size its firmware type needs.
    explicit InitPacketPB(ByteView from_bytes);
    ~InitPacketPB();
    InitPacketPB(const InitPacketPB& other);
    InitPacketPB& operator=(const InitPacketPB& other);
    InitPacketPB(InitPacketPB&&) noexcept;
    InitPacketPB& operator=(InitPacketPB&&) noexcept;

    const dfu::Packet& packet() const { return *packet_; }
    // The signed command's init command when the packet is signed, else the plain command's
    // (every field at its default when the packet carries neither).
    const dfu::InitCommand& init_command() const { return *init_command_; }
    bool is_signed() const;

    // The init command alone, serialized: the bytes the maker's signature covers.
    Bytes get_init_command_bytes() const;

    // The protobuf text form of the init command, for logs.
    std::string to_string() const;

  private:
    void point_at_init_command();

    std::unique_ptr<dfu::Packet> packet_;
    const dfu::InitCommand* init_command_ = nullptr;
};

}  // namespace quillbox::cantrel::nrf52
