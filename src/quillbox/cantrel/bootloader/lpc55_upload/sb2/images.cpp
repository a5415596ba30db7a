/*
 * Parses and checks a signed SB2.1 image. BootImageV21::parse unwraps the data and MAC keys with
 * the KEK, reads the image header and certificate block, and verifies the image signature. It then
 * hands the remaining bytes to BootSectionV2::parse, which checks HMACs, decrypts with AES-CTR and
 * splits the clear text into commands. One Counter, seeded from the header nonce, runs through
 * both parses and must be advanced by exactly the number of 16-byte blocks already passed, so
 * skipped and copied regions move it on as well.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/images.hpp"

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

constexpr std::size_t HMAC_SIZE = 32;
constexpr std::size_t BLOCK = SecBootBlckSize::BLOCK_SIZE;
constexpr std::size_t SHA_SIZE = 32;

bool equal_bytes(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

BootSectionV2 BootSectionV2::parse(ByteView data, ByteView dek, ByteView mac, Counter& counter,
                                   bool plain_sections) {
    // Section layout: a 16-byte encrypted header, its 32-byte HMAC, hmacs 32-byte HMACs, then
    // blocks 16-byte blocks of commands.
    auto encrypted_header = slice(data, 0, SbCmdHeader::SIZE);
    // The header's HMAC is taken over its encrypted bytes, so it is checked before any decryption.
    if (!equal_bytes(hmac_sha256(mac, encrypted_header), slice(data, SbCmdHeader::SIZE, HMAC_SIZE)))
        throw SPSDKError("Invalid header HMAC");
    auto clear_header = aes_ctr_decrypt(dek, encrypted_header, counter);
    auto header = SbCmdHeader::parse(clear_header.view());

    BootSectionV2 section;
    // In the decrypted header, address is the section id, count is the command length in blocks,
    // and data is the number of HMAC entries.
    section.uid = header.address;
    section.flags = header.flags;
    section.hmac_count = header.data;
    const std::uint64_t hmacs = header.data;
    const std::uint64_t blocks = header.count;
    // Zero is rejected because the commands are split into hmacs pieces below.
    if (hmacs == 0)
        throw SPSDKError("Invalid section HMAC count: 0");
    // The header's own HMAC and the HMAC table take two counter blocks per entry.
    counter.increment((hmacs + 1) * 2);

    const std::uint64_t table_offset = SbCmdHeader::SIZE + HMAC_SIZE;
    const std::uint64_t commands_offset = table_offset + hmacs * HMAC_SIZE;
    const std::uint64_t commands_size = blocks * BLOCK;
    auto table = slice(data, std::min<std::uint64_t>(table_offset, data.size()), hmacs * HMAC_SIZE);
    auto encrypted =
        slice(data, std::min<std::uint64_t>(commands_offset, data.size()), commands_size);

    // The commands are split into hmacs pieces of blocks/hmacs blocks each, with the last piece
    // taking the remainder. Blocks 10 and hmacs 3 give pieces of 48, 48 and 64 bytes.
    const std::uint64_t piece = blocks / hmacs * BLOCK;
    for (std::uint64_t i = 0; i < hmacs; ++i) {
        std::uint64_t start = std::min<std::uint64_t>(i * piece, encrypted.size());
        std::uint64_t length = i + 1 == hmacs ? commands_size - i * piece : piece;
        auto expected =
            slice(table, std::min<std::uint64_t>(i * HMAC_SIZE, table.size()), HMAC_SIZE);
        if (!equal_bytes(hmac_sha256(mac, slice(encrypted, start, length)), expected))
            throw SPSDKError("HMAC failed");
    }
    // Every command byte must be present, even when each piece's HMAC matched.
    if (encrypted.size() < commands_size)
        throw SPSDKError("HMAC failed");

    SecureBytes clear;
    // Plain sections are copied as they are, but the counter still moves on by the section's
    // blocks so it stays in step.
    if (plain_sections) {
        clear = SecureBytes(Bytes(encrypted.begin(), encrypted.end()));
        counter.increment(blocks);
    } else {
        clear = aes_ctr_decrypt(dek, encrypted, counter);
    }
    ByteView commands = clear.view();
    std::size_t position = 0;
    // Commands follow each other with no gaps, each advancing by its raw_size. A command that runs
    // past the end fails in its own parse.
    while (position < commands.size()) {
        auto command = SbCommand::parse(commands.subspan(position));
        position += command.raw_size;
        section.commands.push_back(std::move(command));
    }
    // Example: hmacs 3 and blocks 10 give 16 + 32 + 96 + 160 = 304 bytes.
    section.raw_size = static_cast<std::size_t>(commands_offset + commands_size);
    return section;
}

BootImageV21 BootImageV21::parse(ByteView data, std::size_t offset, ByteView kek,
                                 bool plain_sections) {
    if (kek.empty())
        throw SPSDKError("kek cannot be empty");
    // An offset at or past the end leaves an empty image, which fails in the steps that follow.
    data = offset < data.size() ? data.subspan(offset) : ByteView{};

    BootImageV21 image;
    image.kek = SecureBytes(Bytes(kek.begin(), kek.end()));
    auto keys = aes_key_unwrap(kek, slice(data, KEY_BLOB_OFFSET, WRAPPED_KEYS_SIZE));
    // The unwrapped 64 bytes are the data key (first 32) and the MAC key (last 32).
    if (keys.size() != 64)
        throw SPSDKError("Invalid size of the image keys");
    image.dek = SecureBytes(Bytes(keys.bytes().begin(), keys.bytes().begin() + 32));
    image.mac = SecureBytes(Bytes(keys.bytes().begin() + 32, keys.bytes().end()));

    auto file_header = ImageHeaderV2::parse(data);
    // Only offset 208 is accepted, so the certificate block is always read from there.
    if (file_header.offset_to_certificate_block != ImageHeaderV2::CERTIFICATE_BLOCK_OFFSET)
        throw SPSDKError("Invalid offset");
    const bool sha_present = (file_header.flags & sb2_flags::SHA_PRESENT) != 0;

    const std::size_t block_offset = ImageHeaderV2::CERTIFICATE_BLOCK_OFFSET;
    image.cert_block = CertBlockV1::parse(slice(data, block_offset, data.size()));
    const std::size_t digest_offset = block_offset + image.cert_block.raw_size();
    // Example: a 928-byte certificate block puts the digest at 1136. With the SHA flag set, the
    // signature starts at 1168, and a 256-byte signature puts the sections at 1424.
    const std::size_t signature_offset = digest_offset + (sha_present ? SHA_SIZE : 0);
    const std::size_t signature_size = image.cert_block.signature_size();
    // The signature covers every byte from the start of the image up to the signature, including
    // the digest.
    if (!image.cert_block.verify_data(slice(data, signature_offset, signature_size),
                                      slice(data, 0, signature_offset)))
        throw SPSDKError("Verification failed");

    const std::size_t section_offset = signature_offset + signature_size;
    Counter counter(file_header.nonce);
    // The counter skips one step per 16-byte block before the sections, which is 89 in the example
    // above. to_num_blocks throws if that offset is not block-aligned.
    counter.increment(SecBootBlckSize::to_num_blocks(section_offset));
    auto sections = slice(data, section_offset, data.size());
    // Only one boot section is parsed, reading from the first section byte to the end of the data.
    image.boot_sections.push_back(BootSectionV2::parse(sections, image.dek.view(), image.mac.view(),
                                                       counter, plain_sections));
    if (sha_present) {
        auto expected = slice(data, digest_offset, SHA_SIZE);
        // The digest covers every byte from the section start to the end of the data, not just the
        // parsed section.
        auto computed = sha256(sections);
        if (!equal_bytes(expected, computed))
            throw SPSDKError(fmt::format("Error: invalid Bootable section SHA.Expected {},got {}",
                                         to_hex(expected), to_hex(computed)));
    }

    // The file's own flags are kept in file_flags. The stored header is then set to version 2.1
    // with the signed and SHA flags, and its block fields and max_section_mac_count are zeroed.
    // The nonce, first boot section id, certificate offset, timestamp, versions and build number
    // are kept.
    image.file_flags = file_header.flags;
    image.header = file_header;
    image.header.version_major = 2;
    image.header.version_minor = 1;
    image.header.flags = sb2_flags::SIGNED | sb2_flags::SHA_PRESENT;
    image.header.image_blocks = 0;
    image.header.first_boot_tag_block = 0;
    image.header.header_blocks = 0;
    image.header.key_blob_block = 0;
    image.header.key_blob_block_count = 0;
    image.header.max_section_mac_count = 0;
    return image;
}

}  // namespace quillbox::lpc55
