// The same update through the simulator daemon's socket, as every library user with
// QUILLBOX_SIMULATOR reaches the keys, with the ROM's faults set by control requests.
#include <gtest/gtest.h>

#include "quillbox/errors.hpp"
#include "rom_fixture.hpp"
#include "sim/daemon_fixture.hpp"

using namespace quillbox;
using namespace lpc55_test;

namespace {

class Lpc55OverSocket : public sim_test::DaemonFixture {
  protected:
    // The key is registered with the simulator before the base `SetUp` runs. A 20 ms reboot delay
    // keeps each mode switch short. The remote platform is installed only after the daemon fixture
    // is up, because `remote()` is called after the base `SetUp` returns.
    void SetUp() override {
        sim::KeyDescription description;
        description.id = "qb3";
        description.firmware = Version(1, 8, 1);
        description.reboot_delay = std::chrono::milliseconds(20);
        description.lpc55_rom = sim::maker::lpc55_rom_scenario(identity());
        simulator_.add_key(description);
        DaemonFixture::SetUp();
        platform_ = std::make_unique<platform::ScopedPlatform>(remote());
    }
    void TearDown() override {
        // The scoped platform is dropped before the daemon fixture is torn down, while the remote
        // platform it refers to still exists.
        platform_.reset();
        DaemonFixture::TearDown();
    }

    // Reboots the first listed key into its ROM, then polls until a bootloader enumerates. If
    // `wait_until` gives up, this returns null, which the caller asserts against.
    std::unique_ptr<qb3::QB3BootloaderLpc55> enter_bootloader() {
        qb3::QB3::list().at(0)->admin().reboot(cantrel::BootMode::BOOTROM);
        std::unique_ptr<qb3::QB3BootloaderLpc55> found;
        wait_until([&] {
            auto listed = qb3::QB3BootloaderLpc55::list();
            if (!listed.empty())
                found = std::move(listed.front());
            return found != nullptr;
        });
        return found;
    }

    std::unique_ptr<platform::ScopedPlatform> platform_;
};

TEST_F(Lpc55OverSocket, UpdatesAfterARefusalAndAPacketSizeFault) {
    auto bootloader = enter_bootloader();
    ASSERT_NE(bootloader, nullptr);
    {
        cantrel::BootloaderScope scope(*bootloader);
        EXPECT_EQ(
            failure_text<CantrelException>([&] {
                // An image with a broken HMAC is refused by the ROM with status 10101, and the
                // error text carries that status.
                bootloader->update(image(Version(1, 8, 3), 4096, sim::maker::Sb2Fault::BadHmac));
            }),
            "Firmware update failed with status 10101 (0x2775) ROM Loader: Signature Error.");
        // With the ROM reporting a packet size of 0, the client refuses before any data goes out.
        // With 56 bytes, the 100 KiB image travels in 1829 data frames (102400 / 56, rounded up).
        control({{"op", "rom_max_packet_size"}, {"key", "qb3"}, {"size", 0}});
        EXPECT_THROW(bootloader->update(image(Version(1, 8, 3), 4096)), McuBootError);
        control({{"op", "rom_max_packet_size"}, {"key", "qb3"}, {"size", 56}});
        bootloader->update(image(Version(1, 8, 3), 100 * 1024));
    }
    std::optional<Version> version;
    // After the update the key boots its new firmware. The loop polls until it lists again and
    // answers a version query.
    wait_until([&] {
        auto keys = qb3::QB3::list();
        if (!keys.empty())
            version = keys[0]->admin().version();
        return version.has_value();
    });
    ASSERT_TRUE(version);
    EXPECT_EQ(version->to_string(), "v1.8.3");
    // The daemon's own key list must agree with the library's view of both firmware version and
    // mode.
    auto keys = control({{"op", "list_keys"}})["keys"];
    EXPECT_EQ(keys.at(0)["firmware"], "v1.8.3");
    EXPECT_EQ(keys.at(0)["mode"], "firmware");
}

}  // namespace
