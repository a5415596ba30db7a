/*
 * Builds SB2.1 boot images for tests from an LPC55 identity, optionally damaged by one named
 * fault. write_sb2_image first decides the claimed signer, chain and root table, then assembles
 * the sections and computes every offset, because the header stores the total length and the first
 * section's position. It fills the 208-byte header, HMACs its first 96 bytes, wraps the random DEK
 * and MAC keys with the KEK, appends the certificate block, seals each section with AES counter
 * mode and HMAC tables, and signs everything before the sections. Each fault is applied at the
 * step it concerns.
 */
#include "sim/maker/lpc55/sb2_writer.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "quillbox/errors.hpp"
#include "sim/core/util/openssl.hpp"

namespace quillbox::sim::maker {

namespace {

constexpr std::size_t BLOCK = 16;
// The certificate block starts right after this many header bytes, and the header repeats the
// offset at byte 40.
constexpr std::size_t CERT_BLOCK_OFFSET = 208;
constexpr std::uint16_t FLAG_SIGNED = 0x0008;
constexpr std::uint16_t FLAG_SHA = 0x8000;
constexpr std::uint8_t TAG_SECTION = 1;
constexpr std::uint8_t TAG_LOAD = 2;
constexpr std::uint8_t TAG_ERASE = 7;
constexpr std::uint16_t SECTION_BOOTABLE = 0x0001;
constexpr std::uint16_t SECTION_LAST = 0x8000;
// A section's HMAC table never holds more than this many entries, however many blocks the section
// has.
constexpr std::size_t MAX_HMACS = 8;

// One table serves name lookup in both directions and the list of faults, so a new fault needs an
// entry here.
const std::array<std::pair<Sb2Fault, std::string_view>, 9> FAULT_NAMES{{
    {Sb2Fault::None, "none"},
    {Sb2Fault::WrongKek, "wrong-kek"},
    {Sb2Fault::RootOutsideTable, "root-outside-table"},
    {Sb2Fault::ForeignTable, "foreign-table"},
    {Sb2Fault::FlippedSectionByte, "flipped-section-byte"},
    {Sb2Fault::BadHmac, "bad-hmac"},
    {Sb2Fault::Unsigned, "unsigned"},
    {Sb2Fault::NonBcdVersion, "non-bcd-version"},
    {Sb2Fault::Truncated, "truncated"},
}};

// Multi-byte fields are stored little-endian, except the version numbers.
void put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void add32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::size_t round_up(std::size_t value, std::size_t to) {
    return (value + to - 1) / to * to;
}

// Four decimal digits, one per nibble.
std::uint16_t bcd(std::uint32_t number) {
    if (number > 9999)
        throw ValueError("SB2.1 versions have at most four digits per number");
    std::uint16_t out = 0;
    // Each decimal digit goes into its own nibble, lowest digit lowest; e.g. 1203 gives 0x1203 and
    // 7 gives 0x0007.
    for (int shift = 0; shift < 16; shift += 4, number /= 10)
        out = static_cast<std::uint16_t>(out | (number % 10) << shift);
    return out;
}

// Stored most significant byte first, unlike every other field.
void put_version(Bytes& header, std::size_t at, std::uint16_t major, std::uint16_t minor,
                 std::uint16_t service) {
    // Each number fills the first two bytes of a 4-byte slot, high byte first; e.g. major 0x0012
    // at 64 gives bytes 00 12, and bytes 66 and 67 stay zero.
    for (auto [offset, value] : {std::pair{0, major}, {4, minor}, {8, service}}) {
        header[at + offset] = static_cast<std::uint8_t>(value >> 8);
        header[at + offset + 1] = static_cast<std::uint8_t>(value);
    }
}

// CRC-32/MPEG-2, bit by bit.
std::uint32_t crc32_mpeg2(ByteView data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (auto byte : data) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    // There is no final XOR: the register after the last byte is the result.
    return crc;
}

Bytes command(std::uint8_t tag, std::uint16_t flags, std::uint32_t address, std::uint32_t count,
              std::uint32_t data) {
    // A command is one 16-byte block: checksum byte, tag, 16-bit flags, then the address, count
    // and data words.
    Bytes header(BLOCK, 0);
    header[1] = tag;
    put16(header, 2, flags);
    put32(header, 4, address);
    put32(header, 8, count);
    put32(header, 12, data);
    // The checksum is the low 8 bits of 0x5A plus bytes 1 to 15, so it can only be computed after
    // every other field is placed.
    unsigned sum = 0x5A;
    for (std::size_t i = 1; i < BLOCK; ++i)
        sum += header[i];
    header[0] = static_cast<std::uint8_t>(sum);
    return header;
}

Bytes load_command(std::uint32_t address, ByteView payload) {
    // The payload is zero-padded to whole blocks; the count keeps the unpadded length while the
    // CRC covers the padded bytes, e.g. 1000 bytes are stored as 1008 with count 1000.
    Bytes padded(payload.begin(), payload.end());
    padded.resize(round_up(padded.size(), BLOCK), 0);
    auto out = command(TAG_LOAD, 0, address, static_cast<std::uint32_t>(payload.size()),
                       crc32_mpeg2(padded));
    out.insert(out.end(), padded.begin(), padded.end());
    return out;
}

// Encrypts `data`, which sits at `image_offset` in the image: the block at image offset 16 k is
// taken with the counter block nonce[0..12] | LE32(start + k).
Bytes encrypt_at(ByteView dek, ByteView nonce, std::size_t image_offset, ByteView data) {
    // The last four nonce bytes are a little-endian starting counter; the first twelve are the
    // same in every counter block.
    std::uint32_t start = static_cast<std::uint32_t>(nonce[12]) | nonce[13] << 8 | nonce[14] << 16 |
                          static_cast<std::uint32_t>(nonce[15]) << 24;
    Bytes counters;
    // Only whole blocks get a counter, which suffices because every caller passes a multiple of 16
    // bytes; e.g. data at image offset 512 with start 5 uses counters 37, 38 and so on.
    for (std::size_t i = 0; i < data.size() / BLOCK; ++i) {
        counters.insert(counters.end(), nonce.begin(), nonce.begin() + 12);
        add32(counters, start + static_cast<std::uint32_t>(image_offset / BLOCK + i));
    }
    // The counter blocks are encrypted under the DEK to form the keystream that is XORed onto the
    // data.
    auto stream = ossl::aes256_encrypt_blocks(dek, counters);
    Bytes out(data.begin(), data.end());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] ^= stream[i];
    return out;
}

struct Section {
    std::uint32_t uid;
    std::uint16_t flags;
    Bytes commands;  // clear text, whole blocks
    std::size_t hmacs() const {
        // One HMAC per command block, at least one even for an empty list and at most MAX_HMACS.
        return std::clamp<std::size_t>(commands.size() / BLOCK, 1, MAX_HMACS);
    }
    // Encrypted header block, its HMAC, the HMAC table, then the commands; e.g. 40 command blocks
    // give 16 + 32 + 256 + 640 = 944 bytes.
    std::size_t size() const { return BLOCK + 32 + 32 * hmacs() + commands.size(); }
};

Bytes seal_section(const Section& section, std::size_t offset, ByteView dek, ByteView mac,
                   ByteView nonce) {
    const std::size_t blocks = section.commands.size() / BLOCK;
    const std::size_t hmacs = section.hmacs();
    auto header = command(TAG_SECTION, section.flags, section.uid,
                          static_cast<std::uint32_t>(blocks), static_cast<std::uint32_t>(hmacs));
    // Counters follow image offsets, so the header and the commands are encrypted at their final
    // positions and the HMAC bytes between them consume no keystream.
    auto sealed_header = encrypt_at(dek, nonce, offset, header);
    const std::size_t commands_offset = offset + BLOCK + 32 + 32 * hmacs;
    auto sealed = encrypt_at(dek, nonce, commands_offset, section.commands);

    Bytes out = sealed_header;
    // Every HMAC here is taken over ciphertext, not clear text.
    auto header_mac = ossl::hmac_sha256(mac, sealed_header);
    out.insert(out.end(), header_mac.begin(), header_mac.end());
    // The blocks are split into `hmacs` equal pieces and the last piece takes the remainder; e.g.
    // 20 blocks with 8 HMACs give 2-block pieces, the last covering 6.
    const std::size_t piece = blocks / hmacs * BLOCK;
    for (std::size_t i = 0; i < hmacs; ++i) {
        std::size_t start = i * piece;
        std::size_t length = i + 1 == hmacs ? sealed.size() - start : piece;
        auto entry = ossl::hmac_sha256(mac, ByteView(sealed).subspan(start, length));
        out.insert(out.end(), entry.begin(), entry.end());
    }
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

struct TableLayout {
    // Both settings change only declared lengths: padded_lengths records each certificate's length
    // rounded up to 4, and length_excess inflates the declared entries size.
    bool padded_lengths = false;
    std::size_t length_excess = 0;
};

Bytes certificate_block(const std::vector<Bytes>& chain, const std::array<Bytes, 4>& table,
                        std::uint32_t build_number, std::uint32_t image_length,
                        const TableLayout& layout) {
    Bytes entries;
    for (const auto& der : chain) {
        add32(entries, static_cast<std::uint32_t>(layout.padded_lengths ? round_up(der.size(), 4)
                                                                        : der.size()));
        entries.insert(entries.end(), der.begin(), der.end());
        // Each certificate is followed by zeros up to a multiple of 4, whatever length was
        // recorded for it.
        entries.resize(round_up(entries.size(), 4), 0);
    }
    Bytes block{'c', 'e', 'r', 't', 1, 0, 0, 0};
    // The value 32 equals the length of this header, 8 bytes plus six words; the root key table
    // follows the certificates.
    add32(block, 32);
    add32(block, 0);
    add32(block, build_number);
    add32(block, image_length);
    add32(block, static_cast<std::uint32_t>(chain.size()));
    add32(block, static_cast<std::uint32_t>(entries.size() + layout.length_excess));
    block.insert(block.end(), entries.begin(), entries.end());
    for (const auto& entry : table)
        block.insert(block.end(), entry.begin(), entry.end());
    // Padding to whole blocks keeps every offset after the block aligned.
    block.resize(round_up(block.size(), BLOCK), 0);
    return block;
}

// The identity's signing certificate issued again under a subject that makes its DER length no
// multiple of 4.
Bytes signing_certificate_off_word(const Lpc55Identity& identity) {
    const auto& root = identity.roots().at(identity.signing_root());
    const std::string issuer = "Quillbox test root " + std::to_string(identity.signing_root());
    std::string subject = "Quillbox test firmware signing";
    // Each attempt lengthens the subject by one dot; if four attempts all give multiples of 4, the
    // call throws.
    for (int attempt = 0; attempt < 4; ++attempt, subject += '.') {
        auto der = ossl::Certificate::issue(subject, identity.signing_key(), issuer, root.key, 2);
        if (der.size() % 4 != 0)
            return der;
    }
    throw ValueError("No signing certificate whose length is no multiple of 4");
}

std::uint64_t now_since_2000() {
    using namespace std::chrono;
    constexpr std::uint64_t EPOCH_2000 = 946684800;  // seconds from 1970 to 2000
    auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // The result counts microseconds, not seconds, since the start of 2000.
    return static_cast<std::uint64_t>(micros) - EPOCH_2000 * 1000000;
}

}  // namespace

std::string_view to_string(Sb2Fault fault) {
    for (const auto& [value, name] : FAULT_NAMES)
        if (value == fault)
            return name;
    // A value missing from the table is reported as "none".
    return "none";
}

Sb2Fault sb2_fault_from_str(std::string_view name) {
    std::string known;
    for (const auto& [value, text] : FAULT_NAMES) {
        if (text == name)
            return value;
        // The list of known names is built only for the error message.
        known += (known.empty() ? "" : ", ") + std::string(text);
    }
    throw ValueError("Unknown SB2.1 image fault " + std::string(name) + " (known: " + known + ")");
}

std::vector<Sb2Fault> all_sb2_faults() {
    std::vector<Sb2Fault> out;
    for (const auto& [value, name] : FAULT_NAMES)
        if (value != Sb2Fault::None)
            out.push_back(value);
    return out;
}

Bytes write_sb2_image(const Lpc55Identity& identity, const Sb2ImageOptions& options) {
    const Sb2Fault fault = options.fault;
    std::uint16_t minor = bcd(options.version.minor());
    if (fault == Sb2Fault::NonBcdVersion)
        minor = static_cast<std::uint16_t>((minor & 0xFFF0) | 0xA);
    const std::uint16_t major = bcd(options.version.major());
    const std::uint16_t service = bcd(options.version.patch());

    // Whom the image claims to come from.
    std::vector<Bytes> chain = identity.certificate_chain();
    std::array<Bytes, 4> table = identity.root_key_hashes();
    ossl::Key signer = identity.signing_key();
    // Both faults sign with a fresh key under a self-signed "Unknown root"; RootOutsideTable keeps
    // the identity's table, while ForeignTable replaces it with one holding only the new root's
    // hash.
    if (fault == Sb2Fault::RootOutsideTable || fault == Sb2Fault::ForeignTable) {
        signer = ossl::Key::generate_rsa(2048);
        chain = {ossl::Certificate::issue("Unknown root", signer, "Unknown root", signer, 7)};
        if (fault == Sb2Fault::ForeignTable)
            table = {Lpc55Identity::key_hash(signer), Bytes(32, 0), Bytes(32, 0), Bytes(32, 0)};
    }
    // The off-word certificate replaces the signer's only while the chain is still the identity's
    // own.
    if (options.padded_certificates && fault != Sb2Fault::RootOutsideTable &&
        fault != Sb2Fault::ForeignTable)
        chain.back() = signing_certificate_off_word(identity);
    // The signature size comes from the chain's first certificate and fixes both the signature
    // length and every offset after it.
    const std::size_t signature_size = ossl::Certificate::from_der(chain.front())->signature_size();
    const TableLayout layout{options.padded_certificates, options.table_length_excess};

    // The firmware, then any further sections.
    Bytes payload = options.payload ? *options.payload : ossl::random_bytes(options.payload_size);
    std::vector<Section> sections;
    Section firmware{0, SECTION_BOOTABLE, {}};
    // The erase count is the payload length rounded up to 512, e.g. 1000 bytes erase 1024.
    firmware.commands = command(TAG_ERASE, 0, options.load_address,
                                static_cast<std::uint32_t>(round_up(payload.size(), 512)), 0);
    auto load = load_command(options.load_address, payload);
    firmware.commands.insert(firmware.commands.end(), load.begin(), load.end());
    sections.push_back(std::move(firmware));
    for (std::size_t i = 0; i < options.extra_sections; ++i)
        sections.push_back({static_cast<std::uint32_t>(i + 1), 0,
                            load_command(0x20000000u + static_cast<std::uint32_t>(i) * 0x1000,
                                         ossl::random_bytes(256))});
    // Only the final section gets SECTION_LAST, whether that is the firmware or an extra section.
    sections.back().flags |= SECTION_LAST;

    // Sizes first: the header tells where everything is.
    const std::size_t cert_size = certificate_block(chain, table, 0, 0, layout).size();
    const std::size_t digest_offset = CERT_BLOCK_OFFSET + cert_size;
    const std::size_t signature_offset = digest_offset + (options.sha_present ? 32 : 0);
    const std::size_t first_section = signature_offset + signature_size;
    // E.g. a 608-byte certificate block, the digest and a 256-byte signature put the first section
    // at 208 + 608 + 32 + 256 = 1104.
    std::size_t total = first_section;
    std::size_t max_hmacs = 0;
    for (const auto& section : sections) {
        total += section.size();
        max_hmacs = std::max(max_hmacs, section.hmacs());
    }

    Bytes nonce = options.nonce ? *options.nonce : ossl::random_bytes(16);
    if (nonce.size() != 16)
        throw ValueError("The nonce of an SB2.1 image has 16 bytes");
    if (!options.nonce)
        nonce[15] &= 0x7F;  // leaves the counter room for any image

    const Bytes dek = ossl::random_bytes(32);
    const Bytes mac = ossl::random_bytes(32);
    // The DEK and MAC key are wrapped together, 64 bytes in all; WrongKek wraps them under a
    // random key instead of the identity's KEK.
    Bytes keys = dek;
    keys.insert(keys.end(), mac.begin(), mac.end());
    const Bytes kek = fault == Sb2Fault::WrongKek ? ossl::random_bytes(32) : identity.kek().bytes();

    // The header is built in place in the first 208 bytes, with the nonce in bytes 0 to 15.
    Bytes image(CERT_BLOCK_OFFSET, 0);
    std::copy(nonce.begin(), nonce.end(), image.begin());
    std::copy_n("STMP", 4, image.begin() + 20);
    image[24] = 2;
    image[25] = 1;
    std::uint16_t flags =
        options.signed_flag.value_or(fault != Sb2Fault::Unsigned) ? FLAG_SIGNED : 0;
    if (options.sha_present)
        flags |= FLAG_SHA;
    put16(image, 26, flags);
    // Header lengths and offsets count 16-byte blocks; e.g. a first section at 1104 is stored as
    // 69.
    put32(image, 28, static_cast<std::uint32_t>(total / BLOCK));
    put32(image, 32, static_cast<std::uint32_t>(first_section / BLOCK));
    put32(image, 36, sections.front().uid);
    put32(image, 40, CERT_BLOCK_OFFSET);
    put16(image, 44, 96 / BLOCK);
    put16(image, 46, 128 / BLOCK);
    put16(image, 48, 80 / BLOCK);
    put16(image, 50, static_cast<std::uint16_t>(max_hmacs));
    std::copy_n("sgtl", 4, image.begin() + 52);
    const std::uint64_t timestamp = options.timestamp.value_or(now_since_2000());
    // The 64-bit timestamp goes into bytes 56 to 63, little-endian.
    for (std::size_t i = 0; i < 8; ++i)
        image[56 + i] = static_cast<std::uint8_t>(timestamp >> (8 * i));
    // The version is written twice, at 64 and at 76, in the same form.
    put_version(image, 64, major, minor, service);
    put_version(image, 76, major, minor, service);
    put32(image, 88, options.build_number);
    // The header HMAC covers only bytes 0 to 95 and fills 96 to 127, so every header field must be
    // in place before this line.
    auto header_mac = ossl::hmac_sha256(mac, ByteView(image).first(96));
    std::copy(header_mac.begin(), header_mac.end(), image.begin() + 96);
    // The wrapped keys go at 128; the remaining header bytes stay zero.
    auto wrapped = ossl::aes256_wrap(kek, keys);
    std::copy(wrapped.begin(), wrapped.end(), image.begin() + 128);

    // Rebuilt with the real build number and total length; its size equals the dry run's
    // cert_size.
    auto block = certificate_block(chain, table, options.build_number,
                                   static_cast<std::uint32_t>(total), layout);
    image.insert(image.end(), block.begin(), block.end());

    Bytes sealed;
    for (const auto& section : sections) {
        // Each section is sealed at its final image offset, so its counters match where a reader
        // finds it.
        auto bytes = seal_section(section, first_section + sealed.size(), dek, mac, nonce);
        sealed.insert(sealed.end(), bytes.begin(), bytes.end());
    }
    const std::size_t hmacs = sections.front().hmacs();
    // Both damages are made after sealing, so the stored HMACs and the ciphertext disagree.
    if (fault == Sb2Fault::BadHmac)
        sealed[BLOCK + 32] ^= 0x01;  // the first entry of the HMAC table
    if (fault == Sb2Fault::FlippedSectionByte) {
        std::size_t commands = BLOCK + 32 + 32 * hmacs;
        // A bit in the middle of the first section's encrypted commands is flipped, leaving its
        // HMAC table as computed.
        sealed[commands + (sections.front().commands.size() / 2)] ^= 0x80;
    }

    if (options.sha_present) {
        // The digest covers the sealed sections as finally stored, including any damage above.
        auto digest = ossl::sha256(sealed);
        image.insert(image.end(), digest.begin(), digest.end());
    }
    auto signature =
        fault == Sb2Fault::Unsigned ? Bytes(signature_size, 0) : signer.sign_sha256(image);
    image.insert(image.end(), signature.begin(), signature.end());
    image.insert(image.end(), sealed.begin(), sealed.end());
    if (fault == Sb2Fault::Truncated)
        image.resize(first_section + sections.front().size() / 2);
    return image;
}

}  // namespace quillbox::sim::maker
