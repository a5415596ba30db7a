// Whole updates of virtual nRF52 keys through the library's bootloader classes: UPDATE, the
// serial bootloader on its terminal, the DFU transfer and the key's return with new firmware.
#include <gmock/gmock.h>

#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport_serial.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillbox/util/zip_reader.hpp"
#include "update_fixture.hpp"

using namespace nrf52_sim;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

namespace {

constexpr std::uint64_t M = 4096;

TEST_F(UpdateTest, AQuillbox3ComesBackWithTheNewFirmwareAndItsSecrets) {
    auto& key = add_key(Model::QB3);
    {
        auto device = qb3::QB3::open(key.device().value().path);
        qb3::SecretsApp(*device).register_credential(to_bytes("kept"));
    }
    enter_bootloader(key);
    EXPECT_FALSE(key.device()) << "off the HID bus";
    auto port = key.serial_port().value();
    EXPECT_EQ(port.vendor_id, 0x20A0);
    EXPECT_EQ(port.product_id, 0x42E8);

    auto bootloader = this->bootloader<qb3::QB3BootloaderNrf52>();
    ASSERT_TRUE(bootloader);
    EXPECT_EQ(bootloader->uuid(), key.description().uuid);
    EXPECT_EQ(bootloader->path(), port.port);
    auto reports = update(*bootloader, package(Model::QB3, Version(1, 3, 0), 2 * M + 500));
    EXPECT_THAT(reports, ElementsAre(Pair(0, 2 * M + 500), Pair(M, 2 * M + 500),
                                     Pair(2 * M, 2 * M + 500), Pair(2 * M + 500, 2 * M + 500)));

    EXPECT_EQ(version_after_restart<qb3::QB3>(key), Version(1, 3, 0));
    EXPECT_FALSE(key.serial_port());
    auto device = qb3::QB3::open(key.device().value().path);
    EXPECT_EQ(qb3::SecretsApp(*device).list(), std::vector<Bytes>{to_bytes("kept")});
}

TEST_F(UpdateTest, APasskeyComesBackWithTheNewFirmware) {
    auto& key = add_key(Model::QBPK, Version(1, 0, 0));
    enter_bootloader(key);
    EXPECT_EQ(key.serial_port()->product_id, 0x42F4);
    EXPECT_TRUE(qb3::QB3BootloaderNrf52::list().empty());
    auto bootloader = this->bootloader<qbpk::QBPKBootloader>();
    ASSERT_TRUE(bootloader);
    update(*bootloader, package(Model::QBPK, Version(1, 1, 0)));
    EXPECT_EQ(version_after_restart<qbpk::QBPK>(key), Version(1, 1, 0));
}

TEST_F(UpdateTest, ACutTransferLeavesTheKeyInItsBootloaderAndResumes) {
    auto& key = add_key(Model::QB3);
    enter_bootloader(key);
    auto data = package(Model::QB3, Version(1, 3, 0), 3 * M);
    key.nrf52_dfu()->drop_link_after(M + 1000);
    auto first = bootloader<qb3::QB3BootloaderNrf52>();
    ASSERT_TRUE(first);
    Reports reports;
    EXPECT_THROW(reports = update(*first, data), NordicSemiException);

    // Unplugged and plugged again, it still starts in its bootloader: its firmware is half new.
    key.unplug();
    key.plug();
    auto again = bootloader<qb3::QB3BootloaderNrf52>();
    ASSERT_TRUE(again);
    reports = update(*again, data);
    // The first object finished, the interrupted one completed from where it was cut.
    EXPECT_THAT(reports, ElementsAre(Pair(0, 3 * M), Pair(2 * M, 3 * M), Pair(3 * M, 3 * M)));
    EXPECT_EQ(version_after_restart<qb3::QB3>(key), Version(1, 3, 0));
}

TEST_F(UpdateTest, TheBootloaderRefusesWhatItsKeysDidNotSign) {
    auto& key = add_key(Model::QB3);
    enter_bootloader(key);
    struct Case {
        std::string name;
        Bytes data;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"test key", package(Model::QB3, Version(1, 3, 0), 1000, {}, maker::Signer::Test),
         "Response Code InvalidSignature"},
        {"unlisted key",
         package(Model::QB3, Version(1, 3, 0), 1000, maker::PackageFault::UnlistedSigner),
         "Response Code InvalidSignature"},
        {"other model's key", package(Model::QBPK, Version(1, 3, 0), 1000),
         "Response Code InvalidSignature"},
        {"unsigned", package(Model::QB3, Version(1, 3, 0), 1000, maker::PackageFault::Unsigned),
         "Extended Error 0x08: The init packet does not contain a signature, but this bootloader "
         "requires all updates to have one."},
    };
    for (const auto& c : cases) {
        auto bootloader = this->bootloader<qb3::QB3BootloaderNrf52>();
        ASSERT_TRUE(bootloader);
        EXPECT_EQ(failure_of([&] { update(*bootloader, c.data); }), c.failure) << c.name;
    }
    // Nothing was installed; a good package still goes in.
    auto bootloader = this->bootloader<qb3::QB3BootloaderNrf52>();
    update(*bootloader, package(Model::QB3, Version(1, 3, 1), 1000));
    EXPECT_EQ(version_after_restart<qb3::QB3>(key), Version(1, 3, 1));
}

