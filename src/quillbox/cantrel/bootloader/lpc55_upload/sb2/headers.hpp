#pragma once
// The fixed-size headers of SB2.1 images: the 96-byte image header, its BCD versions, and the
// 16-byte header that begins every boot command and every boot section.

#include <array>
#include <cstdint>
#include <string>

#include "quillbox/bytes.hpp"

namespace quillbox::lpc55 {

// Sizes in the format are counted in blocks of 16 bytes.
struct SecBootBlckSize {
    static constexpr std::size_t BLOCK_SIZE = 16;
    // SPSDKError "Invalid size {size}, expected number aligned to BLOCK size 16".
    static std::size_t to_num_blocks(std::size_t size);
};

// A product or component version: three numbers, each kept as four binary-coded decimal digits
// (0x0010 is ten).
struct BcdVersion3 {
    std::uint16_t major = 1;
    std::uint16_t minor = 0;
    std::uint16_t service = 0;

    // Each number at most 0x9999 (SPSDKError "Invalid number range") with no digit above 9
    // ("Invalid number, contains digit > 9").
    BcdVersion3(std::uint16_t major, std::uint16_t minor, std::uint16_t service);
    static void check(std::uint32_t bcd);
    // The decimal value of a BCD number: 0x0105 is 105.
    static std::uint32_t to_decimal(std::uint16_t bcd);
    // "1.10.0".
    std::string to_string() const;
};

namespace sb2_flags {
inline constexpr std::uint16_t SIGNED = 0x0008;
inline constexpr std::uint16_t SHA_PRESENT = 0x8000;
}  // namespace sb2_flags

struct ImageHeaderV2 {
    static constexpr std::size_t SIZE = 96;
    static constexpr std::uint32_t CERTIFICATE_BLOCK_OFFSET = 208;

    std::array<std::uint8_t, 16> nonce{};
    std::uint8_t version_major = 2;
    std::uint8_t version_minor = 1;
    std::uint16_t flags = sb2_flags::SIGNED;
    std::uint32_t image_blocks = 0;
    std::uint32_t first_boot_tag_block = 0;
    std::uint32_t first_boot_section_id = 0;
    std::uint32_t offset_to_certificate_block = CERTIFICATE_BLOCK_OFFSET;
    std::uint16_t header_blocks = 0;
    std::uint16_t key_blob_block = 0;
    std::uint16_t key_blob_block_count = 0;
    std::uint16_t max_section_mac_count = 0;
    // Microseconds since 2000-01-01 00:00:00 UTC.
    std::uint64_t timestamp = 0;
    BcdVersion3 product_version{1, 0, 0};
    BcdVersion3 component_version{1, 0, 0};
    std::uint32_t build_number = 0;

    // SPSDKError "Insufficient amount of data", "SIGNATURE #1 doesn't match", "SIGNATURE #2
    // doesn't match", or a BCD failure. The certificate block offset is not checked here.
    static ImageHeaderV2 parse(ByteView data);
    // "2.1".
    std::string format_version() const;
};

// The header of a boot command, and (encrypted) of a boot section.
struct SbCmdHeader {
    static constexpr std::size_t SIZE = 16;

    std::uint8_t checksum = 0;
    std::uint8_t tag = 0;
    std::uint16_t flags = 0;
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    std::uint32_t data = 0;

    // SPSDKError "Incorrect size" below 16 bytes, "CRC does not match" for a bad checksum.
    static SbCmdHeader parse(ByteView data);
    // 0x5A plus bytes 1 to 15, modulo 256.
    static std::uint8_t compute_checksum(ByteView header);
};

}  // namespace quillbox::lpc55
