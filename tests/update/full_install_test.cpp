// Whole updates of virtual keys with the maker's real image formats: the release is downloaded,
// its image checked, the key rebooted into its real (virtual) bootloader, the image installed
// over MCU boot or serial DFU, and the key waited for until it reports the new version. Only the
// user interface is a double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>

#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"
#include "quillbox/cantrel/update/updater.hpp"
#include "update/support/rig.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::cantrel;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FullInstall : public ::testing::Test {
  protected:
    FullInstall() : platform(simulator.platform()) {}

    sim::VirtualKey& add(Model model, AdminAppVariant variant, Version firmware) {
        sim::KeyDescription description;
        description.id = "key";
        description.model = model;
        description.variant = variant;
        description.firmware = firmware;
        description.reboot_delay = 50ms;
        bench.provision(description);
        return simulator.add_key(description);
    }

    std::unique_ptr<CantrelBase> open_key() {
        return cantrel::open(simulator.key("key").device().value().path);
    }

    // The key as the device list shows it once it is back (its bootloader record while it is
    // in one).
    std::unique_ptr<CantrelBase> listed_key() {
        for (int i = 0; i < 200; ++i) {
            auto keys = cantrel::list();
            if (!keys.empty()) {
                EXPECT_EQ(keys.size(), 1u);
                return std::move(keys.front());
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the key did not come back";
        return nullptr;
    }

    // Runs the procedure on `device` with the library's image readers and real device waits;
    // the message of its failure, or none when it succeeded.
    std::optional<std::string> try_update(CantrelBase& device, const std::string& tag,
                                          std::set<Warning> ignore = {}) {
        ui = update_test::RecordingUi();
        DeviceWait waits(DeviceWait::Options{20ms, {}, {}});
        Updater updater(ui, waits, std::move(ignore));
        auto hooks = update_test::test_hooks(&pauses);
        hooks.parse_image = {};
        updater.set_hooks(hooks);
        try {
            updater.update(device, std::nullopt, tag);
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

    std::string firmware_of_key() {
        auto device = open_key();
        return dynamic_cast<CantrelDevice&>(*device).admin().version().to_string();
    }

    update_test::ReleaseBench bench{true};
    sim::Simulator simulator;
    platform::ScopedPlatform platform;
    update_test::RecordingUi ui;
    std::vector<double> pauses;
};

TEST_F(FullInstall, EachVariantIsUpdatedThroughItsBootloader) {
    struct Case {
        Model model;
        AdminAppVariant variant;
        std::string from, to;
    };
    const std::vector<Case> cases{
        {Model::QB3, AdminAppVariant::LPC55, "1.8.2", "v1.8.3"},
        {Model::QB3, AdminAppVariant::NRF52, "1.8.2", "v1.8.4"},
        {Model::QBPK, AdminAppVariant::NRF52, "1.0.0", "v1.1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cantrel::name(c.variant)) + " " + c.to);
        for (const auto& key : simulator.keys())
            simulator.remove_key(key->id());
        bench.release(c.to, [&](auto& o) {
            o.model = c.model;
            o.image_size = 16 * 1024;
        });
        auto& key = add(c.model, c.variant, Version::from_str(c.from));
        ui = update_test::RecordingUi();
        DeviceWait waits(DeviceWait::Options{20ms, {}, {}});
        Updater updater(ui, waits);
        auto hooks = update_test::test_hooks(&pauses);
        hooks.parse_image = {};  // the library's own image readers
        updater.set_hooks(hooks);

        auto device = open_key();
        const auto [version, status] = updater.update(*device, std::nullopt, std::nullopt);
        device.reset();

        EXPECT_EQ(version, Version::from_v_str(c.to));
        EXPECT_EQ(status.variant, c.variant);
        EXPECT_EQ(ui.names(), (std::vector<std::string>{
                                  "confirm_download", "download_progress_bar", "progress", "end",
                                  "confirm_update", "request_bootloader_confirmation",
                                  "pre_bootloader_hint", "progress", "end", "progress", "end"}));
        const auto& installed = ui.progress.at("Update");
        ASSERT_FALSE(installed.empty());
        EXPECT_EQ(installed.back().first, installed.back().second);
        EXPECT_EQ(key.mode(), sim::KeyMode::Firmware);
        auto again = open_key();
        EXPECT_EQ(dynamic_cast<CantrelDevice&>(*again).admin().version(),
                  Version::from_v_str(c.to));
    }
}

// A ROM that refuses the image (here: its root key table is not the maker's) has its status
// shown, and the key is not reset into an erased firmware: it stays the same bootloader device.
TEST_F(FullInstall, AnImageTheRomRefusesShowsItsStatusAndIsNotFollowedByAReset) {
    bench.release("v1.8.3", [](auto& o) { o.image_size = 16 * 1024; });
    sim::KeyDescription description;
    description.id = "key";
    description.variant = AdminAppVariant::LPC55;
    description.firmware = Version::from_str("1.8.1");
    description.reboot_delay = 50ms;
    bench.provision(description);
    description.lpc55_rom["rkth"] = std::string(64, '1');
    auto& key = simulator.add_key(description);

    auto device = open_key();
    const auto failure = try_update(*device, "v1.8.3");
    device.reset();
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, HasSubstr("10101 (0x2775) ROM Loader: Signature Error."));
    EXPECT_EQ(key.mode(), sim::KeyMode::Lpc55Bootloader);
    const auto path = key.device().value().path;
    std::this_thread::sleep_for(200ms);  // four reboot delays: a reset would have come back
    EXPECT_EQ(key.device().value().path, path);
    EXPECT_EQ(key.mode(), sim::KeyMode::Lpc55Bootloader);
}

// A link lost in the middle of the transfer leaves the key in its bootloader; an update of that
// bootloader record (its warning ignored, as the user is told) finishes the job. For an nRF52
// key, the second transfer resumes where the key's received objects end.
TEST_F(FullInstall, ATransferCutPartWayIsFinishedFromTheBootloaderRecord) {
    struct Case {
        Model model;
        AdminAppVariant variant;
        std::string from, to;
    };
    const std::vector<Case> cases{
        {Model::QB3, AdminAppVariant::LPC55, "1.8.1", "v1.8.3"},
        {Model::QB3, AdminAppVariant::NRF52, "1.8.1", "v1.8.3"},
        {Model::QBPK, AdminAppVariant::NRF52, "1.0.0", "v1.1.0"},
    };
    constexpr std::uint32_t cut_after = 20 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cantrel::name(c.variant)) + " " + c.to);
        for (const auto& key : simulator.keys())
            simulator.remove_key(key->id());
        bench.release(c.to, [&](auto& o) {
            o.model = c.model;
            o.image_size = 48 * 1024;
        });
        auto& key = add(c.model, c.variant, Version::from_str(c.from));
        if (c.variant == AdminAppVariant::LPC55)
            key.lpc55_rom().arm(sim::Lpc55Rom::Fault::DropLink);
        else
            key.nrf52_dfu()->drop_link_after(cut_after);

        auto device = open_key();
        const auto failure = try_update(*device, c.to);
        device.reset();
        ASSERT_TRUE(failure);
        const auto bootloader_mode = c.variant == AdminAppVariant::LPC55
                                         ? sim::KeyMode::Lpc55Bootloader
                                         : sim::KeyMode::Nrf52Bootloader;
        for (int i = 0; i < 100 && key.mode() != bootloader_mode; ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(key.mode(), bootloader_mode);

        auto record = listed_key();
        ASSERT_TRUE(record);
        ASSERT_TRUE(dynamic_cast<CantrelBootloader*>(record.get()) != nullptr);
        EXPECT_THAT(try_update(*record, c.to).value_or(""), HasSubstr("bootloader mode"));
        record.reset();
        record = listed_key();  // after a failure the window and the CLI list the keys again
        ASSERT_TRUE(record);
        std::optional<BootloaderScope> opened;  // as the window and the CLI open a bootloader
        opened.emplace(dynamic_cast<CantrelBootloader&>(*record));
        const auto second = try_update(*record, c.to, {Warning::UPDATE_FROM_BOOTLOADER});
        opened.reset();
        record.reset();
        EXPECT_FALSE(second) << *second;
        EXPECT_EQ(key.mode(), sim::KeyMode::Firmware);
        EXPECT_EQ(firmware_of_key(), Version::from_v_str(c.to).to_string());

        const auto& sent = ui.progress.at("Update");
        ASSERT_FALSE(sent.empty());
        if (c.variant == AdminAppVariant::NRF52) {
            // After the bar's start, the first step is what the key already held: the objects
            // (4 KiB each) it had received before the cut, not one object.
            ASSERT_GE(sent.size(), 2u);
            EXPECT_EQ(sent[0].first, 0u);
            EXPECT_EQ(sent[1].first, cut_after);
        }
        EXPECT_EQ(sent.back().first, sent.back().second);
    }
}

// The path of a Quillbox 3 on the nRF52 across 1.3.0 tells the user of the filesystem migration
// before the update; a package signed by the maker's test key is refused before anything
// reaches the key, which is never asked to restart.
TEST_F(FullInstall, MigrationNotesAndTestSignedPackages) {
    bench.release("v1.3.0", [](auto& o) { o.image_size = 16 * 1024; });
    auto& key = add(Model::QB3, AdminAppVariant::NRF52, Version::from_str("1.2.2"));
    auto device = open_key();
    EXPECT_FALSE(try_update(*device, "v1.3.0"));
    device.reset();
    EXPECT_TRUE(ui.called("confirm_extra_information"));
    EXPECT_EQ(firmware_of_key(), "v1.3.0");

    bench.release("v1.3.1", [](auto& o) {
        o.image_size = 16 * 1024;
        o.signer = sim::maker::Signer::Test;
    });
    const auto touches = key.touch_requests();
    const auto received = key.nrf52_dfu()->describe();
    device = open_key();
    const auto failure = try_update(*device, "v1.3.1");
    device.reset();
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, HasSubstr("not signed by Quillbox"));
    EXPECT_FALSE(ui.called("request_bootloader_confirmation"));
    EXPECT_EQ(key.touch_requests(), touches);
    EXPECT_EQ(key.mode(), sim::KeyMode::Firmware);
    EXPECT_EQ(key.nrf52_dfu()->describe(), received);
    EXPECT_EQ(firmware_of_key(), "v1.3.0");
}

}  // namespace
