#pragma once
// The admin app of a firmware-mode key: status, identity, version, restarts, random bytes, lock
// state, the secure element test, configuration and factory resets. Reached as the vendor
// command ADMIN (command byte + data) and, for the legacy commands, as CTAPHID commands of their
// own number.

#include <cstdint>
#include <string_view>

#include "quillbox/bytes.hpp"
#include "sim/core/admin/config_store.hpp"
#include "sim/core/applet.hpp"
#include "sim/core/key/key_description.hpp"

namespace quillbox::sim {

// What the admin app asks of the key it runs on.
class AdminHost {
  public:
    enum class Restart { Firmware, Bootloader };
    virtual ~AdminHost() = default;
    // When the running command ends, the key restarts into `target` without answering.
    virtual void restart_after_command(Restart target) = 0;
    // Whether `name` is an app of this key that may be factory reset on its own.
    virtual bool app_resettable(std::string_view name) const = 0;
    virtual void reset_app(std::string_view name) = 0;
    // Every other applet back to the state the key was delivered in.
    virtual void reset_all_apps() = 0;
    // The firmware version the key runs now.
    virtual Version firmware_version() const = 0;
};

// Answer bytes of the factory reset commands.
namespace factory_reset_status {
inline constexpr std::uint8_t SUCCESS = 0;
inline constexpr std::uint8_t NOT_CONFIRMED = 1;
inline constexpr std::uint8_t APP_NOT_ALLOWED = 2;
inline constexpr std::uint8_t APP_FAILED_PARSE = 3;
}  // namespace factory_reset_status

class AdminApplet : public Applet {
  public:
    static constexpr std::size_t RNG_LENGTH = 57;

    AdminApplet(const KeyDescription& description, AdminHost& host);

    Bytes handle(const Bytes& request, KeyContext& context) override;
    // One admin command with its data, whichever way it came. Throws CtapError.
    Bytes run(std::uint8_t command, ByteView data, KeyContext& context);

    // Whether the CTAPHID command number is one of the legacy admin commands.
    static bool is_legacy_command(std::uint8_t command);

  private:
    bool known(std::uint8_t command) const;
    Bytes status() const;
    Bytes version(ByteView data) const;
    Bytes get_config(ByteView data) const;
    Bytes set_config(ByteView data, KeyContext& context);
    Bytes reset_the_whole_key(KeyContext& context);
    Bytes factory_reset_app(ByteView data, KeyContext& context);
    Bytes se050_test() const;

    const KeyDescription& description_;
    AdminHost& host_;
    ConfigStore config_;
};

}  // namespace quillbox::sim
