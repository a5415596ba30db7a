#pragma once
// The client of the on-key admin app: status, identity, version, reboots and the maintenance
// commands (lock state, random bytes, configuration, factory resets). A command the firmware does
// not know gives an absent answer instead of a failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/admin_config.hpp"
#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/uuid.hpp"
#include "quillbox/version.hpp"

namespace quillbox::cantrel {

class CantrelDevice;

class AdminApp {
  public:
    explicit AdminApp(CantrelDevice& device) : device_(device) {}
    AdminApp(const AdminApp&) = delete;
    AdminApp& operator=(const AdminApp&) = delete;

    // Sends an admin command: a legacy one as a CTAPHID command of its own number, the others
    // inside the ADMIN vendor command. Absent when the firmware answers "invalid command".
    std::optional<Bytes> call(AdminCommand command,
                              std::optional<std::size_t> response_len = std::nullopt,
                              ByteView data = {});

    // FIRMWARE restarts the firmware; BOOTROM restarts into the bootloader after a touch
    // (TimeoutException when the touch does not come). A key that drops off the bus meanwhile is
    // expected. Returns true.
    bool reboot(BootMode mode = BootMode::FIRMWARE);
    // Every field absent for firmware without the command; ValueError "The device returned an
    // empty status" for an empty answer.
    Status status();
    // Absent for firmware without the command or an empty answer; ValueError "UUID response has
    // invalid length {length}" for any length but 16.
    std::optional<Uuid> uuid();
    // A packed number (4 bytes, not complete) or a version text (complete).
    Version version();

    bool is_locked();
    // RNG_LEN random bytes.
    Bytes rng();
    // The secure element self-test's raw answer.
    std::optional<Bytes> se050_tests();
    bool has_config(std::string_view key);
    // CantrelException "Failed to get config value: ConfigStatus.{member}" when the key refuses.
    std::string get_config(std::string_view key);
    // CantrelException "Failed to set config value: ConfigStatus.{member}" when the key refuses.
    void set_config(std::string_view key, std::string_view value);
    // The key's configuration fields, or the built-in two for firmware that cannot list them.
    std::vector<ConfigField> list_available_fields();
    // Resets the whole key (after a touch); false when the firmware does not know the command.
    bool factory_reset();
    // Resets one on-key application (after a touch); `application` must be ASCII and is checked
    // before anything is sent. False when the firmware does not know the command.
    bool factory_reset_app(std::string_view application);

  private:
    Bytes require(std::optional<Bytes> answer, AdminCommand command) const;

    CantrelDevice& device_;
};

// Reads the answer of LIST_AVAILABLE_FIELDS (a CBOR array of maps). Throws ValueError.
std::vector<ConfigField> parse_config_fields(ByteView cbor);

// The data of SET_CONFIG: a CBOR map {"key": key, "value": value}. Throws ValueError for texts
// that are not UTF-8.
Bytes encode_config_entry(std::string_view key, std::string_view value);

}  // namespace quillbox::cantrel
