/*
 * Holds the key's configuration as name-to-text values, checked against a fixed static field
 * table. The table and the value rules are static; the values live in a map guarded by `mutex_`.
 * `reset` fills every field with its default and is also the first step of construction.
 */
#include "sim/core/admin/config_store.hpp"

#include <algorithm>

namespace quillbox::sim {

// Built once on first use; its order is the order in which fields are listed to clients.
const std::vector<ConfigFieldSpec>& ConfigStore::fields() {
    static const std::vector<ConfigFieldSpec> known{
        {"fido.disable_skip_up_timeout", false, false, false, ConfigFieldType::Bool, "false"},
        {"pgpcell.use_se050_backend", true, true, true, ConfigFieldType::Bool, "false"},
        {"admin.led_brightness", false, false, false, ConfigFieldType::U8, "255"},
    };
    return known;
}

// Returns a copy of the matching spec, or nullopt for a name not in the table.
std::optional<ConfigFieldSpec> ConfigStore::find_field(const std::string& name) {
    for (const auto& field : fields())
        if (field.name == name)
            return field;
    return std::nullopt;
}

// Bool accepts only lowercase "true" or "false". U8 needs 1 to 3 digits, so `stoi` cannot throw
// here: "255" and "007" pass, "256", "" and "-1" fail.
bool ConfigStore::valid_value(const ConfigFieldSpec& field, const std::string& value) {
    if (field.type == ConfigFieldType::Bool)
        return value == "true" || value == "false";
    if (value.empty() || value.size() > 3)
        return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoi(value) <= 255;
}

// Every field first gets its default, then each entry of `initial` replaces the value under its
// name.
ConfigStore::ConfigStore(std::map<std::string, std::string> initial) {
    reset();
    for (auto& [name, value] : initial)
        values_[name] = std::move(value);
}

std::optional<std::string> ConfigStore::get(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(name);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

// Validation uses only static data and runs without the lock; the lock covers only the write.
std::uint8_t ConfigStore::set(const std::string& name, const std::string& value) {
    auto field = find_field(name);
    if (!field)
        return config_status::INVALID_KEY;
    if (!valid_value(*field, value))
        return config_status::INVALID_VALUE;
    std::lock_guard lock(mutex_);
    values_[name] = value;
    return config_status::SUCCESS;
}

// Clearing first also drops any name that is not in the field table.
void ConfigStore::reset() {
    std::lock_guard lock(mutex_);
    values_.clear();
    for (const auto& field : fields())
        values_[field.name] = field.default_value;
}

}  // namespace quillbox::sim