TEST_F(UpdateTest, TheBootloaderChecksTheWholeImageAgainstItsHash) {
    auto& key = add_key(Model::QB3);
    enter_bootloader(key);
    // The library refuses such a package before sending it: talk to the bootloader directly.
    auto bad = cantrel::nrf52::Image::parse(
        [] {
            auto data = package(Model::QB3, Version(1, 3, 0), 5000);
            return data;
        }(),
        {});
    auto wrong = package(Model::QB3, Version(1, 3, 0), 5000, maker::PackageFault::WrongHash);
    cantrel::nrf52::DfuTransportSerial transport(key.serial_port()->port);
    transport.open();
    // The init packet of the wrong-hash package, then the real firmware.
    util::ZipReader archive(wrong);
    transport.send_init_packet(*archive.read("firmware.dat"));
    EXPECT_EQ(failure_of([&] { transport.send_firmware(bad.firmware_bin); }),
              "Extended Error 0x0C: The hash of the received firmware image does not match the "
              "hash in the init packet.");
    transport.close();
    EXPECT_EQ(key.mode(), sim::KeyMode::Nrf52Bootloader);
}

TEST_F(UpdateTest, ImpossibleValuesFromTheBootloaderFailClearly) {
    auto& key = add_key(Model::QBPK);
    enter_bootloader(key);
    auto data = package(Model::QBPK, Version(1, 3, 0), 3000);
    struct Case {
        std::function<void(sim::nrf52::DfuTarget&)> arm;
        std::string failure;
    };
    const std::vector<Case> cases{
        {[](auto& t) { t.report_mtu(3); },
         "The bootloader reported a serial MTU of 3 bytes; at least 5 are needed"},
        {[](auto& t) { t.report_object_size(0); },
         "The bootloader reported a maximum object size of 0 bytes"},
    };
    for (const auto& c : cases) {
        c.arm(*key.nrf52_dfu());
        auto bootloader = this->bootloader<qbpk::QBPKBootloader>();
        ASSERT_TRUE(bootloader);
        EXPECT_EQ(failure_of([&] { update(*bootloader, data); }), c.failure);
        key.nrf52_dfu()->clear_faults();
    }
    // A frame that never ends where the first answer belongs is dropped; the next ping is
    // answered and the update goes through.
    key.nrf52_dfu()->answer_endless_frame_once();
    auto bootloader = this->bootloader<qbpk::QBPKBootloader>();
    update(*bootloader, data);
    EXPECT_EQ(version_after_restart<qbpk::QBPK>(key), Version(1, 3, 0));
}

