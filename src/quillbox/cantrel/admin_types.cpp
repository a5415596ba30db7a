/*
 * Turns admin-app values into text and reads the status record. The name functions give each
 * enumerator's spelling, and "UNKNOWN" for any other value the underlying type can hold. is_legacy
 * splits commands by their number, InitStatus::to_string lists the set flags, and Status::parse
 * fills each field only as far as the answer is long.
 */
#include "quillbox/cantrel/admin_types.hpp"

#include <fmt/format.h>

namespace quillbox::cantrel {

std::string_view name(App app) {
    switch (app) {
        case App::SECRETS: return "SECRETS";
        case App::PROVISIONER: return "PROVISIONER";
        case App::ADMIN: return "ADMIN";
    }
    return "UNKNOWN";
}

std::string_view name(AdminCommand command) {
    switch (command) {
        case AdminCommand::UPDATE: return "UPDATE";
        case AdminCommand::REBOOT: return "REBOOT";
        case AdminCommand::RNG: return "RNG";
        case AdminCommand::VERSION: return "VERSION";
        case AdminCommand::UUID: return "UUID";
        case AdminCommand::LOCKED: return "LOCKED";
        case AdminCommand::STATUS: return "STATUS";
        case AdminCommand::TEST_SE050: return "TEST_SE050";
        case AdminCommand::GET_CONFIG: return "GET_CONFIG";
        case AdminCommand::SET_CONFIG: return "SET_CONFIG";
        case AdminCommand::FACTORY_RESET: return "FACTORY_RESET";
        case AdminCommand::FACTORY_RESET_APP: return "FACTORY_RESET_APP";
        case AdminCommand::LIST_AVAILABLE_FIELDS: return "LIST_AVAILABLE_FIELDS";
    }
    return "UNKNOWN";
}

// UPDATE through LOCKED (0x51 to 0x63) are legacy; STATUS (0x80) and every later command are not.
bool is_legacy(AdminCommand command) { return static_cast<std::uint8_t>(command) < 0x80; }

std::string InitStatus::to_string() const {
    if (value_ == 0) return "ok";
    static constexpr std::pair<std::uint8_t, std::string_view> flags[] = {
        {NFC_ERROR, "NFC_ERROR"},
        {INTERNAL_FLASH_ERROR, "INTERNAL_FLASH_ERROR"},
        {EXTERNAL_FLASH_ERROR, "EXTERNAL_FLASH_ERROR"},
        {MIGRATION_ERROR, "MIGRATION_ERROR"},
        {SE050_ERROR, "SE050_ERROR"},
        {CONFIG_ERROR, "CONFIG_ERROR"},
        {RNG_ERROR, "RNG_ERROR"},
        {EXT_FLASH_NEED_REFORMAT, "EXT_FLASH_NEED_REFORMAT"},
    };
    std::string items;
    std::uint8_t named = 0;
    for (const auto& [bit, label] : flags) {
        named |= bit;
        // Flags join in table order, which is ascending bit order: 0x30 gives "SE050_ERROR,
        // CONFIG_ERROR (0x30)".
        if (value_ & bit) items += (items.empty() ? "" : ", ") + std::string(label);
    }
    if (value_ & ~named) items += (items.empty() ? "" : ", ") + std::string("UNKNOWN");
    return fmt::format("{} (0x{:x})", items, value_);
}

std::string_view name(AdminAppVariant variant) {
    switch (variant) {
        case AdminAppVariant::USBIP: return "USBIP";
        case AdminAppVariant::LPC55: return "LPC55";
        case AdminAppVariant::NRF52: return "NRF52";
    }
    return "UNKNOWN";
}

Status Status::parse(ByteView answer) {
    Status status;
    // An empty answer leaves every field absent.
    if (answer.empty()) return status;
    status.init_status = InitStatus(answer[0]);
    // The block counts need four bytes; with two or three bytes only the init status is set. Bytes
    // 00 10 01 02 give ifs_blocks 16 and efs_blocks 0x0102 = 258, read big-endian.
    if (answer.size() >= 4) {
        status.ifs_blocks = answer[1];
        status.efs_blocks = read_be16(answer.subspan(2, 2));
    }
    // A fifth byte above 2 matches no variant and leaves the variant absent rather than being
    // cast.
    if (answer.size() >= 5 && answer[4] <= 2) status.variant = static_cast<AdminAppVariant>(answer[4]);
    return status;
}

}  // namespace quillbox::cantrel
