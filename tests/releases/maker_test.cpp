// The test maker's folder and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/settings.hpp"
#include "service_fixture.hpp"
#include "sim/maker/files.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/release.hpp"

namespace {

using namespace quillbox;
using ::testing::HasSubstr;

// Tests the simulated release maker's folder and the inputs it refuses. init writes the CA keys
// and settings readable by the owner only, and a second init keeps the existing identity and the
// chosen service port. release_firmware refuses a folder with no identity, an unknown break name,
// a tag without the v prefix, and a variant the model lacks. Images from the maker's official
// writers pass the library's validation under the settings init wrote, while test-signed, unsigned
// and deliberately corrupted ones fail. provision_keys fills key descriptions from those settings
// and the model data. mode_of keeps only the permission bits of stat's mode.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(Maker, InitLaysOutTheIdentityAndKeepsItTheSecondTime) {
    const auto dir = releases_test::make_temporary_directory() / "maker";
    sim::maker::init(dir);
    // Both private keys must have mode 0600: read and write for the owner, nothing for anyone
    // else.
    for (const char* key : {"ca/ca-key.pem", "ca/server-key.pem"})
        EXPECT_EQ(mode_of(dir / key), 0600u) << key;
    const Bytes ca = sim::maker::read_file(dir / "ca" / "ca.pem");
    const Bytes key = sim::maker::read_file(dir / "ca" / "server-key.pem");
    // The port is changed between the two inits, which shows the second init does not overwrite
    // it.
    sim::maker::set_service_port(dir, 4242);

    // Running init again on an existing folder leaves the CA certificate and server key byte for
    // byte the same.
    sim::maker::init(dir);
    EXPECT_EQ(sim::maker::read_file(dir / "ca" / "ca.pem"), ca);
    EXPECT_EQ(sim::maker::read_file(dir / "ca" / "server-key.pem"), key);
    const auto settings = Settings::from_file((dir / "settings.json").string());
    EXPECT_EQ(settings.api_base_url, "https://127.0.0.1:4242");  // the service's address is kept
    EXPECT_EQ(settings.app_release_page_url,
              "https://127.0.0.1:4242/Quillbox/quillbox-app2/releases");
    // The settings point the client at the maker's CA file by absolute path.
    EXPECT_EQ(settings.ca_bundle, (dir / "ca" / "ca.pem").string());
    // dir sits inside a fresh temporary directory, so removing its parent cleans up everything.
    std::filesystem::remove_all(dir.parent_path());
}

TEST(Maker, ReleasesNeedAnIdentityAWriterAndKnownChecks) {
    const auto dir = releases_test::make_temporary_directory();
    sim::maker::FirmwareReleaseOptions options;
    options.tag = "v1.8.3";
    // Before init there is no maker in dir, and the message names that.
    EXPECT_THAT([&] { sim::maker::release_firmware(dir, options); },
                ::testing::ThrowsMessage<ValueError>(HasSubstr("No test maker in")));
    sim::maker::init(dir);
    // The scoped writer supplies the placeholder nrf52 image while it lives, and the options use
    // only that variant.
    sim::maker::ScopedImageWriter nrf52(Variant::NRF52,
                                        releases_test::placeholder_writer(Variant::NRF52));
    options.variants = {Variant::NRF52};
    options.break_check = "no-such-check";
    EXPECT_THAT(
        [&] { sim::maker::release_firmware(dir, options); },
        ::testing::ThrowsMessage<ValueError>(HasSubstr("Unknown check to break: no-such-check")));
    // Clearing the break lets the next call reach the tag check.
    options.break_check.reset();
    options.tag = "1.8.3";
    EXPECT_THAT(
        [&] { sim::maker::release_firmware(dir, options); },
        ::testing::ThrowsMessage<ValueError>("Missing v prefix for firmware version: 1.8.3"));
    options.tag = "v1.0.0";
    // QBPK with an lpc55 variant is refused by name.
    options.model = Model::QBPK;
    options.variants = {Variant::LPC55};
    EXPECT_THAT([&] { sim::maker::release_firmware(dir, options); },
                ::testing::ThrowsMessage<ValueError>("A Quillbox Passkey has no lpc55 variant"));
    // An empty variant list is accepted for QBPK, and the file is named after the model and tag.
    options.variants.clear();
    EXPECT_EQ(sim::maker::release_firmware(dir, options).filename(), "firmware-qbpk-v1.0.0.zip");
    std::filesystem::remove_all(dir);
}

