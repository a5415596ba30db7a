/*
 * Receives an SB2.1 image in chunks and judges it the way the chip's ROM would. take() appends
 * bytes up to the declared length and, once prefix_length() bytes are in, runs check_prefix() a
 * single time. check_prefix() unwraps the two section keys with the KEK, checks the header HMAC,
 * walks the certificate chain, matches the root key table against the RKTH and verifies the RSA
 * signature, then records where the digest and the boot sections lie. A refusal is latched in
 * failure_ and returned again by every later take() or finish(). finish() runs check_sections(),
 * which decrypts the sections in counter mode and checks their HMACs, command checksums, LOAD CRCs
 * and the optional digest.
 */
#include "sim/core/lpc55_rom/image_receiver.hpp"

#include <algorithm>

#include "quillbox/errors.hpp"
#include "sim/core/lpc55_rom/rom_status.hpp"
#include "sim/core/util/openssl.hpp"

namespace quillbox::sim {

namespace {

// Bytes in one cipher block, one section header and one boot command; section sizes and the
// header's length words count in these.
constexpr std::size_t BLOCK = 16;
// Image offset of the certificate block; check_prefix insists the header's word at offset 40
// equals it, and the block's fields are read relative to it (+24 certificate count, +28 length
// field, +32 first entry).
constexpr std::size_t CERTIFICATES = 208;

// Reads a little-endian word with no bounds check, so callers must know that `at + 4` bytes are
// present.
std::uint32_t le32(ByteView data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

std::uint16_t le16(ByteView data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

// Rounds up to a whole block, e.g. 17 becomes 32 and 32 stays 32.
std::size_t up16(std::size_t value) {
    return (value + 15) / 16 * 16;
}

// Rounds up to a word, e.g. 5 becomes 8.
std::size_t up4(std::size_t value) {
    return (value + 3) / 4 * 4;
}

// The length of the DER element at the start of `data`, header included; absent when its header
// is not that of a SEQUENCE with a definite length of at most four length bytes.
std::optional<std::size_t> der_length(ByteView data) {
    // Short form: 30 45 gives 2 + 0x45 = 71. Long form: 30 82 01 0A gives 2 + 2 + 0x010A = 270.
    // Only the length bytes are checked against `data`, so callers compare the result with the
    // entry's size.
    if (data.size() < 2 || data[0] != 0x30)
        return std::nullopt;
    if (data[1] < 0x80)
        return 2 + std::size_t{data[1]};
    const std::size_t count = data[1] & 0x7F;
    if (count == 0 || count > 4 || data.size() < 2 + count)
        return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length = length << 8 | data[2 + i];
    return 2 + count + length;
}

// A BCD number as the firmware will report it; digits above 9 count as they stand.
std::uint32_t decimal(std::uint8_t high, std::uint8_t low) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : {high, low})
        value = value * 100 + (byte >> 4) * 10 + (byte & 0xF);
    return value;
}

// The first byte must equal the low byte of the seed plus bytes 1 to 15; `header` must hold at
// least 16 bytes.
bool checksum_ok(ByteView header) {
    unsigned sum = 0x5A;
    for (std::size_t i = 1; i < BLOCK; ++i)
        sum += header[i];
    return static_cast<std::uint8_t>(sum) == header[0];
}

// MSB-first CRC starting from all ones, with neither reflection nor final XOR, so it is compared
// directly with the LOAD command's stored word.
std::uint32_t crc32_mpeg2(ByteView data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (auto byte : data) {
        for (int bit = 7; bit >= 0; --bit) {
            bool top = ((crc >> 31) ^ ((byte >> bit) & 1)) != 0;
            crc <<= 1;
            if (top)
                crc ^= 0x04C11DB7;
        }
    }
    return crc;
}

// Hashes the modulus bytes followed by the exponent bytes, which is the form the root key table's
// 32-byte entries are compared in.
Bytes root_key_hash(const ossl::Key& key) {
    Bytes material = key.rsa_modulus();
    auto exponent = key.rsa_exponent();
    material.insert(material.end(), exponent.begin(), exponent.end());
    return ossl::sha256(material);
}

}  // namespace

// Only a reference to `options` is kept, so the options must outlive the receiver.
RomImageReceiver::RomImageReceiver(const Lpc55RomOptions& options, std::uint32_t length)
    : options_(options), length_(length) {
    data_.reserve(length);
}

std::optional<std::uint32_t> RomImageReceiver::take(ByteView chunk) {
    if (failure_)
        return failure_;
    // Bytes past the declared length are dropped, so data_ never grows beyond length_ and `room`
    // cannot underflow.
    const std::size_t room = length_ - data_.size();
    data_.insert(data_.end(), chunk.begin(), chunk.begin() + std::min(room, chunk.size()));
    if (!prefix_checked_) {
        // prefix_length() recomputes the certificate layout on each chunk until the prefix has
        // been judged.
        if (data_.size() >= prefix_length()) {
            std::uint32_t status = rom_status::SIGNATURE;
            try {
                status = check_prefix();
            } catch (const Error&) {
                // Parsing errors from certificates or keys surface as exceptions and are reported
                // like a bad signature.
                status = rom_status::SIGNATURE;  // a certificate or key the ROM cannot use
            }
            if (status != rom_status::SUCCESS)
                failure_ = status;
            else
                prefix_checked_ = true;
        } else if (complete()) {
            // The image ended before the bytes the prefix checks need.
            failure_ = rom_status::EOF_REACHED;
        }
    }
    return failure_;
}

// The certificate table, entry by entry: a 4-byte length L, then L bytes holding one DER
// certificate followed by nothing but zero bytes, the entry padded to a multiple of 4. The block's
// size counts each certificate's DER length, rounded up to 4, whatever L and the table's length
// field say; the root key table follows the last entry.
RomImageReceiver::CertLayout RomImageReceiver::cert_layout() const {
    CertLayout layout;
    ByteView image = data_;
    // Fewer than the block's 32 header bytes: the walk asks for 240 bytes before reading the
    // count.
    if (image.size() < CERTIFICATES + 32) {
        layout.needed = CERTIFICATES + 32;
        return layout;
    }
    const std::uint32_t count = le32(image, CERTIFICATES + 24);
    std::size_t at = CERTIFICATES + 32;
    // The block's own 32-byte header plus the 128-byte root key table that follows the entries.
    std::size_t size = 32 + 128;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Running past the declared length means the image can never hold the entry (Bad); running
        // past the received bytes only means waiting (NeedMore).
        if (at + 4 > length_) {
            layout.state = CertLayout::State::Bad;
            return layout;
        }
        if (image.size() < at + 4) {
            layout.needed = at + 4;
            return layout;
        }
        const std::size_t length = le32(image, at);
        if (at + 4 + length > length_) {
            layout.state = CertLayout::State::Bad;
            return layout;
        }
        if (image.size() < at + 4 + length) {
            layout.needed = at + 4 + length;
            return layout;
        }
        auto entry = image.subspan(at + 4, length);
        auto der = der_length(entry);
        if (!der || *der > length ||
            !std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(*der), entry.end(),
                         [](std::uint8_t byte) { return byte == 0; })) {
            layout.state = CertLayout::State::Bad;
            return layout;
        }
        // The size and the position can diverge: with L = 1000 and a 990-byte certificate, size
        // grows by 4 + 992 while `at` moves by 4 + 1000.
        size += 4 + up4(*der);
        at += 4 + up4(length);
    }
    layout.state = CertLayout::State::Complete;
    // Rounded to whole blocks, e.g. 1190 becomes 1200.
    layout.block_size = up16(size);
    layout.table_offset = at;
    return layout;
}

