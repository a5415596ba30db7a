// A whole update of a virtual Quillbox 3 (LPC55) through the library's LPC55 bootloader, and
// what the virtual ROM does with images it must refuse.
#include <gtest/gtest.h>

#include <functional>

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
        {Sb2Fault::Unsigned, "10101 (0x2775) ROM Loader: Signature Error."},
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

// A ROM that takes packets larger than one report carries gets report-sized chunks and installs
// the image; a size of 0 is refused before anything is sent, and the key stays in its ROM.
TEST_F(Lpc55Update, MaxPacketSizesAboveAReportStillInstallAndZeroIsRefused) {
    auto bootloader = enter_bootloader();
    {
        cantrel::BootloaderScope scope(*bootloader);
        key_->lpc55_rom().set_reported_max_packet_size(0);
        bool progressed = false;
        EXPECT_EQ(failure_text<McuBootError>([&] {
                      bootloader->update(image(Version(1, 9, 0), 1024),
                                         [&](std::uint64_t, std::uint64_t) { progressed = true; });
                  }),
                  "MBoot: The device reported a max packet size of 0 bytes");
        EXPECT_FALSE(progressed);
    }
    std::uint32_t minor = 9;
    for (std::uint32_t size : {61u, 64u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        key_->lpc55_rom().set_reported_max_packet_size(size);
        std::vector<std::uint64_t> sent;
        {
            cantrel::BootloaderScope scope(*bootloader);
            bootloader->update(image(Version(1, minor, 0), 1024),
                               [&](std::uint64_t done, std::uint64_t) { sent.push_back(done); });
        }
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), 60u);
        auto version = firmware_version();
        ASSERT_TRUE(version);
        EXPECT_EQ(*version, Version(1, minor, 0));
        bootloader = enter_bootloader();
        ++minor;
    }
}

// Signed is what the signature says: an image whose chain and signature hold is installed with
// its header's "signed" flag cleared; one without a signature is refused with it set or not. The
// certificate table is read entry by entry: zero bytes after a certificate's DER inside its
// length, and a length field that claims more than the table holds, change nothing.
TEST_F(Lpc55Update, RomReadsSignaturesAndCertificateTablesAsTheHostDoes) {
    struct Case {
        const char* name;
        std::function<void(sim::maker::Sb2ImageOptions&)> shape;
        bool installed;
    };
    const std::vector<Case> cases{
        {"signed, flag cleared", [](auto& o) { o.signed_flag = false; }, true},
        {"padded certificates", [](auto& o) { o.padded_certificates = true; }, true},
        {"over-long table field", [](auto& o) { o.table_length_excess = 64; }, true},
        {"unsigned", [](auto& o) { o.fault = Sb2Fault::Unsigned; }, false},
        {"unsigned, flag set",
         [](auto& o) {
             o.fault = Sb2Fault::Unsigned;
             o.signed_flag = true;
         },
         false},
    };
    std::uint32_t minor = 20;
    Version running(1, 8, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::maker::Sb2ImageOptions options;
        options.version = Version(1, minor++, 0);
        options.payload_size = 2048;
        c.shape(options);
        auto data = image(options);
        // The host reads it alike.
        bool host_reads = true;
        try {
            EXPECT_TRUE(cantrel::parse_firmware_image_lpc55(data).signed_by_quillbox);
        } catch (const Error&) {
            host_reads = false;
        }
        EXPECT_EQ(host_reads, c.installed);

        auto bootloader = enter_bootloader();
        ASSERT_NE(bootloader, nullptr);
        {
            cantrel::BootloaderScope scope(*bootloader);
            if (c.installed) {
                bootloader->update(data);
            } else {
                EXPECT_EQ(failure_text<CantrelException>([&] { bootloader->update(data); }),
                          "Firmware update failed with status 10101 (0x2775) ROM Loader: "
                          "Signature Error.");
            }
        }
        if (c.installed)
            running = options.version;
        else
            key_->restart();
        auto version = firmware_version();
        ASSERT_TRUE(version);
        EXPECT_EQ(*version, running);
    }
}

// The ROM's faults at a chosen byte, and a slow or silent ROM: each leaves the key in its ROM
// (with or without firmware), and an image sent afterwards installs.
TEST_F(Lpc55Update, RomFaultsAtAByteAndSlowOrSilentRoms) {
    auto image_bytes = image(Version(1, 8, 3), 16 * 1024);
    using Fault = sim::Lpc55Rom::Fault;
    struct Case {
        const char* name;
        std::function<void(sim::Lpc55Rom&)> arm;
        std::string failure;
        bool firmware_kept;
    };
    const std::vector<Case> cases{
        {"corrupt in the header", [](auto& rom) { rom.arm(Fault::Corrupt, 30); },
         "Firmware update failed with status 10101 (0x2775) ROM Loader: Signature Error.", true},
        {"abort at byte 1000", [](auto& rom) { rom.arm(Fault::AbortData, 1000); },
         "Firmware update failed with status 10002 (0x2712) Abort Data Phase.", true},
        {"silent", [](auto& rom) { rom.set_silent(true); },
         "Firmware update failed with status 10004 (0x2714) No response packet from target device.",
         true},
        // Last: the firmware is gone from here on.
        {"corrupt in a section",
         [&](auto& rom) { rom.arm(Fault::Corrupt, image_bytes.size() - 100); },
         "Firmware update failed with status 10101 (0x2775) ROM Loader: Signature Error.", false},
    };
    // The ROM, whether the key runs its firmware or has none.
    auto rom = [&] {
        return key_->mode() == sim::KeyMode::Firmware ? enter_bootloader() : bootloader();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = rom();
        ASSERT_NE(target, nullptr);
        c.arm(key_->lpc55_rom());
        {
            cantrel::BootloaderScope scope(*target);
            EXPECT_EQ(failure_text<Error>([&] { target->update(image_bytes); }), c.failure);
        }
        key_->lpc55_rom().clear_faults();
        key_->restart();
        wait_until([&] { return key_->device().has_value(); });
        EXPECT_EQ(key_->mode(),
                  c.firmware_kept ? sim::KeyMode::Firmware : sim::KeyMode::Lpc55Bootloader);
    }

    // Answers a little late still make it; the image installs.
    auto target = rom();
    ASSERT_NE(target, nullptr);
    key_->lpc55_rom().set_response_delay(std::chrono::milliseconds(300));
    {
        cantrel::BootloaderScope scope(*target);
        target->update(image_bytes);
    }
    auto version = firmware_version();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->to_string(), "v1.8.3");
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
