#pragma once
// The warnings that stop a firmware update unless the caller lists them as ignored.

#include <array>
#include <string>
#include <string_view>

namespace quillbox::cantrel {

class Warning {
  public:
    enum Value {
        // The internal filesystem has too little room for the migration of v1.8.2.
        IFS_MIGRATION_V2,
        // Firmware too old to report its state; known by id, raised by no step.
        MISSING_STATUS,
        // The firmware needs a newer version of this library.
        SDK_VERSION,
        // The key is already in its bootloader, so its state cannot be checked.
        UPDATE_FROM_BOOTLOADER,
    };

    constexpr Warning(Value value) : value_(value) {}  // NOLINT: a warning is its value
    // Compared, ordered and switched on as its value.
    constexpr operator Value() const noexcept { return value_; }

    // Every warning, in the order above.
    static constexpr std::array<Value, 4> all() {
        return {IFS_MIGRATION_V2, MISSING_STATUS, SDK_VERSION, UPDATE_FROM_BOOTLOADER};
    }

    // The warning with this id; ValueError "Unexpected update warning id: {id}".
    static Warning from_str(std::string_view id);

    // "ifs-migration-v2", "missing-status", "sdk-version", "update-from-bootloader".
    std::string_view id() const noexcept;
    // The text shown to the user; two of them end in a web address of the firmware releases
    // (the `web_base_url` setting).
    std::string message() const;

  private:
    Value value_;
};

}  // namespace quillbox::cantrel
