// Firmware containers: what the maker builds parses, and each broken container fails with its
// message; image checks and file name recognition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ctaphid/log_capture.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/util/sha256.hpp"
#include "service_fixture.hpp"
#include "sim/maker/files.hpp"
#include "sim/maker/zip_writer.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::cantrel;
using quillbox::sim::maker::ZipMember;
using releases_test::ReleaseServiceTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests how firmware containers are parsed from a file path and from raw bytes. A container that
// the simulated maker builds must parse. A container built with one check broken, or assembled by
// hand from a sha256sums member and other members, must fail with the listed message.
// parse_failure turns any quillbox::Error into its text and turns success into "parsed", so each
// table row compares one string, mostly as a prefix. Further tests cover the required manifest
// keys, the member size limit taken from the service settings, the order of the image metadata
// checks, and how image file names are recognised by variant.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Catches only quillbox::Error, so any other exception escapes and fails the test rather than
// being compared. The model defaults to QB3 because every hand-built manifest here names that
// device.
std::string parse_failure(ByteView data, Model model = Model::QB3) {
    try {
        FirmwareContainer::parse(data, model);
    } catch (const quillbox::Error& e) {
        return e.what();
    }
    return "parsed";
}

// A container from its members, "sha256sums" written from `sums` as given.
Bytes container(const std::string& sums, std::vector<ZipMember> members) {
    // The sums member goes in front and the caller's members keep their order after it. Its text
    // is written verbatim, so cases can supply malformed lines on purpose.
    members.insert(members.begin(), {"sha256sums", bytes_of(sums)});
    return sim::maker::write_zip(members);
}

// Builds one well-formed sums line: the sha256_hex digest, exactly two blanks, the name, then a
// line feed. For IMAGE the name "a b.sb2" holds a space that stays part of the name.
std::string line(const ZipMember& member) {
    return sha256_hex(member.data) + "  " + member.name + "\n";
}

// The smallest manifest these tests need: a known device, a v-prefixed version and an images map
// that names "a b.sb2" for lpc55.
const ZipMember MANIFEST{
    "manifest.json",
    bytes_of(R"({"device": "Quillbox 3", "version": "v1.8.2", "images": {"lpc55": "a b.sb2"}})")};
const ZipMember IMAGE{"a b.sb2", bytes_of("image bytes")};

class ContainerTest : public ReleaseServiceTest {};

TEST_F(ContainerTest, AMakersContainerParsesFromFileAndBytes) {
    sim::maker::FirmwareReleaseOptions options;
    options.tag = "v1.8.3-rc.1";
    options.sdk = "v0.1.0";
    options.quilltool = "v0.4.50";
    // The nrf52 image is checked below to be exactly these 1000 bytes. The lpc55 image is checked
    // only by its placeholder text prefix.
    options.image_size = 1000;
    const auto path = sim::maker::release_firmware(dir, options);
    EXPECT_EQ(path.filename(), "firmware-qb3-v1.8.3-rc.1.zip");

    // The first parse reads the file at the path the maker returned.
    auto parsed = FirmwareContainer::parse(path, Model::QB3);
    EXPECT_EQ(parsed.model, Model::QB3);
    EXPECT_EQ(parsed.version.to_string(), "v1.8.3-rc.1");
    EXPECT_TRUE(parsed.version.complete());
    EXPECT_EQ(parsed.sdk->to_string(), "v0.1.0");
    EXPECT_EQ(parsed.quilltool->to_string(), "v0.4.50");
    ASSERT_EQ(parsed.images.size(), 2u);
    EXPECT_EQ(parsed.image_names.at(Variant::LPC55), "firmware-qb3xn-lpc55-v1.8.3-rc.1.sb2");
    EXPECT_EQ(parsed.image_names.at(Variant::NRF52), "firmware-qb3xn-nrf52-v1.8.3-rc.1.zip");
    EXPECT_THAT(to_string(parsed.images.at(Variant::LPC55)),
                StartsWith("placeholder lpc55 image of Quillbox 3 v1.8.3-rc.1"));
    EXPECT_EQ(parsed.images.at(Variant::NRF52).size(), 1000u);

    const Bytes data = sim::maker::read_file(path);
    // The same file read into memory gives equal images, so the path and bytes overloads agree.
    EXPECT_EQ(FirmwareContainer::parse(data, Model::QB3).images, parsed.images);
    // The requested model is compared with the manifest's device, and the message names the
    // expected model before the one found.
    EXPECT_EQ(parse_failure(data, Model::QBPK),
              "Expected firmware container for Quillbox Passkey, got Quillbox 3");
    // parse_any takes the model from the manifest instead of checking it against a caller's
    // choice.
    EXPECT_EQ(FirmwareContainer::parse_any(data).model, Model::QB3);
}

