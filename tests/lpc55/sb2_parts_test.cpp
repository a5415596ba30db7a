// The pieces of the SB2.1 reader on hand-made input: certificate blocks and chains, BCD
// versions, boot commands, the counter.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/crypto/crypto.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/cert_block.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/commands.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/headers.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/util/openssl.hpp"

using namespace quillbox;
using namespace quillbox::lpc55;
using namespace lpc55_test;

namespace {

// Writes the value as four bytes, least significant first: 32 becomes 20 00 00 00. Every header
// field and entry length built below is little-endian this way.
void add32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One certificate entry. The length written for it counts both parts, so padding puts bytes after
// the DER that still sit inside the entry.
struct Entry {
    Bytes der;
    Bytes padding;  // what follows the DER inside the entry
};

// A certificate block with these entries and a table holding `table` as its first entry.
Bytes block_of(const std::vector<Entry>& entries, const Bytes& table = Bytes(32, 0)) {
    // Each entry is a length word, its DER and its padding, then zeros up to a 4-byte boundary.
    // Every entry starts aligned, so aligning the whole body pads only the entry just added. A
    // 601-byte DER takes 4 + 601 bytes, zero-filled to 608.
    Bytes body;
    for (const auto& entry : entries) {
        add32(body, static_cast<std::uint32_t>(entry.der.size() + entry.padding.size()));
        body.insert(body.end(), entry.der.begin(), entry.der.end());
        body.insert(body.end(), entry.padding.begin(), entry.padding.end());
        body.resize(align(body.size(), 4), 0);
    }
    // The 32-byte header has the 'cert' tag and then bytes 1, 0, 0, 0. Next comes a length word of
    // 32, which parse checks, as the byte-8 case below shows. Then come three zero words, the
    // entry count and the body size.
    Bytes block{'c', 'e', 'r', 't', 1, 0, 0, 0};
    add32(block, 32);
    add32(block, 0);
    add32(block, 0);
    add32(block, 0);
    add32(block, static_cast<std::uint32_t>(entries.size()));
    add32(block, static_cast<std::uint32_t>(body.size()));
    block.insert(block.end(), body.begin(), body.end());
    block.insert(block.end(), table.begin(), table.end());
    // The table has 128 bytes, four 32-byte slots. The 96 zeros fill the three slots after a
    // 32-byte first entry, and rkth() hashes all 128 bytes.
    block.resize(block.size() + 96, 0);
    // Rounds the whole block to 16 bytes, the size raw_size() is expected to report.
    block.resize(align(block.size(), 16), 0);
    return block;
}

// The first root's key, used below to sign certificates that must fail as roots.
const sim::ossl::Key& root_key() {
    return identity().roots()[0].key;
}

TEST(CertBlock, ReadsAChainAndItsTable) {
    // Root 1's key hash goes into the table's first slot, so rkh_index() is 0. rkth() is the
    // SHA-256 of that hash followed by 96 zeros.
    auto root = identity().roots()[1].certificate;
    auto hash = sim::maker::Lpc55Identity::key_hash(identity().roots()[1].key);
    auto block =
        CertBlockV1::parse(block_of({{root, {}}, {identity().signing_certificate(), {}}}, hash));
    EXPECT_EQ(block.certificates().size(), 2u);
    EXPECT_EQ(block.rkh_index(), std::optional<std::size_t>(0));
    EXPECT_EQ(block.rkh()[0], hash);
    Bytes table = hash;
    table.resize(128, 0);
    EXPECT_EQ(block.rkth(), sim::ossl::sha256(table));
    // The table's hash is the same whether or not the root is listed.
    auto unlisted = CertBlockV1::parse(block_of({{root, {}}}, Bytes(32, 7)));
    // No slot holds this root's hash, because the table is 32 bytes of 7, so rkh_index() is empty.
    EXPECT_EQ(unlisted.rkh_index(), std::nullopt);
    Bytes other(32, 7);
    other.resize(128, 0);
    EXPECT_EQ(unlisted.rkth(), sim::ossl::sha256(other));
}

TEST(CertBlock, CertificatePaddingMustBeZero) {
    auto der = identity().roots()[0].certificate;
    // The padding is at least one byte, and DER plus padding ends on a 4-byte boundary. A 601-byte
    // DER gets align(602, 4) - 601 = 3 bytes.
    Bytes padding(align(der.size() + 1, 4) - der.size(), 0);
    auto block = CertBlockV1::parse(block_of({{der, padding}}));
    // The expected size is the 32-byte header, one length word, the DER rounded to 4 and the
    // 128-byte table, all rounded to 16.
    EXPECT_EQ(block.raw_size(), align(32 + 4 + align(der.size(), 4) + 128, 16));
    // A single nonzero padding byte makes the certificate fail to load. So does PEM text, since
    // the entry is read as DER.
    padding.back() = 0x01;
    auto text = failure_text<SPSDKError>([&] { CertBlockV1::parse(block_of({{der, padding}})); });
    EXPECT_EQ(text.rfind("SPSDK: Cannot load certificate: (", 0), 0u) << text;
    auto pem = to_bytes("-----BEGIN CERTIFICATE-----\n");
    text = failure_text<SPSDKError>([&] { CertBlockV1::parse(block_of({{pem, {}}})); });
    EXPECT_EQ(text.rfind("SPSDK: Cannot load certificate: (", 0), 0u) << text;
}

TEST(CertBlock, ChecksTheChain) {
    const auto& root = identity().roots()[0];
    auto signer = identity().signing_key();
    // Issued in the root's name, signed by another key.
    auto forged = sim::ossl::Certificate::issue("Forged", signer, "Quillbox test root 0",
                                                identity().roots()[2].key, 9);
    EXPECT_EQ(failure_text<SPSDKError>([&] {
                  CertBlockV1::parse(block_of({{root.certificate, {}}, {forged, {}}}));
              }),
              "SPSDK: Chain certificate cannot be verified using parent public key");
    auto not_self_signed =
        sim::ossl::Certificate::issue("Leaf", signer, "Quillbox test root 0", root_key(), 10);
    auto text = failure_text<SPSDKError>([&] {
        CertBlockV1::parse(block_of({{not_self_signed, {}}}));
    });
    EXPECT_EQ(text.rfind("SPSDK: Root certificate must be self-signed.\nSubject: ", 0), 0u) << text;
    // Chains signed with a hash weaker than SHA-256 are not trusted.
    auto weak =
        sim::ossl::Certificate::issue("Weak root", root_key(), "Weak root", root_key(), 11, "SHA1");
    EXPECT_EQ(failure_text<ValueError>([&] {
                  CertBlockV1::parse(block_of({{weak, {}}}));
              }),
              "SPSDK: Certificate signature hash sha1 is too weak: SHA-256 or stronger is "
              "required");
    // A block with zero entries is refused, not read as an empty chain.
    EXPECT_EQ(failure_text<SPSDKError>([&] { CertBlockV1::parse(block_of({})); }),
              "SPSDK: The certificate block holds no certificate");
}

TEST(CertBlock, ChecksItsHeaderAndLength) {
    auto good = block_of({{identity().roots()[0].certificate, {}}});
    struct Case {
        Bytes data;
        const char* message;
    };
    auto bad_signature = good;
    bad_signature[0] = 'C';
    auto bad_length = good;
    // Byte 8 is the low byte of the header's length word, raised from 32 to 33.
    bad_length[8] = 33;
    auto short_table = good;
    // Cutting 120 bytes from the end leaves less data than the header's sizes need.
    short_table.resize(short_table.size() - 120);
    const Case cases[] = {
        {Bytes(good.begin(), good.begin() + 31), "SPSDK: Incorrect size"},
        {bad_signature, "SPSDK: Incorrect signature"},
        {bad_length, "SPSDK: Incorrect length"},
        {short_table, "SPSDK: Length of the data doesn't match Certificate Block length"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_text<SPSDKError>([&] { CertBlockV1::parse(c.data); }), c.message);
}

TEST(Bcd, VersionsReadAsDecimalDigits) {
    // Each hex nibble is read as one decimal digit, so 0x0010 gives 10 and 0x0105 gives 105. A
    // nibble of A or above is refused.
    EXPECT_EQ(BcdVersion3(0x0001, 0x0010, 0x0000).to_string(), "1.10.0");
    EXPECT_EQ(BcdVersion3::to_decimal(0x0105), 105u);
    EXPECT_EQ(failure_text<SPSDKError>([] { BcdVersion3(0x000A, 0, 0); }),
              "SPSDK: Invalid number, contains digit > 9");
    EXPECT_EQ(failure_text<SPSDKError>([] { BcdVersion3::check(0xA000); }),
              "SPSDK: Invalid number range");
}

Bytes command(std::uint8_t tag, std::uint16_t flags, std::uint32_t address, std::uint32_t count,
              std::uint32_t data) {
    // Builds the 16-byte command header: checksum byte, tag, flags little-endian, then the
    // address, count and data words. The checksum is computed while byte 0 still holds zero, then
    // stored there.
    Bytes out{0, tag, static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8)};
    add32(out, address);
    add32(out, count);
    add32(out, data);
    out[0] = SbCmdHeader::compute_checksum(out);
    return out;
}

TEST(SbCommands, ReadTheirFieldsAndChecks) {
    // Tag 3 with a count of 0 parses as FILL. A count of 6 fails because fill lengths must be
    // multiples of 4.
    EXPECT_EQ(SbCommand::parse(command(3, 0, 0x100, 0, 0xFFFFFFFF)).label(), "FILL");
    EXPECT_EQ(failure_text<SPSDKError>([] { SbCommand::parse(command(3, 0, 0x100, 6, 0)); }),
              "SPSDK: Length of memory range to fill must be a multiple of 4");
    EXPECT_EQ(failure_text<SPSDKError>([] { SbCommand::parse(command(6, 0, 0, 0, 0)); }),
              "SPSDK: Unsupported command: 6");
    EXPECT_EQ(failure_text<SPSDKError>([] { SbCommand::parse(command(14, 0, 0, 0, 0)); }),
              "SPSDK: Unsupported command: 14");
    auto damaged = command(0, 0, 0, 0, 0);
    // Flipping one bit of the stored checksum must fail the header's own check.
    damaged[0] ^= 1;
    EXPECT_EQ(failure_text<SPSDKError>([&] { SbCommand::parse(damaged); }),
              "SPSDK: CRC does not match");
    // Tag 11 looks up its address (2) as a VersionCheckType. Tag 12 looks up the high byte of its
    // flags (2) as an ExtMemId. Both throw KeyError for unknown values.
    EXPECT_EQ(failure_text<KeyError>([] { SbCommand::parse(command(11, 0, 2, 0, 0)); }),
              "SPSDK: There is no VersionCheckType item in with tag 2 defined");
    EXPECT_EQ(failure_text<KeyError>([] { SbCommand::parse(command(12, 0x0200, 0, 0, 0)); }),
              "SPSDK: There is no ExtMemId item in with tag 2 defined");
    // Tag 13 takes its mem_id from the high byte of the flags: 0x0900 gives 9.
    EXPECT_EQ(SbCommand::parse(command(13, 0x0900, 0, 0, 0)).mem_id, 9u);

    Bytes data = {1, 2, 3, 4, 5};
    Bytes padded = data;
    padded.resize(16, 0);
    // A LOAD (tag 2) of 5 bytes carries a data word with the CRC-32/MPEG-2 of the data zero-padded
    // to 16 bytes. Parsing returns only the 5 bytes, and raw_size is 16 + 16 = 32.
    auto load = command(2, 0, 0x1000, 5, crc32_mpeg2(padded));
    load.insert(load.end(), padded.begin(), padded.end());
    auto read = SbCommand::parse(load);
    EXPECT_EQ(read.data, data);
    EXPECT_EQ(read.raw_size, 32u);
    // Byte 20 is the fifth data byte, past the 16-byte header, so the data's CRC no longer
    // matches.
    load[20] ^= 1;
    EXPECT_EQ(failure_text<SPSDKError>([&] { SbCommand::parse(load); }),
              "SPSDK: Invalid CRC in the command header");
}

TEST(Sb2Helpers, CounterAndSmallFunctions) {
    // CRC-32/MPEG-2 of "123456789" is 0x0376E6E7.
    EXPECT_EQ(crc32_mpeg2(to_bytes("123456789")), 0x0376E6E7u);
    // The counter's last word, fe ff ff ff, is 0xFFFFFFFE little-endian. One increment reaches
    // 0xFFFFFFFF and the next must throw rather than wrap.
    Counter counter(from_hex("000102030405060708090a0bfeffffff"));
    counter.increment();
    EXPECT_EQ(to_hex(counter.value()), "000102030405060708090a0bffffffff");
    EXPECT_THROW(counter.increment(), SPSDKError);
    // swap16 reverses two bytes and refuses any value wider than 16 bits.
    EXPECT_EQ(swap16(0x1234), 0x3412);
    EXPECT_EQ(failure_text<SPSDKError>([] { swap16(0x10000); }),
              "SPSDK: Incorrect number to be swapped");
    // Sizes must be whole 16-byte blocks, and 17 is not.
    EXPECT_EQ(failure_text<SPSDKError>([] { SecBootBlckSize::to_num_blocks(17); }),
              "SPSDK: Invalid size 17, expected number aligned to BLOCK size 16");
}

}  // namespace
