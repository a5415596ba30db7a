// Plugging, restarting, re-enumerating and updating keys as the host sees it.
#include <gtest/gtest.h>

#include <thread>

#include "events.hpp"
#include "fixture.hpp"
#include "quillbox/errors.hpp"

using namespace sim_test;
using namespace quillbox;
using namespace std::chrono_literals;
using Event = platform::HotplugEvent;

namespace {

// Tests use the base fixture's key_, device_ and host_ together with a hotplug monitor that
// records every event into events_.
class Lifecycle : public KeyFixture {
  protected:
    void SetUp() override {
        sim::KeyDescription description;
        // A 50ms reboot delay keeps the reboot and update tests from waiting long for the key to
        // return.
        description.reboot_delay = 50ms;
        add(description);
        // The monitor starts after the key is added. Each test then expects its log to begin with
        // the events that the test itself causes.
        monitor_ = platform::current().make_hotplug_monitor();
        monitor_->start(events_.callback());
    }
    void TearDown() override {
        // The monitor is stopped before the base fixture tears down its keys, so its callback does
        // not write into events_ during teardown.
        monitor_->stop();
        KeyFixture::TearDown();
    }

    // Polls the condition every 10ms for at most 300 rounds, about three seconds, then checks once
    // more so that a change right at the end still counts.
    bool wait_until(const std::function<bool()>& condition) {
        for (int i = 0; i < 300; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    EventLog events_;
    std::unique_ptr<platform::HotplugMonitor> monitor_;
};

TEST_F(Lifecycle, UnplugFailsOpenHandlesAndPlugBringsTheKeyBack) {
    auto path = key_->device()->path;
    // Unplugging breaks the handle that was already open. Reads, writes and a new open of the same
    // path all throw IoError, and enumeration finds nothing.
    key_->unplug();
    EXPECT_THROW(device_->read(10ms), IoError);
    EXPECT_THROW(device_->write(Bytes(65, 0)), IoError);
    EXPECT_TRUE(platform::current().hid->enumerate(0x20A0, 0x42B2).empty());
    EXPECT_THROW(platform::current().hid->open(path), IoError);
    key_->plug();
    // Plugging back gives the same path and descriptor, with the serial number taken from the
    // key's UUID.
    auto found = platform::current().hid->enumerate(0x20A0, 0x42B2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, path);
    EXPECT_EQ(found[0].usage_page, 0xF1D0);
    EXPECT_EQ(found[0].serial_number, key_->description().uuid->to_string());
    EXPECT_EQ(events_.wait_for(2), (std::vector<Event>{Event::Disconnected, Event::Connected}));
}

TEST_F(Lifecycle, RebootLeavesTheBusAndComesBack) {
    auto cid = host_->init();
    // The key leaves the bus instead of answering, so the receive throws once the link is gone.
    host_->send_message(cid, 0x53, {});
    EXPECT_THROW(host_->receive(cid), IoError);
    EXPECT_EQ(events_.wait_for(2), (std::vector<Event>{Event::Disconnected, Event::Connected}));
    // After the reconnect the key runs its firmware again, and the short uptime shows that the
    // power-up time was reset.
    ASSERT_TRUE(key_->device());
    EXPECT_EQ(key_->mode(), sim::KeyMode::Firmware);
    EXPECT_LT(key_->uptime(), 2s);
    // The old handle died with the reboot, so the key needs a fresh handle and host before it can
    // answer again.
    device_ = open_key();
    host_ = std::make_unique<Host>(*device_);
    EXPECT_EQ(call(PING, {1}).payload, Bytes{1});
}

TEST_F(Lifecycle, ReenumerationGivesANewPath) {
    auto old_path = key_->device()->path;
    // Re-enumeration moves the key to a new path, and the handle opened on the old path fails.
    key_->reenumerate();
    EXPECT_NE(key_->device()->path, old_path);
    EXPECT_THROW(device_->read(10ms), IoError);
    EXPECT_EQ(events_.wait_for(2), (std::vector<Event>{Event::Disconnected, Event::Connected}));
}

TEST_F(Lifecycle, TouchedUpdateBringsUpTheLpc55Bootloader) {
    auto cid = host_->init();
    host_->send_message(cid, 0x72, {0x51});
    EXPECT_THROW(host_->receive(cid), IoError);
    // The bootloader can take a while to appear, so the test waits for any device before it checks
    // the mode.
    ASSERT_TRUE(wait_until([&] { return key_->device().has_value(); }));
    EXPECT_EQ(key_->mode(), sim::KeyMode::Lpc55Bootloader);
    // The bootloader enumerates under its own product id, and the firmware's product id is no
    // longer present.
    auto bootloaders = platform::current().hid->enumerate(0x20A0, 0x42DD);
    ASSERT_EQ(bootloaders.size(), 1u);
    EXPECT_TRUE(platform::current().hid->enumerate(0x20A0, 0x42B2).empty());
    // It does not speak CTAPHID.
    auto bootloader = platform::current().hid->open(bootloaders[0].path);
    Host silent(*bootloader);
    // This is a broadcast report that a CTAPHID key would answer. The bootloader leaves it
    // unanswered for the full 100ms.
    silent.send(report(BROADCAST, {0x86, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(bootloader->read(100ms));
    // Power cycled, the key runs its firmware again.
    key_->unplug();
    key_->plug();
    EXPECT_EQ(key_->mode(), sim::KeyMode::Firmware);
    EXPECT_EQ(key_->device()->product_id, 0x42B2);
}

TEST_F(Lifecycle, Nrf52KeyVanishesIntoItsBootloader) {
    sim::KeyDescription description;
    description.id = "nrf";
    description.variant = cantrel::AdminAppVariant::NRF52;
    description.reboot_delay = 20ms;
    auto& key = simulator_.add_key(description);
    // This key gets its own handle and host, separate from the fixture's device_ and host_.
    auto device = platform::current().hid->open(key.device()->path);
    Host host(*device);
    auto cid = host.init();
    host.send_message(cid, 0x51, {});
    EXPECT_THROW(host.receive(cid), IoError);
    // Unlike the LPC55 bootloader, this one shows no HID device: 100ms after entering the mode,
    // the key still has none.
    ASSERT_TRUE(wait_until([&] { return key.mode() == sim::KeyMode::Nrf52Bootloader; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(key.device());
    // Only an explicit restart brings the firmware back onto the bus.
    key.restart();
    ASSERT_TRUE(wait_until([&] { return key.device().has_value(); }));
    EXPECT_EQ(key.mode(), sim::KeyMode::Firmware);
}

TEST_F(Lifecycle, PowerUpTimeCanBeSetIntoThePast) {
    EXPECT_LT(key_->uptime(), 5s);
    // Moves the power-up time 11 seconds into the past without a reboot. An unplug and plug then
    // starts the count again.
    key_->set_power_up_age(11s);
    EXPECT_GE(key_->uptime(), 11s);
    key_->unplug();
    key_->plug();
    EXPECT_LT(key_->uptime(), 5s);
}

TEST_F(Lifecycle, SeveralKeysEachWithTheirOwnIdentity) {
    // The default description gets the next generated id and a new UUID.
    auto& second = simulator_.add_key();
    sim::KeyDescription description;
    description.id = "pk";
    description.model = Model::QBPK;
    description.variant = cantrel::AdminAppVariant::NRF52;
    auto& passkey = simulator_.add_key(description);
    EXPECT_EQ(second.id(), "key2");
    EXPECT_NE(second.description().uuid, key_->description().uuid);
    // A product id of 0 matches all three keys, while 0x42F3 finds only the passkey.
    EXPECT_EQ(platform::current().hid->enumerate(0x20A0, 0).size(), 3u);
    EXPECT_EQ(platform::current().hid->enumerate(0x20A0, 0x42F3).at(0).path,
              passkey.device()->path);
    EXPECT_THROW(simulator_.add_key(description), ValueError);  // the id is taken
    description.id.clear();
    description.variant = cantrel::AdminAppVariant::LPC55;
    EXPECT_THROW(simulator_.add_key(description), ValueError);  // a passkey is built on the NRF52
    simulator_.remove_key("pk");
    EXPECT_THROW(simulator_.key("pk"), KeyError);
    EXPECT_EQ(events_.wait_for(3).size(), 3u);  // two arrivals, one departure
}

}  // namespace
