/*
 * Reads the fixed headers of an SB2.1 image from raw bytes. ImageHeaderV2::parse checks two
 * signature strings and reads fields from fixed offsets. SbCmdHeader::parse reads the 16-byte
 * command header and checks its 8-bit checksum, and BcdVersion3 validates version numbers.
 * Multi-byte fields are little-endian, apart from the version numbers. Each parse checks the
 * length before reading, which keeps the fixed-offset reads inside the buffer.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/headers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

constexpr std::string_view SIGNATURE_1 = "STMP";
constexpr std::string_view SIGNATURE_2 = "sgtl";

// Callers must keep offset plus the text length within data. ImageHeaderV2::parse does so by
// checking the 96-byte size first.
bool has_text(ByteView data, std::size_t offset, std::string_view text) {
    return std::equal(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Version numbers are stored most significant byte first, unlike everything else.
BcdVersion3 read_version(ByteView data, std::size_t offset) {
    // The three numbers sit in 4-byte slots at offset, offset+4 and offset+8. The constructor
    // rejects values that are not BCD.
    return BcdVersion3(read_be16(data.subspan(offset)), read_be16(data.subspan(offset + 4)),
                       read_be16(data.subspan(offset + 8)));
}

}  // namespace

std::size_t SecBootBlckSize::to_num_blocks(std::size_t size) {
    // Example: 48 gives 3 blocks, while 50 throws.
    if (size % BLOCK_SIZE != 0)
        throw SPSDKError(fmt::format("Invalid size {}, expected number aligned to BLOCK size {}",
                                     size, BLOCK_SIZE));
    return size / BLOCK_SIZE;
}

BcdVersion3::BcdVersion3(std::uint16_t major_, std::uint16_t minor_, std::uint16_t service_)
    : major(major_), minor(minor_), service(service_) {
    check(major);
    check(minor);
    check(service);
}

void BcdVersion3::check(std::uint32_t bcd) {
    // 0x9999 is the largest four-digit BCD value, so the loop below only has to check four
    // nibbles. For example, 0x1A00 fails on its A digit.
    if (bcd > 0x9999)
        throw SPSDKError("Invalid number range");
    for (int shift = 0; shift < 16; shift += 4)
        if (((bcd >> shift) & 0xF) > 9)
            throw SPSDKError("Invalid number, contains digit > 9");
}

std::uint32_t BcdVersion3::to_decimal(std::uint16_t bcd) {
    std::uint32_t value = 0;
    // Reads the four nibbles from the top. For 0x0105 the value runs 0, 1, 10, 105.
    for (int shift = 12; shift >= 0; shift -= 4)
        value = value * 10 + ((bcd >> shift) & 0xF);
    return value;
}

std::string BcdVersion3::to_string() const {
    // Hex formatting prints BCD digits as decimal, so a minor of 0x0010 shows as "10".
    return fmt::format("{:x}.{:x}.{:x}", major, minor, service);
}

ImageHeaderV2 ImageHeaderV2::parse(ByteView data) {
    if (data.size() < SIZE)
        throw SPSDKError("Insufficient amount of data");
    if (!has_text(data, 20, SIGNATURE_1))
        throw SPSDKError("SIGNATURE #1 doesn't match");
    if (!has_text(data, 52, SIGNATURE_2))
        throw SPSDKError("SIGNATURE #2 doesn't match");
    ImageHeaderV2 header;
    // Layout: the nonce at 0-15, "STMP" at 20, the version bytes at 24-25, flags at 26, block
    // counts and offsets at 28-51, "sgtl" at 52, the timestamp at 56, the versions at 64 and 76,
    // and the build number at 88.
    std::copy_n(data.begin(), 16, header.nonce.begin());
    header.version_major = data[24];
    header.version_minor = data[25];
    header.flags = read_le16(data.subspan(26));
    header.image_blocks = read_le32(data.subspan(28));
    header.first_boot_tag_block = read_le32(data.subspan(32));
    header.first_boot_section_id = read_le32(data.subspan(36));
    header.offset_to_certificate_block = read_le32(data.subspan(40));
    header.header_blocks = read_le16(data.subspan(44));
    header.key_blob_block = read_le16(data.subspan(46));
    header.key_blob_block_count = read_le16(data.subspan(48));
    header.max_section_mac_count = read_le16(data.subspan(50));
    header.timestamp = read_le64(data.subspan(56));
    header.product_version = read_version(data, 64);
    header.component_version = read_version(data, 76);
    header.build_number = read_le32(data.subspan(88));
    return header;
}

std::string ImageHeaderV2::format_version() const {
    return fmt::format("{}.{}", version_major, version_minor);
}

SbCmdHeader SbCmdHeader::parse(ByteView data) {
    if (data.size() < SIZE)
        throw SPSDKError("Incorrect size");
    SbCmdHeader header;
    header.checksum = data[0];
    header.tag = data[1];
    header.flags = read_le16(data.subspan(2));
    header.address = read_le32(data.subspan(4));
    header.count = read_le32(data.subspan(8));
    header.data = read_le32(data.subspan(12));
    if (header.checksum != compute_checksum(data))
        throw SPSDKError("CRC does not match");
    return header;
}

std::uint8_t SbCmdHeader::compute_checksum(ByteView header) {
    // Starts from 0x5A and skips byte 0, which holds the checksum itself. A header whose bytes
    // 1-15 are all zero has checksum 0x5A. The caller must pass at least 16 bytes.
    unsigned sum = 0x5A;
    for (std::size_t i = 1; i < SIZE; ++i)
        sum += header[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

}  // namespace quillbox::lpc55