TEST_F(ContainerTest, EachBrokenContainerFailsItsCheck) {
    struct Case {
        const char* check;
        const char* message;
    };
    // Each check name tells the maker what to spoil while building. The messages are prefixes
    // because truncated-zip adds the ZIP reader's own reason after the colon.
    const Case cases[] = {
        {"missing-checksum", "Missing checksum for file manifest.json in firmware container"},
        {"wrong-checksum", "Invalid checksum for file manifest.json in firmware container"},
        {"uppercase-checksum", "Invalid checksum for file manifest.json in firmware container"},
        {"empty-line",
         "Invalid sha256sums in firmware container: line 2 has no two-blank separator"},
        {"wrong-model", "Expected firmware container for Quillbox 3, got Quillbox Passkey"},
        {"version-without-v", "Missing v prefix for firmware version: 1.8.3"},
        {"unknown-variant", "Unknown variant riscv"},
        {"truncated-zip", "The firmware container is not a valid ZIP archive: "},
        {"missing-image", "The firmware container has no file firmware-qb3xn-nrf52-v1.8.3.zip"},
        {"unlisted-image",
         "Missing checksum for file firmware-qb3xn-nrf52-v1.8.3.zip in firmware container"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        sim::maker::FirmwareReleaseOptions options;
        options.tag = "v1.8.3";
        options.image_size = 100;
        // The same options with only break_check changed. A container built with a name missing
        // from this table is refused by the maker itself, as maker_test shows.
        options.break_check = c.check;
        EXPECT_THAT(parse_failure(sim::maker::build_firmware_container(dir, options)),
                    StartsWith(c.message));
    }
    // The version of the manifest differing from the release's tag is the update's check; the
    // container itself is fine.
    sim::maker::FirmwareReleaseOptions mismatch;
    // With this break the maker writes v1.8.4 into the manifest of tag v1.8.3. parse accepts it
    // and reports the manifest's version.
    mismatch.tag = "v1.8.3";
    mismatch.break_check = "version-mismatch";
    EXPECT_EQ(
        FirmwareContainer::parse(sim::maker::build_firmware_container(dir, mismatch), Model::QB3)
            .version.to_string(),
        "v1.8.4");
}

TEST(ContainerChecksums, LinesAreReadAsTheFormatSays) {
    struct Case {
        std::string sums;
        const char* outcome;
    };
    const std::string manifest = line(MANIFEST);
    const std::string image = line(IMAGE);
    // Sixty-four zeros give a well-formed line whose digest does not match IMAGE.
    const std::string bad_image = std::string(64, '0') + "  a b.sb2\n";
    // Lines are read in order, and a later line for a name overrides an earlier one: bad_image
    // before image parses, after it fails. An empty line anywhere, or a single blank as separator,
    // rejects the whole file. A missing final line feed and a CRLF ending are accepted.
    const Case cases[] = {
        {manifest + image, "parsed"},
        {manifest + image.substr(0, image.size() - 1), "parsed"},  // no final line feed
        {manifest.substr(0, 64) + "  manifest.json\r\n" + image,
         "parsed"},                                // carriage return tolerated
        {manifest + bad_image + image, "parsed"},  // the later line counts
        {manifest + image + bad_image, "Invalid checksum for file a b.sb2 in firmware container"},
        {manifest + image + "\n", "Invalid sha256sums"},  // one empty line
        {manifest + "\n" + image, "Invalid sha256sums"},
        {manifest, "Missing checksum for file a b.sb2 in firmware container"},
        {"", "Missing checksum for file manifest.json in firmware container"},
        {manifest + sha256_hex(IMAGE.data) + " a b.sb2\n", "Invalid sha256sums"},  // one blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sums);
        // Both members are always present, so only the sums text differs between cases.
        EXPECT_THAT(parse_failure(container(c.sums, {MANIFEST, IMAGE})), StartsWith(c.outcome));
    }
    // Members that no line names are ignored; sha256sums itself must be there.
    EXPECT_EQ(parse_failure(container(line(MANIFEST) + line(IMAGE),
                                      {MANIFEST, IMAGE, {"README", bytes_of("hi")}})),
              "parsed");
    // A valid zip with no sums member fails with its own message, not as a missing checksum.
    EXPECT_EQ(parse_failure(sim::maker::write_zip({MANIFEST, IMAGE})),
              "The firmware container has no file sha256sums");
    // Bytes that are not a ZIP fail before any member is read.
    EXPECT_THAT(parse_failure(bytes_of("not a zip")),
                StartsWith("The firmware container is not a valid ZIP archive"));
}

TEST(ContainerManifest, RequiredKeysAndTheirKinds) {
    struct Case {
        const char* manifest;
        const char* outcome;
    };
    // The failures show the order of checks: device presence, known model, version presence and
    // form, then images presence. So "v1.0" without images fails on the version. The optional sdk
    // obeys the same v-prefix rule. A wrong JSON type for device or images still gives an Invalid
    // manifest.json message.
    const Case cases[] = {
        {R"({"device": "Quillbox 3", "version": "v1.0.0", "images": {}})", "parsed"},
        {R"({"version": "v1.0.0", "images": {}})",
         "Invalid manifest.json in firmware container: no \"device\""},
        {R"({"device": "Quillbox 4", "version": "v1.0.0", "images": {}})",
         "Unknown model Quillbox 4"},
        {R"({"device": "Quillbox 3", "images": {}})",
         "Invalid manifest.json in firmware container: no \"version\""},
        {R"({"device": "Quillbox 3", "version": "v1.0"})", "Invalid firmware version: 1.0"},
        {R"({"device": "Quillbox 3", "version": "v1.0.0"})",
         "Invalid manifest.json in firmware container: no \"images\""},
        {R"({"device": "Quillbox 3", "version": "v1.0.0", "sdk": "0.1.0", "images": {}})",
         "Missing v prefix for firmware version: 0.1.0"},
        {R"({"device": "Quillbox 3", "version": "v1.0.0", "images": []})", "Invalid manifest.json"},
        {R"({"device": 3, "version": "v1.0.0", "images": {}})", "Invalid manifest.json"},
        {R"(["device"])", "Invalid manifest.json in firmware container: not a JSON object"},
        {R"({"device": )", "Invalid manifest.json in firmware container: not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        ZipMember manifest{"manifest.json", bytes_of(c.manifest)};
        // The manifest is the only member besides sums and carries its own correct line, so only
        // its content can fail.
        EXPECT_THAT(parse_failure(container(line(manifest), {manifest})), StartsWith(c.outcome));
    }
    ZipMember bare{"manifest.json",
                   bytes_of(R"({"device": "Quillbox 3", "version": "v1.0.0", "images": {}})")};
    // sdk and quilltool are optional and stay empty when absent. An empty images map parses to no
    // images.
    auto parsed = FirmwareContainer::parse(container(line(bare), {bare}), Model::QB3);
    EXPECT_FALSE(parsed.sdk);
    EXPECT_FALSE(parsed.quilltool);
    EXPECT_TRUE(parsed.images.empty());
}

TEST_F(ContainerTest, MembersAreReadOnlyUpToTheLimit) {
    auto settings = service_settings();
    // 64 * 1024 = 65536, the number the expected message names.
    settings.max_container_member_size = 64 * 1024;
    use_settings(settings);
    // Ten MiB of zeros deflate to a few kB: the size the archive states is not trusted either.
    ZipMember bomb{"a b.sb2", Bytes(10 * 1024 * 1024, 0)};
    // Both sums lines are correct, so the refusal can only come from the member's size.
    EXPECT_EQ(parse_failure(container(line(MANIFEST) + line(bomb), {MANIFEST, bomb})),
              "The file a b.sb2 in the firmware container is larger than 65536 bytes");
}

TEST(ImageChecks, VersionCoreThenSignature) {
    // from_v_str requires the leading v, as the maker and filename tests show.
    const auto v = [](const char* text) { return Version::from_v_str(text); };
    const FirmwareMetadata official{Version(1, 8, 2), "Quillbox", true};
    EXPECT_NO_THROW(check_firmware_metadata(official, v("v1.8.2-rc.1")));  // cores are equal
    EXPECT_NO_THROW(check_firmware_metadata(official, std::nullopt));
    struct Case {
        FirmwareMetadata metadata;
        std::optional<Version> version;
        const char* message;
    };
    // A signer of nullopt means the image is unsigned. Another signer name is reported in
    // parentheses. In the last case the image is both unsigned and of the wrong version, yet the
    // version message wins, so the version is checked first.
    const Case cases[] = {
        {official, v("v1.8.3"),
         "The firmware image for the release v1.8.3 has an unexpected product version (v1.8.2)."},
        {{Version(1, 8, 2), std::nullopt, false}, v("v1.8.2"), "Firmware image is not signed"},
        {{Version(1, 8, 2), "Quillbox Test", false},
         v("v1.8.2"),
         "Firmware image is not signed by Quillbox (signed by: Quillbox Test)"},
        // The version comes first.
        {{Version(1, 9, 0), std::nullopt, false},
         v("v1.8.2"),
         "The firmware image for the release v1.8.2 has an unexpected product version (v1.9.0)."},
    };
    for (const auto& c : cases) {
        try {
            check_firmware_metadata(c.metadata, c.version);
            // Reaching this line means nothing was thrown, and the expected message labels the
            // failure.
            ADD_FAILURE() << c.message;
        } catch (const quillbox::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // An image its parser cannot read fails with one message; the parser's reason goes to the log.
    for (Variant variant : {Variant::LPC55, Variant::NRF52}) {
        // The capture collects log output for this variant's iteration only.
        fake::LogCapture log;
        std::string parser_said;
        try {
            // The raw parser is called first to learn its own reason, which must later appear in
            // the log.
            parse_firmware_image(variant, bytes_of("not an image"), Model::QB3);
        } catch (const std::exception& e) {
            parser_said = e.what();
        }
        ASSERT_FALSE(parser_said.empty());
        try {
            // validate_firmware_image replaces the parser's reason with one fixed message and logs
            // that reason at ERROR under the firmware logger's name.
            validate_firmware_image(variant, bytes_of("not an image"), v("v1.8.2"), Model::QB3);
            ADD_FAILURE();
        } catch (const quillbox::Error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to parse firmware image");
        }
        EXPECT_THAT(log.text(), ::testing::ContainsRegex(
                                    "ERROR +quillbox.cantrel.bootloader.firmware Failed to parse "
                                    "firmware image"));
        EXPECT_THAT(log.text(), HasSubstr(parser_said));
    }
}

TEST(FirmwareFileNames, RecognisedByVariantPattern) {
    auto lpc55 = parse_filename("firmware-qb3xn-lpc55-v1.8.2.sb2");
    ASSERT_TRUE(lpc55);
    EXPECT_EQ(lpc55->first, Variant::LPC55);
    EXPECT_EQ(lpc55->second.to_string(), "v1.8.2");
    // A directory prefix and any word in place of "firmware" are accepted, and an rc version
    // parses.
    auto nrf52 = parse_filename("/tmp/alpha-qbpk-nrf52-v1.0.0-rc.1.zip");
    ASSERT_TRUE(nrf52);
    EXPECT_EQ(nrf52->first, Variant::NRF52);
    EXPECT_EQ(nrf52->second.to_string(), "v1.0.0-rc.1");
    EXPECT_TRUE(nrf52->second.complete());
    // No pattern accepts qbpk together with lpc55.
    EXPECT_FALSE(parse_filename("firmware-qbpk-lpc55-v1.0.0.sb2"));
    // Text after the extension defeats the match, so the pattern is anchored at the end.
    EXPECT_FALSE(parse_filename("firmware-qb3xn-lpc55-v1.8.2.sb2.bak"));
    // The container's own name has no variant and is not an image name.
    EXPECT_FALSE(parse_filename("firmware-qb3-v1.8.2.zip"));
    // The name is recognised but its version lacks the v prefix, so this throws ValueError instead
    // of returning empty.
    EXPECT_THROW(parse_filename("firmware-qb3xn-lpc55-1.8.2.sb2"), quillbox::ValueError);
    // The nrf52 pattern captures the version in group 3.
    EXPECT_EQ(get_firmware_filename_pattern(Variant::NRF52).version_group, 3u);
}

}  // namespace
