/*
 * Builds an nRF52 DFU package in memory: firmware bytes (given, or generated from the version), a
 * hand-encoded protobuf init packet that describes and signs them, and a JSON manifest, all zipped
 * by write_zip. init_command hashes the firmware and encodes version, hardware version, size and
 * digest. init_packet wraps that in a command and, unless the Unsigned fault is chosen, in a
 * signed command whose signature covers only the init command bytes. The contents' single optional
 * fault is checked at each step so that exactly one thing is damaged. write_dfu_package only saves
 * what make_dfu_package returns.
 */
#include "sim/maker/nrf52/dfu_package_writer.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "sim/maker/zip_writer.hpp"

namespace quillbox::sim::maker::nrf52 {

namespace {

// Protobuf wire format, just what the init packet needs: varints and length-delimited fields.
class Proto {
  public:
    Proto& varint(std::uint32_t field, std::uint64_t value) {
        key(field, 0);
        raw_varint(value);
        return *this;
    }
    Proto& bytes(std::uint32_t field, ByteView value) {
        key(field, 2);
        raw_varint(value.size());
        out_.insert(out_.end(), value.begin(), value.end());
        return *this;
    }
    // The values are concatenated as bare varints in a nested buffer, then emitted as one
    // length-delimited field: {0} in field 3 gives 0x1A, 0x01, 0x00.
    Proto& packed(std::uint32_t field, const std::vector<std::uint32_t>& values) {
        Proto inner;
        for (auto v : values)
            inner.raw_varint(v);
        return bytes(field, inner.out_);
    }
    const Bytes& encoded() const { return out_; }

  private:
    // The field number sits above the 3-bit wire type: field 8 with type 2 gives (8 << 3) | 2 =
    // 0x42.
    void key(std::uint32_t field, std::uint8_t wire_type) { raw_varint(field << 3 | wire_type); }
    // Base-128, low seven bits first, with the high bit set on every byte but the last: 300 gives
    // 0xAC, 0x02.
    void raw_varint(std::uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(value | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(value));
    }
    Bytes out_;
};

// Field numbers and values of the init packet schema.
namespace field {
constexpr std::uint32_t INIT_FW_VERSION = 1, INIT_HW_VERSION = 2, INIT_SD_REQ = 3, INIT_TYPE = 4,
                        INIT_APP_SIZE = 7, INIT_HASH = 8, INIT_IS_DEBUG = 9;
constexpr std::uint32_t HASH_TYPE = 1, HASH_HASH = 2;
constexpr std::uint32_t COMMAND_OP_CODE = 1, COMMAND_INIT = 2;
constexpr std::uint32_t SIGNED_COMMAND = 1, SIGNED_TYPE = 2, SIGNED_SIGNATURE = 3;
constexpr std::uint32_t PACKET_COMMAND = 1, PACKET_SIGNED_COMMAND = 2;
}  // namespace field
constexpr std::uint32_t OP_INIT = 1, FW_APPLICATION = 0, HASH_SHA256 = 3, ECDSA_P256_SHA256 = 0;
constexpr std::uint32_t HW_VERSION = 52;
constexpr std::uint32_t SD_REQ_NONE = 0x00;

// Major takes 10 bits at bit 22, minor 16 bits at bit 6 and patch 6 bits at bit 0; the limits are
// checked first so the fields cannot overlap. 1.8.3 gives (1 << 22) | (8 << 6) | 3 = 4194819.
std::uint32_t packed_version(const Version& version) {
    if (version.major() > 0x3FF || version.minor() > 0xFFFF || version.patch() > 0x3F)
        throw ValueError("Firmware version " + version.to_string() +
                         " does not fit the packed form");
    return version.major() << 22 | version.minor() << 6 | version.patch();
}

Bytes init_command(const DfuPackageContents& contents, ByteView firmware) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest;
    SHA256(firmware.data(), firmware.size(), digest.data());
    // The bootloader wants the digest least significant byte first.
    std::reverse(digest.begin(), digest.end());
    // After the reversal, digest[0] is the least significant byte, so WrongHash flips the lowest
    // bit of the value the bootloader compares.
    if (contents.fault == PackageFault::WrongHash)
        digest[0] ^= 0x01;
    auto app_size = firmware.size() + (contents.fault == PackageFault::WrongSize ? 1 : 0);