// The simulator's other faults of the bootloader: an object refused once, and a bootloader that
// answers nothing. Both leave the key in its bootloader, and the next update finishes.
TEST_F(UpdateTest, ARefusedObjectOrASilentBootloaderLeaveTheKeyInItsBootloader) {
    auto& key = add_key(Model::QBPK);
    enter_bootloader(key);
    auto data = package(Model::QBPK, Version(1, 3, 0), 3 * M);
    key.nrf52_dfu()->refuse_object_once();
    auto bootloader = this->bootloader<qbpk::QBPKBootloader>();
    ASSERT_TRUE(bootloader);
    EXPECT_EQ(failure_of([&] { update(*bootloader, data); }), "Response Code OperationFailed");

    key.nrf52_dfu()->fall_silent();
    {
        cantrel::nrf52::DfuTransportSerial transport(bootloader->path(), 115200, true,
                                                     std::chrono::milliseconds(1500));
        EXPECT_EQ(failure_of([&] { transport.open(); }), "No ping response after opening COM port");
    }
    EXPECT_EQ(key.mode(), sim::KeyMode::Nrf52Bootloader);

    key.nrf52_dfu()->clear_faults();
    bootloader = this->bootloader<qbpk::QBPKBootloader>();
    auto reports = update(*bootloader, data);
    EXPECT_EQ(reports.at(1).first, M) << "the refused object was kept and executed";
    EXPECT_EQ(version_after_restart<qbpk::QBPK>(key), Version(1, 3, 0));
}

// A bootloader that sends its answers a byte every 0.9 s holds the update no longer than the
// answer deadline per answer, and a cancel ends it between two reads; either way the key stays in
// its bootloader and the next update goes through.
TEST_F(UpdateTest, ASlowBootloaderIsGivenUpOnOrCancelled) {
    Settings quick = trusting_the_maker();
    quick.dfu_answer_timeout_s = 1;
    ScopedSettings scoped(quick);
    auto& key = add_key(Model::QB3);
    enter_bootloader(key);
    auto data = package(Model::QB3, Version(1, 3, 0), M);
    auto dfu = key.nrf52_dfu();

    // Its pings, receipts and MTU come at once; then every answer dribbles.
    {
        auto bootloader = this->bootloader<qb3::QB3BootloaderNrf52>();
        ASSERT_TRUE(bootloader);
        cantrel::nrf52::DfuTransportSerial transport(bootloader->path());
        transport.open();
        dfu->answer_slowly(std::chrono::milliseconds(900));
        const auto init_packet = cantrel::nrf52::Image::parse(data, {}).firmware_dat;
        EXPECT_EQ(failure_of([&] { transport.send_init_packet(init_packet); }),
                  "The bootloader did not complete its answer within 1.0 s");
    }

    // Slow from its first answer: only a cancel ends the pings before their 30 s.
    {
        auto bootloader = this->bootloader<qb3::QB3BootloaderNrf52>();
        ASSERT_TRUE(bootloader);
        const auto start = std::chrono::steady_clock::now();
        bootloader->set_cancel_check(
            [start] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(2); });
        EXPECT_EQ(failure_of([&] { update(*bootloader, data); }), "The request was cancelled");
    }
    EXPECT_EQ(key.mode(), sim::KeyMode::Nrf52Bootloader);

    // Unanswered requests are the bootloader's to forget: a power cycle, then a fresh start.
    dfu->clear_faults();
    key.restart();
    ASSERT_TRUE(eventually([&] { return key.device().has_value(); }));
    enter_bootloader(key);
    auto bootloader = this->bootloader<qb3::QB3BootloaderNrf52>();
    update(*bootloader, data);
    EXPECT_EQ(version_after_restart<qb3::QB3>(key), Version(1, 3, 0));
}

}  // namespace
