// Whole updates of virtual keys with the maker's real image formats: the release is downloaded,
// its image checked, the key rebooted into its real (virtual) bootloader, the image installed
// over MCU boot or serial DFU, and the key waited for until it reports the new version. Only the
// user interface is a double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Fixture for whole updates. A release bench publishes the releases and provisions each virtual
// key, the simulator provides the keys, and ScopedPlatform installs its platform for the test.
// RecordingUi stands in for the user. add builds the single key, always with id "key", after
// giving its description to the bench, with 50 ms reboots to keep the test short. open_key opens
// whatever device that key currently shows on the bus, and pauses collects the pauses recorded
// through the test hooks.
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
    // Each case starts with no keys, so the previous case's key is gone before a new one is added
    // under the same id.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cantrel::name(c.variant)) + " " + c.to);
        for (const auto& key : simulator.keys())
            simulator.remove_key(key->id());
        // The release is published for the case's model with a 16 KiB image.
        bench.release(c.to, [&](auto& o) {
            o.model = c.model;
            o.image_size = 16 * 1024;
        });
        auto& key = add(c.model, c.variant, Version::from_str(c.from));
        // A fresh RecordingUi for each case keeps the call list to this update only.
        ui = update_test::RecordingUi();
        DeviceWait waits(DeviceWait::Options{20ms, {}, {}});
        Updater updater(ui, waits);
        auto hooks = update_test::test_hooks(&pauses);
        hooks.parse_image = {};  // the library's own image readers
        updater.set_hooks(hooks);

        auto device = open_key();
        const auto [version, status] = updater.update(*device, std::nullopt, std::nullopt);
        // The handle is released before the key is opened again.
        device.reset();

        EXPECT_EQ(version, Version::from_v_str(c.to));
        EXPECT_EQ(status.variant, c.variant);
        // After the bootloader hint come two more progress displays, each closed with an end; the
        // Update one is checked below.
        EXPECT_EQ(ui.names(), (std::vector<std::string>{
                                  "confirm_download", "download_progress_bar", "progress", "end",
                                  "confirm_update", "request_bootloader_confirmation",
                                  "pre_bootloader_hint", "progress", "end", "progress", "end"}));
        const auto& installed = ui.progress.at("Update");
        ASSERT_FALSE(installed.empty());
        // The last Update report must show the whole transferred, with n equal to total.
        EXPECT_EQ(installed.back().first, installed.back().second);
        EXPECT_EQ(key.mode(), sim::KeyMode::Firmware);
        auto again = open_key();
        // Reading the version from a freshly opened device checks what the key itself reports, not
        // only what the updater returned.
        EXPECT_EQ(dynamic_cast<CantrelDevice&>(*again).admin().version(),
                  Version::from_v_str(c.to));
    }
}

}  // namespace
