// The library's SB2.1 reader against images of the simulator's writer (two independent readings
// of the format), and the LPC55 image check built on it.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/images.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/util/openssl.hpp"

using namespace quillbox;
using namespace quillbox::lpc55;
using namespace lpc55_test;
using sim::maker::Sb2Fault;

namespace {

// The test identity's KEK as a view. It is passed to every parse that is meant to get past key
// unwrapping.
ByteView kek() {
    return identity().kek().view();
}

TEST(Sb2Reader, ReadsAWriterImage) {
    sim::maker::Sb2ImageOptions options;
    options.version = Version(1, 10, 2);
    options.payload = Bytes(1000, 0xA5);
    options.build_number = 77;
    options.load_address = 0x10000;
    auto data = image(options);
    // The writer's image is read back field by field. rkh_index() of 1 means the signing root's
    // hash is in the table's second slot, and the 256-byte signature comes from the certificate
    // block.
    auto read = BootImageV21::parse(data, kek());
    EXPECT_EQ(read.header.product_version.to_string(), "1.10.2");
    EXPECT_EQ(read.header.build_number, 77u);
    EXPECT_EQ(read.header.format_version(), "2.1");
    EXPECT_EQ(read.file_flags, 0x8008);
    ASSERT_EQ(read.cert_block.certificates().size(), 2u);
    EXPECT_EQ(read.cert_block.rkth(), identity().rkth());
    EXPECT_EQ(read.cert_block.rkh_index(), std::optional<std::size_t>(1));
    EXPECT_EQ(read.cert_block.signature_size(), 256u);
    ASSERT_EQ(read.boot_sections.size(), 1u);
    const auto& commands = read.boot_sections[0].commands;
    ASSERT_EQ(commands.size(), 2u);
    // The single boot section holds two commands, ERASE then LOAD, and the LOAD carries the
    // payload unchanged.
    EXPECT_EQ(commands[0].label(), "ERASE");
    EXPECT_EQ(commands[1].label(), "LOAD");
    EXPECT_EQ(commands[1].header.address, 0x10000u);
    EXPECT_EQ(commands[1].data, Bytes(1000, 0xA5));
}

TEST(Sb2Reader, CounterCarriesOnlyWithinItsLastWord) {
    // The counter starts at 0xFFFFF000 and passes 0xFFFFF0FF: each block moves the low bytes of its
    // little-endian last word and never another byte of the nonce.
    sim::maker::Sb2ImageOptions options;
    options.version = Version(1, 0, 0);
    options.payload_size = 3000;
    options.nonce = from_hex("00112233445566778899aabb00f0ffff");
    EXPECT_NO_THROW(BootImageV21::parse(image(options), kek()));
    // A counter that would pass 0xFFFFFFFF fails the read.
    options.nonce = from_hex("00112233445566778899aabbfeffffff");
    EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(image(options), kek()); }),
              "SPSDK: Counter overflow");
}

TEST(Sb2Reader, ReadsImagesOfAnySize) {
    // The sizes are empty, one byte, 17 (not a multiple of 16) and 512 KiB. In every case
    // commands[1] is the LOAD holding exactly the payload.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{512 * 1024}}) {
        auto read = BootImageV21::parse(image(Version(2, 0, 1), size), kek());
        EXPECT_EQ(read.boot_sections[0].commands[1].data.size(), size);
    }
}

TEST(Sb2Reader, DigestCoversEverySectionButOnlyTheFirstIsDecrypted) {
    sim::maker::Sb2ImageOptions options;
    options.version = Version(1, 0, 0);
    options.payload_size = 1024;
    // A second section is added after the bootable one.
    options.extra_sections = 1;
    auto data = image(options);
    EXPECT_NO_THROW(BootImageV21::parse(data, kek()));
    // The byte 20 from the end lies in the second section. It is never decrypted but is covered by
    // the digest, so the SHA check catches the flip.
    data[data.size() - 20] ^= 0x01;  // inside the second section
    auto text = failure_text<SPSDKError>([&] { BootImageV21::parse(data, kek()); });
    EXPECT_EQ(text.rfind("SPSDK: Error: invalid Bootable section SHA.Expected ", 0), 0u) << text;

    // Without the digest, the same flip in a fresh image goes unnoticed. The image reads, and bit
    // 0x8000 of file_flags is clear.
    options.sha_present = false;
    data = image(options);
    data[data.size() - 20] ^= 0x01;
    auto read = BootImageV21::parse(data, kek());
    EXPECT_FALSE(read.file_flags & 0x8000);
}

