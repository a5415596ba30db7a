/*
 * Parses the "lpc55_rom" scenario member into Lpc55RomOptions. Each member present is checked and
 * copied, and absent ones keep their defaults. An unknown member or a bad value throws ValueError
 * naming it.
 */
#include "sim/core/lpc55_rom/rom_options.hpp"

#include "quillbox/errors.hpp"

namespace quillbox::sim {

namespace {

// Gives a key as exactly 32 bytes. A non-string, a text whose decoding throws ValueError, or a
// wrong length all end in the same error; for example, 62 digits decode to 31 bytes and are
// refused. It is only called with names taken from items(), so the member exists.
Bytes key_of(const nlohmann::json& options, const char* name) {
    const auto& value = options[name];
    Bytes bytes;
    try {
        if (value.is_string())
            bytes = from_hex(value.get<std::string>());
    } catch (const ValueError&) {
        bytes.clear();
    }
    if (bytes.size() != 32)
        throw ValueError(std::string("lpc55_rom member ") + name +
                         " must be 64 hexadecimal digits");
    return bytes;
}

}  // namespace

Lpc55RomOptions Lpc55RomOptions::from_json(const nlohmann::json& options) {
    if (!options.is_object())
        throw ValueError("lpc55_rom must be a JSON object");
    Lpc55RomOptions out;
    for (const auto& [name, value] : options.items()) {
        if (name == "kek") {
            out.kek = SecureBytes(key_of(options, "kek"));
        } else if (name == "rkth") {
            out.rkth = key_of(options, "rkth");
        } else if (name == "max_packet_size") {
            // The range is checked on a signed 64-bit read before narrowing to 32 bits, so -1 or
            // 4294967296 are refused rather than wrapped.
            if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
                value.get<std::int64_t>() > 0xFFFFFFFF)
                throw ValueError("lpc55_rom member max_packet_size must be a 32-bit number");
            out.max_packet_size = value.get<std::uint32_t>();
        } else {
            throw ValueError("Unknown lpc55_rom member " + name);
        }
    }
    return out;
}

}  // namespace quillbox::sim
