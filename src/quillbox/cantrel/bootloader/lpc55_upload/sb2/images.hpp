#pragma once
// Reading a whole SB2.1 image: unwrapping its keys, checking its header, certificate chain and
// signature, decrypting its first boot section with the section's HMACs and command checksums,
// and comparing the digest of all boot sections.

#include <cstdint>
#include <optional>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/crypto/crypto.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/cert_block.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/commands.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/headers.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::lpc55 {

namespace section_flags {
inline constexpr std::uint16_t BOOTABLE = 0x0001;
inline constexpr std::uint16_t CLEARTEXT = 0x0002;
inline constexpr std::uint16_t LAST_SECT = 0x8000;
}  // namespace section_flags

struct BootSectionV2 {
    std::uint32_t uid = 0;
    std::uint16_t flags = 0;
    std::uint32_t hmac_count = 0;
    std::vector<SbCommand> commands;
    // The section's size in the image.
    std::size_t raw_size = 0;

    // Reads the section at the start of `data` (the rest of the image) with the image's keys;
    // `counter` stands at the section's first block and is left behind its last one.
    static BootSectionV2 parse(ByteView data, ByteView dek, ByteView mac, Counter& counter,
                               bool plain_sections = false);
};

struct BootImageV21 {
    static constexpr std::size_t HEADER_HMAC_OFFSET = 96;
    static constexpr std::size_t KEY_BLOB_OFFSET = 128;
    static constexpr std::size_t KEY_BLOB_SIZE = 80;
    static constexpr std::size_t WRAPPED_KEYS_SIZE = 72;

    SecureBytes kek;
    SecureBytes dek;
    SecureBytes mac;
    // The file's values; the format version reads 2.1 and the flags 0x08 | 0x8000 whatever the
    // file said (`file_flags` keeps what it said).
    ImageHeaderV2 header;
    std::uint16_t file_flags = 0;
    CertBlockV1 cert_block;
    // The one section read: the first.
    std::vector<BootSectionV2> boot_sections;

    // Fails with an exception naming the first problem; `data` from `offset` is the image.
    // `plain_sections` takes the command blocks as clear text (for debugging images only).
    static BootImageV21 parse(ByteView data, std::size_t offset, ByteView kek,
                              bool plain_sections = false);
    static BootImageV21 parse(ByteView data, ByteView kek) { return parse(data, 0, kek); }
};

}  // namespace quillbox::lpc55