TEST(Sb2Reader, RefusesTheBadVariants) {
    struct Case {
        Sb2Fault fault;
        const char* message;
    };
    const Case cases[] = {
        {Sb2Fault::WrongKek, "SPSDK: AES key unwrap failed: integrity check failed"},
        {Sb2Fault::FlippedSectionByte, "SPSDK: HMAC failed"},
        {Sb2Fault::BadHmac, "SPSDK: HMAC failed"},
        {Sb2Fault::NonBcdVersion, "SPSDK: Invalid number, contains digit > 9"},
        {Sb2Fault::Truncated, "SPSDK: HMAC failed"},
        {Sb2Fault::Unsigned, "SPSDK: Verification failed"},
    };
    for (const auto& c : cases) {
        // Names the fault in any failure, because every case shares one loop.
        SCOPED_TRACE(std::string(to_string(c.fault)));
        // Each fault is applied to an 8 KiB image and must fail with its exact message.
        auto data = image(Version(1, 8, 3), 8192, c.fault);
        EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(data, kek()); }), c.message);
    }
}

TEST(Sb2Reader, AnyOtherKekFailsBeforeTheHeaderIsLookedAt) {
    auto data = image(Version(1, 0, 0));
    data[20] = 'X';  // "STMP" damaged
    // With a random 32-byte KEK the unwrap fails first, so the damaged tag is never reached.
    auto other = sim::ossl::random_bytes(32);
    EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(data, other); }),
              "SPSDK: AES key unwrap failed: integrity check failed");
    // With the right KEK, the header's tag check is what fails.
    EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(data, kek()); }),
              "SPSDK: SIGNATURE #1 doesn't match");
    // An empty KEK is refused before any unwrapping.
    EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(data, Bytes{}); }),
              "SPSDK: kek cannot be empty");
}

TEST(Sb2Reader, ChecksTheHeaderAndTheSignature) {
    auto good = image(Version(1, 0, 0));
    auto offset = good;
    // Byte 40 set to 224 is refused as an offset.
    offset[40] = 224;
    EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(offset, kek()); }),
              "SPSDK: Invalid offset");
    auto tampered = good;
    tampered[88] ^= 0x01;  // build number: covered by the signature only
    EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(tampered, kek()); }),
              "SPSDK: Verification failed");
    auto block = good;
    // Byte 208 is where the certificate block starts, so this damages its 'cert' tag, and
    // CertBlockV1's own check reports it.
    block[208] = 'x';
    EXPECT_EQ(failure_text<SPSDKError>([&] { BootImageV21::parse(block, kek()); }),
              "SPSDK: Incorrect signature");
}

TEST(Lpc55ImageCheck, TellsVersionAndSigner) {
    ScopedSettings scoped(trusting_settings());
    // With the trusting settings, the image reads as the maker's. Its version prints as "v1.10.2",
    // and complete() is false.
    auto metadata = cantrel::parse_firmware_image_lpc55(image(Version(1, 10, 2)));
    EXPECT_EQ(metadata.version.to_string(), "v1.10.2");
    EXPECT_FALSE(metadata.version.complete());
    EXPECT_EQ(metadata.signed_by, std::optional<std::string>("Quillbox"));
    EXPECT_TRUE(metadata.signed_by_quillbox);
}

TEST(Lpc55ImageCheck, OnlyTheMakersVerifiedSignatureCounts) {
    ScopedSettings scoped(trusting_settings());
    // The root is outside the table while the table's hash still matches the identity's. The
    // signer is reported as unknown, quoting that hash.
    auto outside = cantrel::parse_firmware_image_lpc55(
        image(Version(1, 0, 0), 1024, Sb2Fault::RootOutsideTable));
    EXPECT_EQ(outside.signed_by, "unknown issuer (RKTH: " + to_hex(identity().rkth()) + ")");
    EXPECT_FALSE(outside.signed_by_quillbox);

    auto foreign_image = image(Version(1, 0, 0), 1024, Sb2Fault::ForeignTable);
    // A foreign table has its own hash, which differs from the identity's. That hash is what gets
    // quoted.
    auto foreign = cantrel::parse_firmware_image_lpc55(foreign_image);
    auto foreign_rkth = BootImageV21::parse(foreign_image, kek()).cert_block.rkth();
    EXPECT_NE(foreign_rkth, identity().rkth());
    EXPECT_EQ(foreign.signed_by, "unknown issuer (RKTH: " + to_hex(foreign_rkth) + ")");
    EXPECT_FALSE(foreign.signed_by_quillbox);

    // The signature decides, not the header's flag: signed without the flag is the maker's,
    // unsigned with the flag does not read at all.
    sim::maker::Sb2ImageOptions options;
    options.version = Version(1, 0, 0);
    options.payload_size = 1024;
    // The header's flag is cleared while the signature is kept.
    options.signed_flag = false;
    auto unflagged = cantrel::parse_firmware_image_lpc55(image(options));
    EXPECT_EQ(unflagged.signed_by, std::optional<std::string>("Quillbox"));
    EXPECT_TRUE(unflagged.signed_by_quillbox);
    options.signed_flag = true;
    options.fault = Sb2Fault::Unsigned;
    EXPECT_EQ(
        failure_text<SPSDKError>([&] { cantrel::parse_firmware_image_lpc55(image(options)); }),
        "SPSDK: Verification failed");
}

