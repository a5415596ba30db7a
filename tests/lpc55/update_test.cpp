// A whole update of a virtual Quillbox 3 (LPC55) through the library's LPC55 bootloader, and
// what the virtual ROM does with images it must refuse.
#include <gtest/gtest.h>

#include "ctaphid/log_capture.hpp"
#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/errors.hpp"
#include "rom_fixture.hpp"

using namespace quillbox;
using namespace lpc55_test;
using sim::maker::Sb2Fault;

namespace {

class Lpc55Update : public RomFixture {};

TEST_F(Lpc55Update, InstallsANewVersionAndKeepsTheKeysState) {
    auto image_bytes = image(Version(1, 8, 3), 200 * 1024);
    auto metadata = cantrel::parse_firmware_image_lpc55(image_bytes);
    ASSERT_TRUE(metadata.signed_by_quillbox);
    auto uuid = key_->description().uuid;

    auto bootloader = enter_bootloader();
    ASSERT_NE(bootloader, nullptr);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    {
        cantrel::BootloaderScope scope(*bootloader);
        EXPECT_EQ(bootloader->uuid(), uuid);
        bootloader->update(image_bytes, [&](std::uint64_t done, std::uint64_t total) {
            progress.emplace_back(done, total);
        });
        EXPECT_EQ(bootloader->status(), "0 (0x0) Success.");
        EXPECT_FALSE(bootloader->is_connected());  // the reset closed the link
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(),
              std::make_pair(std::uint64_t{image_bytes.size()}, std::uint64_t{image_bytes.size()}));
    EXPECT_EQ(progress.front().first, 56u);  // the ROM's packet size

    auto version = firmware_version();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->to_string(), "v1.8.3");
    EXPECT_EQ(key_->mode(), sim::KeyMode::Firmware);
    EXPECT_EQ(qb3::QB3::list().at(0)->uuid(), uuid);
}

TEST_F(Lpc55Update, RomRefusesBadImagesWithItsStatusAndNoResetIsSent) {
    struct Case {
        Sb2Fault fault;
        const char* status;
    };
    const Case cases[] = {
        {Sb2Fault::WrongKek, "10118 (0x2786) ROM Loader: Bad SBKEK Detected."},
        {Sb2Fault::RootOutsideTable, "10101 (0x2775) ROM Loader: Signature Error."},
        {Sb2Fault::ForeignTable, "10101 (0x2775) ROM Loader: Signature Error."},
        {Sb2Fault::Unsigned, "10113 (0x2781) ROM Loader: Secure Only."},
        {Sb2Fault::FlippedSectionByte, "10101 (0x2775) ROM Loader: Signature Error."},
        {Sb2Fault::BadHmac, "10101 (0x2775) ROM Loader: Signature Error."},
        {Sb2Fault::Truncated, "10104 (0x2778) ROM Loader: EOF Reached."},
    };
    auto bootloader = enter_bootloader();
    ASSERT_NE(bootloader, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::maker::to_string(c.fault)));
        auto bad = image(Version(1, 9, 0), 8 * 1024, c.fault);
        cantrel::BootloaderScope scope(*bootloader);
        try {
            bootloader->update(bad);
            ADD_FAILURE() << "accepted";
        } catch (const CantrelException& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      std::string("Firmware update failed with status ") + c.status);
        }
        EXPECT_TRUE(bootloader->is_connected());  // no reset: the link stays open
        EXPECT_EQ(key_->mode(), sim::KeyMode::Lpc55Bootloader);
    }
}

TEST_F(Lpc55Update, RefusalBeforeTheSignatureLeavesTheFirmwareInPlace) {
    auto bootloader = enter_bootloader();
    {
        cantrel::BootloaderScope scope(*bootloader);
        EXPECT_THROW(bootloader->update(image(Version(1, 9, 0), 4096, Sb2Fault::ForeignTable)),
                     CantrelException);
    }
    key_->restart();
    auto version = firmware_version();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->to_string(), "v1.8.1");
}

TEST_F(Lpc55Update, ALinkLostMidTransferLeavesABootloaderUntilAGoodImage) {
    auto image_bytes = image(Version(1, 8, 3), 64 * 1024);
    auto bootloader = enter_bootloader();
    key_->lpc55_rom().arm(sim::Lpc55Rom::Fault::DropLink);
    {
        cantrel::BootloaderScope scope(*bootloader);
        // The device vanished under the link: a connection failure of the HID layer.
        EXPECT_THROW(bootloader->update(image_bytes), SPSDKConnectionError);
    }
    // Off the bus and back, still (and again after a power cycle) a bootloader.
    bootloader = this->bootloader();
    ASSERT_NE(bootloader, nullptr);
    key_->unplug();
    key_->plug();
    EXPECT_EQ(key_->mode(), sim::KeyMode::Lpc55Bootloader);
    bootloader = this->bootloader();
    {
        cantrel::BootloaderScope scope(*bootloader);
        bootloader->update(image_bytes);
    }
    auto version = firmware_version();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->to_string(), "v1.8.3");
}

TEST_F(Lpc55Update, AbortedDataPhaseReportsTheRomsStatus) {
    auto bootloader = enter_bootloader();
    cantrel::BootloaderScope scope(*bootloader);
    for (bool check_errors : {false, true}) {
        key_->lpc55_rom().arm(sim::Lpc55Rom::Fault::AbortData);
        try {
            bootloader->update(image(Version(1, 9, 0), 16 * 1024), {}, check_errors);
            ADD_FAILURE();
        } catch (const CantrelException& failure) {
            EXPECT_STREQ(failure.what(),
                         "Firmware update failed with status 10002 (0x2712) Abort Data Phase.");
        }
    }
}

TEST_F(Lpc55Update, MaxPacketSizeOutOfRangeIsRefusedBeforeAnyTransfer) {
    auto bootloader = enter_bootloader();
    cantrel::BootloaderScope scope(*bootloader);
    for (std::uint32_t size : {0u, 61u, 0xFFFFFFFFu}) {
        key_->lpc55_rom().set_reported_max_packet_size(size);
        bool progressed = false;
        try {
            bootloader->update(image(Version(1, 9, 0), 1024),
                               [&](std::uint64_t, std::uint64_t) { progressed = true; });
            ADD_FAILURE();
        } catch (const McuBootError& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      "MBoot: The device reported an invalid max packet size of " +
                          std::to_string(size) + " bytes (allowed: 1 to 60)");
        }
        EXPECT_FALSE(progressed);
    }
    key_->lpc55_rom().set_reported_max_packet_size(60);
    bootloader->update(image(Version(1, 9, 0), 1024));
}

TEST_F(Lpc55Update, OpeningABootloaderThatIsNotThereIsAConnectionIssue) {
    auto bootloader = enter_bootloader();
    key_->unplug();
    try {
        bootloader->connect();
        ADD_FAILURE();
    } catch (const McuBootConnectionError& failure) {
        EXPECT_EQ(
            std::string(failure.what())
                .rfind("MBoot: Connection issue -> Unable to open device 'Quillbox 3 Bootloader "
                       "(LPC55) (0x20A0, 0x42DD)path=sim:qb3:",
                       0),
            0u)
            << failure.what();
    }
}

}  // namespace
