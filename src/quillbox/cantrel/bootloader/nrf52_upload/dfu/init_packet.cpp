/*
 * Decodes a protobuf Packet from bytes, rejects it when required fields are missing, and caches a
 * pointer to the InitCommand inside either the signed command or the plain command. The
 * constructor then checks that the init command carries the size field its firmware type needs.
 * Copies deep-copy the Packet and recompute the cached pointer, because that pointer always points
 * inside the Packet its own object owns. Serialization and text printing both work on that cached
 * init command.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/init_packet.hpp"

#include <google/protobuf/text_format.h>

#include "cantrel/bootloader/nrf52_upload/dfu/dfu-cc.pb.h"
#include "quillbox/errors.hpp"

namespace quillbox::cantrel::nrf52 {

namespace {

// Each listed type needs its size fields to be nonzero: for example SOFTDEVICE_BOOTLOADER with
// sd_size 4096 and bl_size 0 throws. A type value missing from the switch passes unchecked,
// because there is no default case.
void validate(const dfu::InitCommand& init) {
    switch (init.type()) {
        case dfu::APPLICATION:
        case dfu::EXTERNAL_APPLICATION:
            if (init.app_size() == 0)
                throw ValueError(
                    "app_size is not set. It must be set when type is "
                    "APPLICATION/EXTERNAL_APPLICATION");
            break;
        case dfu::SOFTDEVICE:
            if (init.sd_size() == 0)
                throw ValueError("sd_size is not set. It must be set when type is SOFTDEVICE");
            break;
        case dfu::BOOTLOADER:
            if (init.bl_size() == 0)
                throw ValueError("bl_size is not set. It must be set when type is BOOTLOADER");
            break;
        case dfu::SOFTDEVICE_BOOTLOADER:
            if (init.sd_size() == 0 || init.bl_size() == 0)
                throw ValueError(
                    "Either sd_size or bl_size is not set. Both must be set when type is "
                    "SOFTDEVICE_BOOTLOADER");
            break;
    }
}

}  // namespace

InitPacketPB::InitPacketPB(ByteView from_bytes) : packet_(std::make_unique<dfu::Packet>()) {
    // Parsed in two steps: the one-step parse writes its own complaint about missing required
    // fields to the standard error stream.
    if (!packet_->ParsePartialFromArray(from_bytes.data(), static_cast<int>(from_bytes.size())) ||
        !packet_->IsInitialized())
        throw ValueError("The init packet cannot be decoded");
    // This must run before validate, which reads through init_command_.
    point_at_init_command();
    validate(*init_command_);
}

InitPacketPB::~InitPacketPB() = default;
// The defaulted moves carry over both the unique_ptr and the raw pointer; the Packet stays the
// same heap object, so the pointer stays valid in the new owner.
InitPacketPB::InitPacketPB(InitPacketPB&&) noexcept = default;
InitPacketPB& InitPacketPB::operator=(InitPacketPB&&) noexcept = default;

// The copied pointer would still point into other's Packet, so it is recomputed against the fresh
// copy.
InitPacketPB::InitPacketPB(const InitPacketPB& other)
    : packet_(std::make_unique<dfu::Packet>(*other.packet_)) {
    point_at_init_command();
}

InitPacketPB& InitPacketPB::operator=(const InitPacketPB& other) {
    if (this != &other) {
        // The old Packet is freed by this assignment, so init_command_ would dangle until it is
        // re-pointed on the next line.
        packet_ = std::make_unique<dfu::Packet>(*other.packet_);
        point_at_init_command();
    }
    return *this;
}

void InitPacketPB::point_at_init_command() {
    // The accessors of absent sub-messages give their default instances.
    init_command_ = packet_->has_signed_command() ? &packet_->signed_command().command().init()
                                                  : &packet_->command().init();
}

bool InitPacketPB::is_signed() const {
    return packet_->has_signed_command();
}

Bytes InitPacketPB::get_init_command_bytes() const {
    // Fields go out in ascending number with sd_req packed: for a packet made by a standard
    // encoder these are the bytes that were signed.
    std::string serialized;
    init_command_->SerializeToString(&serialized);
    return to_bytes(serialized);
}

std::string InitPacketPB::to_string() const {
    std::string text;
    google::protobuf::TextFormat::PrintToString(*init_command_, &text);
    return text;
}

}  // namespace quillbox::cantrel::nrf52