// Certificate entries may hold zero bytes after their DER inside their length, and the table's
// length field is not what sizes the block: both read as the plain image does.
TEST(Sb2Reader, CertificateTablesAreReadEntryByEntry) {
    sim::maker::Sb2ImageOptions options;
    options.version = Version(1, 0, 0);
    options.payload_size = 1024;
    // The unpadded image serves as the baseline for block size and table hash.
    const auto plain = BootImageV21::parse(image(options), kek());

    options.padded_certificates = true;
    auto padded_image = image(options);
    // The root entry's length word sits 32 bytes into the block, which starts at 208. The signer
    // entry follows the root's length word and its bytes rounded up to 4: a 601-byte root puts it
    // at 208 + 32 + 4 + 604 = 848.
    const std::size_t root_length = padded_image[208 + 32] | padded_image[208 + 33] << 8;
    const std::size_t signer_at = 208 + 32 + 4 + (root_length + 3) / 4 * 4;
    const std::size_t signer_length = padded_image[signer_at] | padded_image[signer_at + 1] << 8;
    ASSERT_EQ(signer_length % 4, 0u);
    // The entry's last byte, inside its declared length, is a zero.
    ASSERT_EQ(padded_image[signer_at + 4 + signer_length - 1], 0);  // zero bytes inside L
    auto padded = BootImageV21::parse(padded_image, kek());
    // The signer certificate's raw size is the entry's whole length, padding included.
    EXPECT_EQ(padded.cert_block.certificates().at(1).raw_size(), signer_length);
    EXPECT_EQ(padded.cert_block.rkth(), identity().rkth());

    options.padded_certificates = false;
    // The table's length field claims 64 more bytes than it holds, yet the block size and table
    // hash match the plain image.
    options.table_length_excess = 64;
    auto overlong = BootImageV21::parse(image(options), kek());
    EXPECT_EQ(overlong.cert_block.raw_size(), plain.cert_block.raw_size());
    EXPECT_EQ(overlong.cert_block.rkth(), identity().rkth());
}

TEST(Lpc55ImageCheck, UnsetTrustAnchorsFailClosed) {
    Settings no_kek = trusting_settings();
    // Without sb2_kek, parse_firmware_image_lpc55 throws a ValueError naming the setting.
    no_kek.sb2_kek.reset();
    ScopedSettings scoped(no_kek);
    auto text = failure_text<ValueError>(
        [&] { cantrel::parse_firmware_image_lpc55(image(Version(1, 0, 0))); });
    EXPECT_NE(text.find("sb2_kek"), std::string::npos) << text;
    // Fresh trusting settings put the KEK back, so only the missing sb2_rkth is reported.
    Settings no_rkth = trusting_settings();
    no_rkth.sb2_rkth.reset();
    ScopedSettings scoped_rkth(no_rkth);
    text = failure_text<ValueError>(
        [&] { cantrel::parse_firmware_image_lpc55(image(Version(1, 0, 0))); });
    EXPECT_NE(text.find("sb2_rkth"), std::string::npos) << text;
}

}  // namespace

namespace {

// Every cut and many flipped bytes: the reader fails with its own errors (or reads an image whose
// damage lies in a field nobody checks), and never reads outside the image.
TEST(Sb2Reader, DamagedImagesFailCleanly) {
    auto data = image(Version(1, 0, 0), 1500);
    // Cuts the image every 11 bytes from empty upward. Each prefix must throw the library's Error.
    for (std::size_t cut = 0; cut < data.size(); cut += 11) {
        Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(BootImageV21::parse(part, kek()), Error) << cut;
    }
    int read = 0;
    // XORs every fifth byte with 0x5A. Parses that still succeed are counted, while library errors
    // count as refusals.
    for (std::size_t at = 0; at < data.size(); at += 5) {
        auto damaged = data;
        damaged[at] ^= 0x5A;
        try {
            BootImageV21::parse(damaged, kek());
            ++read;
        } catch (const Error&) {
        }
    }
    EXPECT_LT(read, 10);  // only the few bytes no check covers
}

}  // namespace