    Proto hash;
    // The hash is a nested message: it is encoded in its own buffer, then embedded as the bytes of
    // INIT_HASH.
    hash.varint(field::HASH_TYPE, HASH_SHA256).bytes(field::HASH_HASH, digest);
    Proto init;
    // Fields go in ascending number order, and the debug flag is written explicitly as 0 rather
    // than left out.
    init.varint(field::INIT_FW_VERSION, packed_version(contents.version))
        .varint(field::INIT_HW_VERSION, HW_VERSION)
        .packed(field::INIT_SD_REQ, {SD_REQ_NONE})
        .varint(field::INIT_TYPE, FW_APPLICATION)
        .varint(field::INIT_APP_SIZE, app_size)
        .bytes(field::INIT_HASH, hash.encoded())
        .varint(field::INIT_IS_DEBUG, 0);
    return init.encoded();
}

Bytes init_packet(const SigningKeys& keys, const DfuPackageContents& contents, ByteView firmware) {
    auto init = init_command(contents, firmware);
    Proto command;
    command.varint(field::COMMAND_OP_CODE, OP_INIT).bytes(field::COMMAND_INIT, init);
    Proto packet;
    if (contents.fault == PackageFault::Unsigned) {
        packet.bytes(field::PACKET_COMMAND, command.encoded());
    } else {
        // UnlistedSigner overrides the chosen signer; key() returns the unlisted key whatever the
        // model is.
        auto signer =
            contents.fault == PackageFault::UnlistedSigner ? Signer::Unlisted : contents.signer;
        // Only the init command is signed, not its op-code wrapper. sign returns r then s as 32
        // big-endian bytes each.
        auto signature = keys.key(contents.model, signer).sign(init);
        // r and s each least significant byte first, as the bootloader reads them.
        std::reverse(signature.begin(), signature.begin() + 32);
        std::reverse(signature.begin() + 32, signature.end());
        Proto signed_command;
        signed_command.bytes(field::SIGNED_COMMAND, command.encoded())
            .varint(field::SIGNED_TYPE, ECDSA_P256_SHA256)
            .bytes(field::SIGNED_SIGNATURE, signature);
        packet.bytes(field::PACKET_SIGNED_COMMAND, signed_command.encoded());
    }
    Bytes encoded = packet.encoded();
    // Cut inside the signature (or the init command): the length announced runs past the end.
    if (contents.fault == PackageFault::UndecodableInitPacket)
        encoded.resize(encoded.size() - 10);
    return encoded;
}

// bl_size and sd_size are zero, and the SoftDevice requirement matches the one in the init packet;
// fw_version uses the same packed form, so an unpackable version throws here as well.
std::string manifest_json(const DfuPackageContents& contents) {
    nlohmann::json application{
        {"bin_file", PACKAGE_BIN_FILE},
        {"dat_file", PACKAGE_DAT_FILE},
        {"info_read_only_metadata",
         {{"bl_size", 0},
          {"hw_version", HW_VERSION},
          {"sd_size", 0},
          {"fw_version", packed_version(contents.version)},
          {"softdevice_req", {SD_REQ_NONE}}}},
    };
    return nlohmann::json{{"manifest", {{"application", application}}}}.dump(4);
}
}  // namespace

// A value outside the enumeration gives an empty name, which no name from package_fault_from_name
// matches.
std::string_view to_string(PackageFault fault) {
    switch (fault) {
        case PackageFault::WrongHash:
            return "wrong-hash";
        case PackageFault::WrongSize:
            return "wrong-size";
        case PackageFault::Unsigned:
            return "unsigned";
        case PackageFault::UnlistedSigner:
            return "unlisted-signer";
        case PackageFault::UndecodableInitPacket:
            return "undecodable-init-packet";
        case PackageFault::MissingMember:
            return "missing-member";
    }
    return "";
}

// The match is exact and case-sensitive against the to_string names.
PackageFault package_fault_from_name(std::string_view name) {
    for (auto fault : {PackageFault::WrongHash, PackageFault::WrongSize, PackageFault::Unsigned,
                       PackageFault::UnlistedSigner, PackageFault::UndecodableInitPacket,
                       PackageFault::MissingMember})
        if (to_string(fault) == name)
            return fault;
    throw ValueError("Unknown package fault " + std::string(name) +
                     " (known: wrong-hash, wrong-size, unsigned, unlisted-signer, "
                     "undecodable-init-packet, missing-member)");
}

// Deterministic: the same version and size always give the same bytes, so a reader can regenerate
// the expected image. The xorshift state advances under the header bytes too, so each filler byte
// depends on its position. A size shorter than the header keeps only the header's first bytes.
Bytes firmware_image(const Version& version, std::size_t size) {
    // A recognisable start, then bytes from a small generator seeded by the version: every
    // value occurs, the SLIP framing bytes included.
    auto header = to_bytes("QUILLBOX-FIRMWARE " + version.to_string() + "\n");
    Bytes image(size);
    // The seed is the packed version times 2654435761 plus 1, so this throws for a version that
    // packed_version refuses.
    std::uint32_t state = packed_version(version) * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = i < header.size() ? header[i] : static_cast<std::uint8_t>(state);
    }
    return image;
}

Bytes make_dfu_package(const SigningKeys& keys, const DfuPackageContents& contents) {
    auto firmware = contents.firmware ? *contents.firmware
                                      : firmware_image(contents.version, contents.firmware_size);
    // Checked after choosing the source, so an explicitly given empty firmware is refused too.
    if (firmware.empty())
        throw ValueError("A firmware image cannot be empty");
    std::vector<ZipMember> members{
        {"manifest.json", to_bytes(manifest_json(contents))},
        {std::string(PACKAGE_DAT_FILE), init_packet(keys, contents, firmware)}};
    // The manifest still names the firmware member, so MissingMember leaves a dangling reference
    // rather than a smaller manifest.
    if (contents.fault != PackageFault::MissingMember)
        members.push_back({std::string(PACKAGE_BIN_FILE), std::move(firmware)});
    return write_zip(members);
}

void write_dfu_package(const std::filesystem::path& file, const SigningKeys& keys,
                       const DfuPackageContents& contents) {
    auto package = make_dfu_package(keys, contents);
    // A failed open sets the stream's failbit and write then does nothing, so the single check
    // below covers both opening and writing.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(package.data()),
              static_cast<std::streamsize>(package.size()));
    if (!out)
        throw IoError("Cannot write " + file.string());
}

}  // namespace quillbox::sim::maker::nrf52