// The maker's own writers: its images pass the library's checks with the settings that init
// writes, its test signer and its image breaks do not, and the daemon's keys trust it.
TEST(Maker, ImagesOfItsWritersPassTheLibrarysChecksUnderItsSettings) {
    const auto dir = releases_test::make_temporary_directory();
    sim::maker::init(dir);
    EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);  // it holds the SB2.1 key-encryption key
    // While trust lives, the settings from init are the active ones, so validation uses the keys
    // the maker wrote.
    ScopedSettings trust(Settings::from_file((dir / "settings.json").string()));

    sim::maker::FirmwareReleaseOptions options;
    options.tag = "v1.8.3";
    options.image_size = 16 * 1024;
    auto container = cantrel::FirmwareContainer::parse(
        sim::maker::build_firmware_container(dir, options), Model::QB3);
    // Both variants of the default build come out signed under the official signer name.
    for (auto variant : {Variant::LPC55, Variant::NRF52}) {
        auto metadata = cantrel::validate_firmware_image(variant, container.images.at(variant),
                                                         container.version, Model::QB3);
        EXPECT_EQ(metadata.signed_by, "Quillbox") << to_string(variant);
    }

    struct Case {
        Variant variant;
        sim::maker::Signer signer;
        std::optional<std::string> break_check;
    };
    // Each case spoils one thing: a test signer, no signer, or an official signature with a broken
    // HMAC or hash. Validating the result must throw ValueError.
    for (const auto& bad : std::vector<Case>{
             {Variant::LPC55, sim::maker::Signer::Test, std::nullopt},
             {Variant::LPC55, sim::maker::Signer::None, std::nullopt},
             {Variant::LPC55, sim::maker::Signer::Official, "bad-hmac"},
             {Variant::NRF52, sim::maker::Signer::Test, std::nullopt},
             {Variant::NRF52, sim::maker::Signer::None, std::nullopt},
             {Variant::NRF52, sim::maker::Signer::Official, "wrong-hash"},
         }) {
        // options is reused across cases, and each case sets all three fields so none carries over
        // from the previous case.
        options.variants = {bad.variant};
        options.signer = bad.signer;
        options.break_check = bad.break_check;
        auto broken = cantrel::FirmwareContainer::parse(
            sim::maker::build_firmware_container(dir, options), Model::QB3);
        EXPECT_THROW(cantrel::validate_firmware_image(bad.variant, broken.images.at(bad.variant),
                                                      broken.version, Model::QB3),
                     ValueError)
            << to_string(bad.variant) << " " << sim::maker::to_string(bad.signer) << " "
            << bad.break_check.value_or("");
    }

    // Three descriptions: lpc55 and nrf52 for the default model, plus a QBPK nrf52 that already
    // holds an empty public_keys array.
    std::vector<sim::KeyDescription> keys(3);
    keys[0].variant = cantrel::AdminAppVariant::LPC55;
    keys[1].variant = cantrel::AdminAppVariant::NRF52;
    keys[2].model = Model::QBPK;
    keys[2].variant = cantrel::AdminAppVariant::NRF52;
    keys[2].nrf52_dfu = {{"public_keys", nlohmann::json::array()}};  // its own: kept
    sim::maker::provision_keys(dir, keys);
    // The lpc55 ROM rkth comes from the settings made active above.
    EXPECT_EQ(keys[0].lpc55_rom.at("rkth"), to_hex(*settings().sb2_rkth));
    // An lpc55 description gets no nrf52 keys, and an nrf52 description gets no lpc55 kek.
    EXPECT_FALSE(keys[0].nrf52_dfu.contains("public_keys"));
    EXPECT_EQ(keys[1].nrf52_dfu.at("public_keys").at(0),
              to_hex(get_model_data(Model::QB3).nrf52_signature_keys.at(0).public_key));
    EXPECT_FALSE(keys[1].lpc55_rom.contains("kek"));
    // The empty list given beforehand is kept as it was, not filled.
    EXPECT_TRUE(keys[2].nrf52_dfu.at("public_keys").empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
