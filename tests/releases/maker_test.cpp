// The test maker's folder and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "quillbox/settings.hpp"
#include "service_fixture.hpp"
#include "sim/maker/files.hpp"

namespace {

using namespace quillbox;
using ::testing::HasSubstr;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(Maker, InitLaysOutTheIdentityAndKeepsItTheSecondTime) {
    const auto dir = releases_test::make_temporary_directory() / "maker";
    sim::maker::init(dir);
    for (const char* key : {"ca/ca-key.pem", "ca/server-key.pem"})
        EXPECT_EQ(mode_of(dir / key), 0600u) << key;
    const Bytes ca = sim::maker::read_file(dir / "ca" / "ca.pem");
    const Bytes key = sim::maker::read_file(dir / "ca" / "server-key.pem");
    sim::maker::set_service_port(dir, 4242);

    sim::maker::init(dir);
    EXPECT_EQ(sim::maker::read_file(dir / "ca" / "ca.pem"), ca);
    EXPECT_EQ(sim::maker::read_file(dir / "ca" / "server-key.pem"), key);
    const auto settings = Settings::from_file((dir / "settings.json").string());
    EXPECT_EQ(settings.api_base_url, "https://127.0.0.1:4242");  // the service's address is kept
    EXPECT_EQ(settings.app_release_page_url,
              "https://127.0.0.1:4242/Quillbox/quillbox-app2/releases");
    EXPECT_EQ(settings.ca_bundle, (dir / "ca" / "ca.pem").string());
    std::filesystem::remove_all(dir.parent_path());
}

TEST(Maker, ReleasesNeedAnIdentityAWriterAndKnownChecks) {
    const auto dir = releases_test::make_temporary_directory();
    sim::maker::FirmwareReleaseOptions options;
    options.tag = "v1.8.3";
    EXPECT_THAT([&] { sim::maker::release_firmware(dir, options); },
                ::testing::ThrowsMessage<ValueError>(HasSubstr("No test maker in")));
    sim::maker::init(dir);
    sim::maker::ScopedImageWriter nrf52(Variant::NRF52,
                                        releases_test::placeholder_writer(Variant::NRF52));
    EXPECT_THAT([&] { sim::maker::release_firmware(dir, options); },
                ::testing::ThrowsMessage<Error>("no image writer for lpc55 yet"));
    options.variants = {Variant::NRF52};
    options.break_check = "no-such-check";
    EXPECT_THAT(
        [&] { sim::maker::release_firmware(dir, options); },
        ::testing::ThrowsMessage<ValueError>(HasSubstr("Unknown check to break: no-such-check")));
    options.break_check.reset();
    options.tag = "1.8.3";
    EXPECT_THAT(
        [&] { sim::maker::release_firmware(dir, options); },
        ::testing::ThrowsMessage<ValueError>("Missing v prefix for firmware version: 1.8.3"));
    options.tag = "v1.0.0";
    options.model = Model::QBPK;
    options.variants = {Variant::LPC55};
    EXPECT_THAT([&] { sim::maker::release_firmware(dir, options); },
                ::testing::ThrowsMessage<ValueError>("A Quillbox Passkey has no lpc55 variant"));
    options.variants.clear();
    EXPECT_EQ(sim::maker::release_firmware(dir, options).filename(), "firmware-qbpk-v1.0.0.zip");
    std::filesystem::remove_all(dir);
}

}  // namespace