// How many bytes the checks before the first boot section need: header, key blob, certificate
// block, digest and signature (as long as the root's own signature). Once the certificate table
// is known to be bad, no more: the checks can refuse the image now.
std::size_t RomImageReceiver::prefix_length() const {
    auto layout = cert_layout();
    if (layout.state == CertLayout::State::NeedMore)
        return layout.needed;
    // Returning the bytes already held makes take() run check_prefix at once, which then refuses
    // the bad table or the empty chain.
    if (layout.state == CertLayout::State::Bad || le32(data_, CERTIFICATES + 24) == 0)
        return data_.size();
    // Complete guarantees the first entry's DER header was parsed, so the dereference below has a
    // value.
    auto root_entry = ByteView(data_).subspan(CERTIFICATES + 36, le32(data_, CERTIFICATES + 32));
    auto root = ossl::Certificate::from_der(root_entry.first(*der_length(root_entry)));
    // An unparsable root adds nothing, and check_prefix then refuses it.
    const std::size_t signature = root ? root->signature_size() : 0;
    const bool digest = (le16(data_, 26) & 0x8000) != 0;
    // Example: table at 1300, block 1200, digest flag set, 256-byte signature gives max(1428, 208
    // + 1200 + 32 + 256) = 1696.
    return std::max(layout.table_offset + 128,
                    CERTIFICATES + layout.block_size + (digest ? 32 : 0) + signature);
}

