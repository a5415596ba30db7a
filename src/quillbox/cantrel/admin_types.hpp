#pragma once
// The vocabulary of the on-key admin app: vendor command numbers, admin commands, boot modes and
// the status record with its initialisation flags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillbox/bytes.hpp"

namespace quillbox::cantrel {

// CTAPHID vendor command numbers of the on-key apps.
enum class App : std::uint8_t { SECRETS = 0x70, PROVISIONER = 0x71, ADMIN = 0x72 };

// "SECRETS", "PROVISIONER", "ADMIN".
std::string_view name(App app);

enum class AdminCommand : std::uint8_t {
    UPDATE = 0x51,
    REBOOT = 0x53,
    RNG = 0x60,
    VERSION = 0x61,
    UUID = 0x62,
    LOCKED = 0x63,
    STATUS = 0x80,
    TEST_SE050 = 0x81,
    GET_CONFIG = 0x82,
    SET_CONFIG = 0x83,
    FACTORY_RESET = 0x84,
    FACTORY_RESET_APP = 0x85,
    LIST_AVAILABLE_FIELDS = 0x86,
};

// The member name, for messages: "VERSION".
std::string_view name(AdminCommand command);

// Legacy commands travel as CTAPHID commands of their own number; the others inside ADMIN.
bool is_legacy(AdminCommand command);

enum class BootMode { FIRMWARE, BOOTROM };

// Bit flags of the status record's first byte.
class InitStatus {
public:
    static constexpr std::uint8_t NFC_ERROR = 0x01;
    static constexpr std::uint8_t INTERNAL_FLASH_ERROR = 0x02;
    static constexpr std::uint8_t EXTERNAL_FLASH_ERROR = 0x04;
    static constexpr std::uint8_t MIGRATION_ERROR = 0x08;
    static constexpr std::uint8_t SE050_ERROR = 0x10;
    static constexpr std::uint8_t CONFIG_ERROR = 0x20;
    static constexpr std::uint8_t RNG_ERROR = 0x40;
    static constexpr std::uint8_t EXT_FLASH_NEED_REFORMAT = 0x80;

    constexpr explicit InitStatus(std::uint8_t value = 0) : value_(value) {}
    constexpr std::uint8_t value() const noexcept { return value_; }
    constexpr bool is_error() const noexcept { return value_ != 0; }
    constexpr bool has(std::uint8_t flag) const noexcept { return (value_ & flag) != 0; }

    // "ok", or the set flags in ascending bit order and the value: "NFC_ERROR, MIGRATION_ERROR (0x9)".
    std::string to_string() const;

    friend constexpr bool operator==(InitStatus, InitStatus) = default;

private:
    std::uint8_t value_;
};

// Hardware variant reported by the admin app.
enum class AdminAppVariant : std::uint8_t { USBIP = 0, LPC55 = 1, NRF52 = 2 };

// "USBIP", "LPC55", "NRF52".
std::string_view name(AdminAppVariant variant);

// The admin app's status record; every field may be absent (older firmware answers less).
struct Status {
    std::optional<InitStatus> init_status;
    std::optional<std::uint8_t> ifs_blocks;
    std::optional<std::uint16_t> efs_blocks;
    std::optional<AdminAppVariant> variant;

    // Reads a non-empty status answer: byte 0 init status; bytes 1..3 (from 4 bytes on) the
    // filesystem blocks; byte 4 (from 5 bytes on) the variant, absent when unknown.
    static Status parse(ByteView answer);

    friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace quillbox::cantrel
