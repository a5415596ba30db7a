#pragma once
// The key's configuration fields (name, type, flags, value), kept in the key's flash: they
// survive restarts and go back to their defaults on a factory reset.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::sim {

enum class ConfigFieldType : std::uint8_t { Bool = 0, U8 = 1 };

struct ConfigFieldSpec {
    std::string name;
    bool requires_touch_confirmation = false;
    bool requires_reboot = false;
    bool destructive = false;
    ConfigFieldType type = ConfigFieldType::Bool;
    std::string default_value;
};

// Answer bytes of the configuration commands.
namespace config_status {
inline constexpr std::uint8_t SUCCESS = 0;
inline constexpr std::uint8_t READ_FAILED = 1;
inline constexpr std::uint8_t WRITE_FAILED = 2;
inline constexpr std::uint8_t DESERIALIZATION_FAILED = 3;
inline constexpr std::uint8_t SERIALIZATION_FAILED = 4;
inline constexpr std::uint8_t INVALID_KEY = 5;
inline constexpr std::uint8_t INVALID_VALUE = 6;
inline constexpr std::uint8_t DATA_TOO_LONG = 7;
}  // namespace config_status

class ConfigStore {
  public:
    explicit ConfigStore(std::map<std::string, std::string> initial = {});

    // Every field the firmware knows, in listing order.
    static const std::vector<ConfigFieldSpec>& fields();
    static std::optional<ConfigFieldSpec> find_field(const std::string& name);
    // Bool: "true" or "false"; U8: a decimal number from 0 to 255 (digits only).
    static bool valid_value(const ConfigFieldSpec& field, const std::string& value);

    std::optional<std::string> get(const std::string& name) const;
    // Returns a config_status value: SUCCESS, INVALID_KEY or INVALID_VALUE.
    std::uint8_t set(const std::string& name, const std::string& value);
    // Every field back to its default.
    void reset();

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace quillbox::sim
