#pragma once
// The root of every key object, in firmware or bootloader mode, and the USB identities of the
// keys. A key object is a scope: it releases its connection when closed or destroyed.

#include <cstdint>
#include <optional>
#include <string>

#include "quillbox/logging.hpp"
#include "quillbox/model.hpp"
#include "quillbox/uuid.hpp"

namespace quillbox::cantrel {

namespace detail {
inline constexpr std::uint16_t VID_QUILLBOX = 0x20A0;
inline constexpr std::uint16_t PID_QB3_DEVICE = 0x42B2;
inline constexpr std::uint16_t PID_QB3_LPC55_BOOTLOADER = 0x42DD;
inline constexpr std::uint16_t PID_QB3_NRF52_BOOTLOADER = 0x42E8;
inline constexpr std::uint16_t PID_QBPK_DEVICE = 0x42F3;
inline constexpr std::uint16_t PID_QBPK_BOOTLOADER = 0x42F4;
}  // namespace detail

// The device layer's logger ("quillbox.cantrel"); device objects log through a child of it
// named by their path.
const logging::Logger& logger();

class CantrelBase {
  public:
    virtual ~CantrelBase() = default;
    CantrelBase(const CantrelBase&) = delete;
    CantrelBase& operator=(const CantrelBase&) = delete;

    virtual Model model() const = 0;
    std::uint16_t vid() const noexcept { return detail::VID_QUILLBOX; }
    virtual std::uint16_t pid() const = 0;
    virtual std::string path() const = 0;
    // "Quillbox 3", "Quillbox 3 Bootloader (LPC55)"...
    virtual std::string name() const = 0;
    // Releases the connection; closing twice does nothing.
    virtual void close() = 0;
    // Restarts the key; true when the restart was asked for.
    virtual bool reboot() = 0;
    virtual std::optional<Uuid> uuid() = 0;

    // Throws ValueError "Not a {name} device: expected VID:PID {vid}:{pid}, got {vid}:{pid}"
    // when the ids are not this class's.
    void validate_vid_pid(std::uint16_t vid, std::uint16_t pid) const;

  protected:
    CantrelBase() = default;
};

}  // namespace quillbox::cantrel