std::uint32_t RomImageReceiver::check_prefix() {
    if (!options_.kek || !options_.rkth)
        return rom_status::KEY_NOT_FOUND;
    ByteView image = data_;
    // Bytes 128 to 199 hold the wrapped keys; the 64 unwrapped bytes split into a 32-byte
    // decryption key and a 32-byte HMAC key.
    auto keys = ossl::aes256_unwrap(options_.kek->view(), image.subspan(128, 72));
    if (!keys || keys->size() != 64)
        return rom_status::BAD_SBKEK;
    dek_ = SecureBytes(Bytes(keys->bytes().begin(), keys->bytes().begin() + 32));
    mac_ = SecureBytes(Bytes(keys->bytes().begin() + 32, keys->bytes().end()));
    auto text_at = [&](std::size_t at, const char* text) {
        return std::equal(text, text + 4, image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (!text_at(20, "STMP") || !text_at(52, "sgtl") || !text_at(CERTIFICATES, "cert"))
        return rom_status::ID_NOT_FOUND;
    // The first 96 header bytes must HMAC to the 32 bytes stored right after them.
    if (!ossl::same(ossl::hmac_sha256(mac_.view(), image.first(96)), image.subspan(96, 32)))
        return rom_status::SIGNATURE;
    // Signed or not is the signature's to say, whatever the header's flags claim.
    const std::uint16_t flags = le16(image, 26);
    if (le32(image, 40) != CERTIFICATES)
        return rom_status::SIGNATURE;
    const auto layout = cert_layout();
    // The declared image length must also cover the length field at +28 plus the 128-byte table
    // beyond offset 208.
    if (layout.state != CertLayout::State::Complete ||
        length_ - CERTIFICATES < std::size_t{le32(image, CERTIFICATES + 28)} + 128)
        return rom_status::SIGNATURE;

    // The certificate chain, from the root on.
    const std::uint32_t count = le32(image, CERTIFICATES + 24);
    std::size_t at = CERTIFICATES + 32;
    std::optional<ossl::Certificate> previous;
    std::optional<ossl::Key> signer;
    Bytes root_hash;
    std::size_t signature_length = 0;
    // Each certificate must be X.509 v3 with an RSA key and a SHA-2 signature, signed by its
    // predecessor's key; the first must verify under its own key.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t length = le32(image, at);
        auto entry = image.subspan(at + 4, length);
        auto certificate = ossl::Certificate::from_der(entry.first(*der_length(entry)));
        if (!certificate || certificate->version() != 3)
            return rom_status::SIGNATURE;
        auto key = certificate->public_key();
        if (!key.is_rsa())
            return rom_status::SIGNATURE;
        const auto digest = certificate->signature_digest();
        if (digest != "SHA256" && digest != "SHA384" && digest != "SHA512")
            return rom_status::SIGNATURE;
        if (!certificate->signed_by(previous ? previous->public_key() : key))
            return rom_status::SIGNATURE;
        if (!previous) {
            root_hash = root_key_hash(key);
            signature_length = certificate->signature_size();
        }
        previous = certificate;
        // After the loop this holds the last certificate's key, which verifies the image
        // signature.
        signer = key;
        at += 4 + up4(length);
    }
    // An empty chain leaves no signer.
    if (!signer)
        return rom_status::SIGNATURE;

    // The root must be one the fuses trust.
    auto table = image.subspan(layout.table_offset, 128);
    // The whole 128-byte table must hash to the RKTH, and one of its four 32-byte entries must be
    // the root's key hash.
    if (!ossl::same(ossl::sha256(table), *options_.rkth))
        return rom_status::SIGNATURE;
    bool listed = false;
    for (std::size_t i = 0; i < 4; ++i)
        listed = listed || ossl::same(table.subspan(i * 32, 32), root_hash);
    if (!listed)
        return rom_status::SIGNATURE;

    digest_offset_ = CERTIFICATES + layout.block_size;
    // Example: block size 1200 puts the digest at 1408; with the flag set the signed part ends at
    // 1440, and a 256-byte signature puts the sections at 1696.
    const std::size_t signed_length = digest_offset_ + ((flags & 0x8000) != 0 ? 32 : 0);
    sections_offset_ = signed_length + signature_length;
    if (sections_offset_ > image.size() ||
        !signer->verify_sha256(image.subspan(signed_length, signature_length),
                               image.first(signed_length)))
        return rom_status::SIGNATURE;
    // 1696 is a multiple of 16, and the header word at offset 32 must then read 106.
    if (sections_offset_ % BLOCK != 0 || std::size_t{le32(image, 32)} * BLOCK != sections_offset_)
        return rom_status::SECTION_LENGTH;

    // The major, minor and patch versions come from the BCD pairs at offsets 64, 68 and 72.
    version_ = Version(decimal(image[64], image[65]), decimal(image[68], image[69]),
                       decimal(image[72], image[73]));
    return rom_status::SUCCESS;
}

// The block at image offset 16 k goes with the counter block nonce[0..12] | LE32(start + k).
Bytes RomImageReceiver::crypt(ByteView data, std::size_t image_offset) const {
    // Example: a word of 5 at offset 12 and image offset 1696 give a first counter of 5 + 106 =
    // 111; the nonce is the image's first 12 bytes.
    const std::uint64_t start = le32(data_, 12) + image_offset / BLOCK;
    if (start + data.size() / BLOCK > 0xFFFFFFFFull)
        throw ValueError("counter overflow");
    Bytes counters(data.size());
    for (std::size_t i = 0; i < data.size() / BLOCK; ++i) {
        std::copy_n(data_.begin(), 12, counters.begin() + static_cast<std::ptrdiff_t>(i * BLOCK));
        auto number = static_cast<std::uint32_t>(start + i);
        for (std::size_t j = 0; j < 4; ++j)
            counters[i * BLOCK + 12 + j] = static_cast<std::uint8_t>(number >> (8 * j));
    }
    // Encrypting the counters yields the keystream, so the same call both encrypts and decrypts.
    auto stream = ossl::aes256_encrypt_blocks(dek_.view(), counters);
    Bytes out(data.begin(), data.end());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] ^= stream[i];
    return out;
}

