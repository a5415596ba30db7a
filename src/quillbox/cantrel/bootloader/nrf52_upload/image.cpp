/*
 * Opens a DFU package as a zip archive and reads its manifest. Requires the application entry to
 * name both a dat and a bin member. Parses the dat member as an init packet, then checks the bin
 * member's length and SHA-256 against the init command. For a signed package, tries the signature
 * with each given key. parse_firmware_image_nrf52 turns the result into FirmwareMetadata carrying
 * the version and the signer.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"

#include <algorithm>
#include <array>

#include <openssl/sha.h>

#include "cantrel/bootloader/nrf52_upload/dfu/dfu-cc.pb.h"
#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/manifest.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/signature.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/util/zip_reader.hpp"

namespace quillbox::cantrel::nrf52 {

namespace {

// Returns the named member's bytes, or throws ValueError naming the member when the archive lacks
// it.
Bytes member(const util::ZipReader& archive, const std::string& name) {
    auto data = archive.read(name);
    if (!data)
        throw ValueError("Missing " + name + " in firmware package");
    return std::move(*data);
}

}  // namespace

Image Image::parse(ByteView data, const std::vector<SignatureKey>& keys) {
    util::ZipReader archive(data);
    auto manifest_text = member(archive, MANIFEST_FILENAME);
    auto manifest = Manifest::from_json(to_string(manifest_text));
    if (!manifest.application)
        throw ValueError("Missing application in firmware package manifest");
    if (!manifest.application->dat_file)
        throw ValueError("Missing dat file for application in firmware package manifest");
    if (!manifest.application->bin_file)
        throw ValueError("Missing bin file for application in firmware package manifest");

    auto dat = member(archive, *manifest.application->dat_file);
    auto bin = member(archive, *manifest.application->bin_file);
    // Members are initialised in order, so the init packet is parsed from dat before firmware_dat
    // takes dat's bytes.
    Image image{InitPacketPB(dat), std::move(dat), std::move(bin), false, std::nullopt};
    const auto& init = image.init_packet.init_command();

    // A size mismatch throws before any hashing is done.
    if (init.app_size() != image.firmware_bin.size())
        throw ValueError("Invalid app size");
    // The init command holds the digest with its bytes in reverse order.
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest;
    SHA256(image.firmware_bin.data(), image.firmware_bin.size(), digest.data());
    std::reverse(digest.begin(), digest.end());
    const auto& expected = init.hash().hash();
    // Throws on a digest of another length or on any differing byte; the lambda compares the
    // unsigned digest bytes with the protobuf string's chars.
    if (expected.size() != digest.size() ||
        !std::equal(digest.begin(), digest.end(), expected.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        throw ValueError("Invalid hash for firmware image");

    if (image.init_packet.is_signed()) {
        image.is_signed = true;
        const auto& stored = image.init_packet.packet().signed_command().signature();
        // r and s are stored least significant byte first.
        Bytes signature(stored.begin(), stored.end());
        if (signature.size() != 64)
            throw ValueError("Invalid signature length: " + std::to_string(signature.size()) +
                             " bytes instead of 64");
        // Each 32-byte half is reversed on its own, so r and s both become big-endian as verify
        // expects: a stored r of 01 02 … 20 becomes 20 … 02 01.
        std::reverse(signature.begin(), signature.begin() + 32);
        std::reverse(signature.begin() + 32, signature.end());
        auto message = image.init_packet.get_init_command_bytes();
        // There is no break, so every key is tried and a later match replaces an earlier one; a
        // key that is not P-256 throws out of verify.
        for (const auto& key : keys)
            if (verify(key, signature, message))
                image.signature_key = key;
    }
    return image;
}

}  // namespace quillbox::cantrel::nrf52

namespace quillbox::cantrel {

FirmwareMetadata parse_firmware_image_nrf52(ByteView data, const std::vector<SignatureKey>& keys) {
    auto image = nrf52::Image::parse(data, keys);
    // For an unsigned image, signed_by stays absent and the official flag stays false.
    FirmwareMetadata metadata{Version::from_int(image.init_packet.init_command().fw_version()),
                              std::nullopt, false};
    if (image.is_signed) {
        // A signed image that no given key verified is reported as signed by "unknown".
        metadata.signed_by = image.signature_key ? image.signature_key->name : "unknown";
        metadata.signed_by_quillbox = image.signature_key && image.signature_key->official;
    }
    return metadata;
}

}  // namespace quillbox::cantrel
