// Waiting for a key to come back: found as soon as it shows (hot-plug events) or at the next
// poll, never two at once, given up after the tries or when the caller says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/simulator.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::cantrel;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Tests DeviceWait against keys of the simulator. DeviceWait looks for a key of a given model,
// running its firmware or in its bootloader, once per interval up to a number of tries. The
// fixture declares the simulator before the scope that installs its platform, so the scope is
// destroyed before the simulator. Keys are added by id, sent into the bootloader through the admin
// app's reboot, and plugged or unplugged from other threads to time their return. failure turns a
// thrown exception into its message so the expected texts can be compared directly.
class DeviceWaitTest : public ::testing::Test {
  protected:
    DeviceWaitTest() : scope(simulator.platform()) {}

    sim::VirtualKey& add(const std::string& id) {
        sim::KeyDescription description;
        description.id = id;
        return simulator.add_key(std::move(description));
    }

    // Sends the key into its LPC55 bootloader (it asks for a touch, which is given).
    void to_bootloader(const std::string& id) {
        // value() throws if the key is not on the bus, and the reference cast throws std::bad_cast
        // if the opened device is not a CantrelDevice.
        auto key = cantrel::open(simulator.key(id).device().value().path);
        dynamic_cast<CantrelDevice&>(*key).admin().reboot(BootMode::BOOTROM);
    }

    static DeviceWait wait(std::chrono::milliseconds interval) {
        // Only the interval is set; the listing function and the stop check are left empty.
        return DeviceWait(DeviceWait::Options{interval, {}, {}});
    }

    template <class Call>
    static std::string failure(Call call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        // A call that returns normally yields this text, which no expected message equals.
        return "no failure";
    }

    sim::Simulator simulator;
    platform::ScopedPlatform scope;
};

TEST_F(DeviceWaitTest, ABootloaderIsFoundOnceTheKeyHasRebooted) {
    add("qb3");
    to_bootloader("qb3");
    auto found = wait(20ms).await_bootloader(Model::QB3);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->variant(), Variant::LPC55);
    EXPECT_EQ(found->model(), Model::QB3);
}

TEST_F(DeviceWaitTest, NoneOrSeveralOfTheWantedKindFail) {
    add("a");
    // A key running its firmware is not the bootloader waited for, nor a Passkey a Quillbox 3.
    EXPECT_EQ(failure([&] { wait(5ms).await_bootloader(Model::QB3); }),
              "No Quillbox 3 bootloader device found");
    EXPECT_EQ(failure([&] { wait(5ms).await_device(Model::QBPK, 3, {}); }),
              "No Quillbox Passkey device found");
    add("b");
    EXPECT_EQ(failure([&] { wait(5ms).await_device(Model::QB3, 3, {}); }),
              "Multiple Quillbox 3 devices found");
    to_bootloader("a");
    to_bootloader("b");
    // Both are back on the bus in their bootloaders before the wait starts.
    for (int i = 0; i < 500 && !(simulator.key("a").device() && simulator.key("b").device()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(failure([&] { wait(20ms).await_bootloader(Model::QB3); }),
              "Multiple Quillbox 3 bootloader devices found");
}

TEST_F(DeviceWaitTest, TheProgressFollowsTheTriesAndEndsAtTheWhole) {
    add("qb3");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> at_once;
    // The key is already present, so it is found at the first look and progress is reported once,
    // as (100, 100), though 60 tries were allowed. The report is on a scale of 100, not counted in
    // tries.
    auto device = wait(20ms).await_device(
        Model::QB3, 60,
        [&](std::uint64_t n, std::uint64_t total) { at_once.emplace_back(n, total); });
    ASSERT_NE(device, nullptr);
    EXPECT_THAT(at_once, ElementsAre(std::make_pair(std::uint64_t{100}, std::uint64_t{100})));
    // The device is closed before the key is unplugged below.
    device.reset();

    simulator.key("qb3").unplug();
    // The key returns after about 300 ms, some six 50 ms tries into the wait, so several reports
    // come before the last.
    auto plug = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        simulator.key("qb3").plug();
    });
    std::vector<std::uint64_t> shares;
    device = wait(50ms).await_device(Model::QB3, 100,
                                     [&](std::uint64_t n, std::uint64_t) { shares.push_back(n); });
    // get() joins the plug thread and rethrows anything it threw.
    plug.get();
    ASSERT_NE(device, nullptr);
    ASSERT_GE(shares.size(), 2u);
    EXPECT_EQ(shares.back(), 100u);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    // Only the report at which the key is found reaches 100; the one before it stays below.
    EXPECT_LT(shares[shares.size() - 2], 100u);
}

// With a slot of 10 s, only a hot-plug event finds the key within the test's patience.
TEST_F(DeviceWaitTest, AHotplugEventEndsThePauseBetweenTries) {
    add("qb3").unplug();
    // Three tries 10 s apart would outlast the 8 s limit below, so finding the key in time shows
    // the plug event cut the pause short.
    DeviceWait events = wait(10s);
    ASSERT_TRUE(events.has_events());
    auto plug = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(200ms);
        simulator.key("qb3").plug();
    });
    const auto start = std::chrono::steady_clock::now();
    auto device = events.await_device(Model::QB3, 3, {});
    plug.get();
    EXPECT_NE(device, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(DeviceWaitTest, WithoutHotplugEventsTheListIsPolled) {
    platform::Platform without_events = simulator.platform();
    // A copy of the platform without a hot-plug monitor, installed for this test only, forces
    // polling.
    without_events.make_hotplug_monitor = {};
    platform::ScopedPlatform polling(without_events);
    add("qb3").unplug();
    DeviceWait polls = wait(50ms);
    EXPECT_FALSE(polls.has_events());
    auto plug = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(200ms);
        simulator.key("qb3").plug();
    });
    // 200 tries 50 ms apart leave about 10 s for a key that returns after 200 ms.
    EXPECT_NE(polls.await_device(Model::QB3, 200, {}), nullptr);
    plug.get();
}

TEST_F(DeviceWaitTest, AFailingListingCountsAsNothingFound) {
    add("qb3");
    int listings = 0;
    // The first two listings throw IoError; the wait must treat each one as an empty try rather
    // than end.
    DeviceWait flaky(DeviceWait::Options{5ms,
                                         [&](Model model) {
                                             if (++listings < 3)
                                                 throw IoError("the key is starting up");
                                             return cantrel::list(model);
                                         },
                                         {}});
    EXPECT_NE(flaky.await_device(Model::QB3, 10, {}), nullptr);
    // Exactly three listings show that the failures were retried and that the third, which finds
    // the key, was the last.
    EXPECT_EQ(listings, 3);
}

TEST_F(DeviceWaitTest, ACancelledWaitEndsAtOnce) {
    std::atomic<bool> stop = false;
    // No key is added, so only the stop check, set true after 100 ms, can end the 10 s pauses
    // early.
    DeviceWait cancellable(DeviceWait::Options{10s, {}, [&] { return stop.load(); }});
    auto stopper = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] { cancellable.await_bootloader(Model::QB3); }),
              "Stopped waiting for the Quillbox 3 bootloader device");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    stopper.get();
}

}  // namespace