std::uint32_t RomImageReceiver::finish() {
    if (failure_)
        return *failure_;
    // Finishing before the prefix checks ran means the image stopped short.
    if (!prefix_checked_)
        return rom_status::EOF_REACHED;
    std::uint32_t status = rom_status::SECTION_OVERRUN;
    try {
        status = check_sections();
    } catch (const Error&) {
        status = rom_status::SECTION_OVERRUN;
    }
    // A refused image reports no version, and the verdict, success included, is latched in
    // failure_ for later calls.
    if (status != rom_status::SUCCESS)
        version_.reset();
    failure_ = status;
    return status;
}

std::uint32_t RomImageReceiver::check_sections() {
    ByteView image = data_;
    // The header word at offset 28 gives the image's end in blocks; bytes past it are not
    // examined.
    const std::size_t end = std::size_t{le32(image, 28)} * BLOCK;
    if (end > image.size())
        return rom_status::EOF_REACHED;
    std::size_t at = sections_offset_;
    bool last = false;
    while (!last) {
        // Each section needs a 16-byte sealed header plus its 32-byte HMAC.
        if (at + 48 > end)
            return rom_status::EOF_REACHED;
        auto sealed_header = image.subspan(at, BLOCK);
        // The HMAC covers the header while still encrypted, before it is decrypted at its own
        // image offset.
        if (!ossl::same(ossl::hmac_sha256(mac_.view(), sealed_header), image.subspan(at + 16, 32)))
            return rom_status::SIGNATURE;
        auto header = crypt(sealed_header, at);
        if (!checksum_ok(header))
            return rom_status::CHECKSUM;
        const std::uint16_t flags = le16(header, 2);
        const std::size_t blocks = le32(header, 8);
        const std::size_t hmacs = le32(header, 12);
        if (hmacs == 0)
            return rom_status::INVALID_SECTION_MAC_COUNT;
        const std::size_t table = at + 48;
        const std::size_t body = table + 32 * hmacs;
        if (body + blocks * BLOCK > end)
            return rom_status::EOF_REACHED;
        // Example: 10 blocks under 3 HMACs give 48-byte pieces of 48, 48 and a final 64 bytes that
        // takes the remainder.
        const std::size_t piece = blocks / hmacs * BLOCK;
        for (std::size_t i = 0; i < hmacs; ++i) {
            const std::size_t size = i + 1 == hmacs ? blocks * BLOCK - i * piece : piece;
            if (!ossl::same(ossl::hmac_sha256(mac_.view(), image.subspan(body + i * piece, size)),
                            image.subspan(table + 32 * i, 32)))
                return rom_status::SIGNATURE;
        }
        auto commands = crypt(image.subspan(body, blocks * BLOCK), body);
        for (std::size_t position = 0; position < commands.size();) {
            ByteView command(commands.data() + position, BLOCK);
            if (!checksum_ok(command))
                return rom_status::CHECKSUM;
            const std::uint8_t tag = command[1];
            std::size_t size = BLOCK;
            // Example: a count of 100 makes the command 16 + 112 bytes long, and the CRC covers
            // all 112 bytes, padding included.
            if (tag == 2) {  // LOAD: the data follows, padded to whole blocks
                const std::size_t count = le32(command, 8);
                size += up16(count);
                if (position + size > commands.size())
                    return rom_status::SECTION_OVERRUN;
                if (crc32_mpeg2(ByteView(commands).subspan(position + BLOCK, up16(count))) !=
                    le32(command, 12))
                    return rom_status::CRC32_ERROR;
            } else if (tag == 6 || tag > 13) {
                // Tag 6 and tags above 13 are refused; every other tag occupies one block.
                return rom_status::LOADER_UNKNOWN_COMMAND;
            }
            position += size;
        }
        // Bit 15 of the section flags marks the last section; the next section starts right after
        // this one's body.
        last = (flags & 0x8000) != 0;
        at = body + blocks * BLOCK;
    }
    // With the header's digest flag set, the bytes from the first section to `end` must hash to
    // the stored digest.
    if ((le16(image, 26) & 0x8000) != 0 &&
        !ossl::same(ossl::sha256(image.subspan(sections_offset_, end - sections_offset_)),
                    image.subspan(digest_offset_, 32)))
        return rom_status::SIGNATURE;
    return rom_status::SUCCESS;
}

}  // namespace quillbox::sim
