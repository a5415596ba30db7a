#pragma once
// What a key shows on the HID bus in each of its modes.

#include <mutex>

#include "sim/core/bus/hid_endpoint.hpp"
#include "sim/core/ctaphid/link.hpp"

namespace quillbox::sim {

// USB identifiers of the keys.
namespace usb_id {
inline constexpr std::uint16_t VENDOR = 0x20A0;
inline constexpr std::uint16_t QB3_FIRMWARE = 0x42B2;
inline constexpr std::uint16_t QB3_LPC55_BOOTLOADER = 0x42DD;
inline constexpr std::uint16_t QB3_NRF52_BOOTLOADER = 0x42E8;
inline constexpr std::uint16_t QBPK_FIRMWARE = 0x42F3;
inline constexpr std::uint16_t QBPK_BOOTLOADER = 0x42F4;
inline constexpr std::uint16_t FIDO_USAGE_PAGE = 0xF1D0;
inline constexpr std::uint16_t FIDO_USAGE_CTAPHID = 0x01;
}  // namespace usb_id

// A firmware-mode key: a FIDO HID interface without numbered reports, feeding its CTAPHID link.
class FirmwareEndpoint : public HidEndpoint {
  public:
    FirmwareEndpoint(platform::HidDeviceInfo info, ctaphid::CtaphidLink& link)
        : HidEndpoint(std::move(info)), link_(&link) {}

    // Takes a report id 0 and up to 64 data bytes (zero-padded); throws IoError (EINVAL) for
    // anything else, as the HID driver would.
    void receive(ByteView report) override;

    // Once it returns, no report reaches the link any more.
    void unbind();

  private:
    std::mutex mutex_;
    ctaphid::CtaphidLink* link_;
};

}  // namespace quillbox::sim
