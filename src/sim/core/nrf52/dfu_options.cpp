/*
 * Builds DfuOptions from the "nrf52_dfu" scenario member. Each member present is read into its
 * field, with errors carrying the name "nrf52_dfu.<member>", and absent members keep their
 * defaults. Once every member is read, the bootloader's own sizes are checked together. Any
 * problem throws ValueError.
 */
#include "sim/core/nrf52/dfu_options.hpp"

#include "quillbox/errors.hpp"
#include "sim/core/nrf52/init_packet_reader.hpp"
#include "sim/core/util/json_values.hpp"

namespace quillbox::sim::nrf52 {

DfuOptions DfuOptions::from_json(const nlohmann::json& options) {
    if (!options.is_object())
        throw ValueError("nrf52_dfu must be a JSON object");
    DfuOptions result;
    for (const auto& [name, value] : options.items()) {
        const std::string what = "nrf52_dfu." + name;
        if (name == "public_keys") {
            if (!value.is_array())
                throw ValueError(what + " must be a list of hexadecimal texts");
            // Every entry must decode to a P-256 public key, or the whole options are refused.
            // Keys are kept in the order given, and repeated keys are kept as repeats.
            for (const auto& key : value) {
                auto der = from_hex(json_value<std::string>(key, what));
                if (!is_p256_public_key(der))
                    throw ValueError(what + " holds a key that is not a P-256 public key");
                result.public_keys.push_back(std::move(der));
            }
        } else if (name == "mtu") {
            result.mtu = json_value<std::uint16_t>(value, what);
        } else if (name == "command_object_size") {
            result.command_object_size = json_value<std::uint32_t>(value, what);
        } else if (name == "data_object_size") {
            result.data_object_size = json_value<std::uint32_t>(value, what);
        } else if (name == "capacity") {
            result.capacity = json_value<std::uint32_t>(value, what);
        } else if (name == "refuse_downgrade") {
            result.refuse_downgrade = json_value<bool>(value, what);
        } else {
            throw ValueError("Unknown member " + what);
        }
    }
    // Sizes the bootloader reports can be made absurd through faults; its own sizes stay sane.
    if (result.mtu < 8 || result.command_object_size == 0 || result.data_object_size == 0)
        throw ValueError("nrf52_dfu: the MTU must be at least 8 and object sizes positive");
    return result;
}

}  // namespace quillbox::sim::nrf52
