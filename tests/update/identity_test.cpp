// An update follows its key by identity through both bootloaders: with other keys of the same
// model connected (running firmware, already in a bootloader, sent into one while the update
// waits), the key updated is the one the update started with and no other is written to. A
// bootloader that cannot tell its identity is taken only when nothing else could be the key;
// otherwise the update stops before anything is written and names the candidates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"
#include "quillbox/cantrel/update/updater.hpp"
#include "update/support/rig.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::cantrel;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A key of the table: its id, variant and what it does before or during the update.
struct KeySetup {
    std::string id;
    AdminAppVariant variant = AdminAppVariant::LPC55;
    std::chrono::milliseconds reboot_delay{50};
    bool bootloader_identity = true;
    bool in_bootloader_first = false;  // sent into its bootloader before the update starts
};

struct Case {
    std::string name;
    std::vector<KeySetup> keys;  // the first is the key updated
    // Keys sent into their bootloaders while the update waits for the key's own.
    std::vector<std::string> into_bootloader_during_wait;
    // Empty: the update succeeds. Otherwise a text its failure holds.
    std::string failure;
    // The wait looks only once the key's own bootloader shows beside those keys.
    bool all_there_first = false;
};

class IdentityTest : public ::testing::Test {
  protected:
    IdentityTest() : platform(simulator.platform()) {
        bench.release("v1.8.3", [](auto& o) { o.image_size = 16 * 1024; });
    }

    sim::VirtualKey& add(const KeySetup& setup) {
        sim::KeyDescription description;
        description.id = setup.id;
        description.variant = setup.variant;
        description.firmware = Version(1, 8, 2);
        description.reboot_delay = setup.reboot_delay;
        description.bootloader_identity = setup.bootloader_identity;
        bench.provision(description);
        return simulator.add_key(description);
    }

    // Asks the key for its bootloader (the touch is given); with `wait`, until it shows.
    void to_bootloader(const std::string& id, bool wait) {
        auto& key = simulator.key(id);
        {
            auto device = cantrel::open(key.device().value().path);
            dynamic_cast<CantrelDevice&>(*device).admin().reboot(BootMode::BOOTROM);
        }
        for (int i = 0; wait && i < 500 && !in_bootloader(key); ++i)
            std::this_thread::sleep_for(10ms);
        if (wait) {
            ASSERT_TRUE(in_bootloader(key)) << id;
        }
    }

    // An LPC55 ROM shows on the HID bus, an nRF52 bootloader as a serial port.
    static bool in_bootloader(const sim::VirtualKey& key) {
        if (key.mode() == sim::KeyMode::Lpc55Bootloader)
            return key.device().has_value();
        return key.mode() == sim::KeyMode::Nrf52Bootloader && key.serial_port().has_value();
    }

    // What tells whether a key was written to: its mode, version, touches and received firmware.
    static std::string state_of(const sim::VirtualKey& key) {
        return fmt::format("{} {} touches={} dfu={}", sim::to_string(key.mode()),
                           key.firmware().to_string(), key.touch_requests(),
                           key.nrf52_dfu() ? key.nrf52_dfu()->describe().dump() : "-");
    }

    // Updates the key `id` to v1.8.3; the failure's message, or none.
    std::optional<std::string> update(const std::string& id, const std::vector<std::string>& during,
                                      bool all_there_first) {
        ui = update_test::RecordingUi();
        ui.on_call["pre_bootloader_hint"] = [this, id, during, all_there_first] {
            for (const auto& other : during)
                to_bootloader(other, all_there_first);
            for (int i = 0; all_there_first && i < 500 && !in_bootloader(simulator.key(id)); ++i)
                std::this_thread::sleep_for(10ms);
        };
        DeviceWait waits(DeviceWait::Options{50ms, {}, {}});
        Updater updater(ui, waits);
        auto hooks = update_test::test_hooks(&pauses);
        hooks.parse_image = {};
        updater.set_hooks(hooks);
        auto device = cantrel::open(simulator.key(id).device().value().path);
        try {
            updater.update(*device, std::nullopt, std::nullopt);
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

    update_test::ReleaseBench bench{true};
    sim::Simulator simulator;
    platform::ScopedPlatform platform;
    update_test::RecordingUi ui;
    std::vector<double> pauses;
};

TEST_F(IdentityTest, TheKeyUpdatedIsTheOneTheUpdateStartedWith) {
    const std::vector<Case> cases{
        {"two keys of one model, both running firmware", {{"a"}, {"b"}}, {}, ""},
        {"another key already in its nRF52 bootloader while the key restarts slowly",
         {{"slow", AdminAppVariant::LPC55, 1500ms},
          {"other", AdminAppVariant::NRF52, 50ms, true, true}},
         {},
         ""},
        {"another key already in its LPC55 bootloader",
         {{"a", AdminAppVariant::NRF52, 300ms}, {"rom", AdminAppVariant::LPC55, 50ms, true, true}},
         {},
         ""},
        {"a foreign bootloader appears during the wait, before the key's own",
         {{"slow", AdminAppVariant::LPC55, 1500ms}, {"foreign", AdminAppVariant::LPC55, 50ms}},
         {"foreign"},
         ""},
        {"the key's own bootloader appears late, beside a key running firmware",
         {{"late", AdminAppVariant::NRF52, 2000ms}, {"b", AdminAppVariant::NRF52}},
         {},
         ""},
        {"the key's bootloader tells no identity, beside another key's bootloader that does",
         {{"mute", AdminAppVariant::LPC55, 300ms, false},
          {"other", AdminAppVariant::LPC55, 50ms, true, true}},
         {},
         ""},
        {"the key's nRF52 bootloader tells no identity, beside a key running firmware",
         {{"mute", AdminAppVariant::NRF52, 50ms, false}, {"b", AdminAppVariant::NRF52}},
         {},
         ""},
        {"two bootloaders that tell no identity: nothing is written",
         {{"mute", AdminAppVariant::LPC55, 50ms, false},
          {"also-mute", AdminAppVariant::LPC55, 50ms, false}},
         {"also-mute"},
         "Cannot tell which Quillbox 3 bootloader device is the key being updated: ",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& key : simulator.keys())
            simulator.remove_key(key->id());
        for (const auto& setup : c.keys) {
            add(setup);
            if (setup.in_bootloader_first)
                to_bootloader(setup.id, true);
        }
        const std::string target = c.keys.front().id;
        std::map<std::string, std::string> before;
        for (std::size_t i = 1; i < c.keys.size(); ++i)
            before[c.keys[i].id] = state_of(simulator.key(c.keys[i].id));

        const auto failure = update(target, c.into_bootloader_during_wait, c.all_there_first);

        if (c.failure.empty()) {
            ASSERT_FALSE(failure) << *failure;
            EXPECT_EQ(simulator.key(target).mode(), sim::KeyMode::Firmware);
            EXPECT_EQ(simulator.key(target).firmware(), Version(1, 8, 3));
        } else {
            ASSERT_TRUE(failure);
            EXPECT_THAT(*failure, HasSubstr(c.failure));
            // Both candidates are named, and neither was written to.
            for (const auto& setup : c.keys)
                EXPECT_THAT(*failure, HasSubstr("sim:" + setup.id + ":"));
            EXPECT_TRUE(ui.progress["Update"].empty());
        }
        // After a stop, the key itself must not have been written to either.
        for (std::size_t i = c.failure.empty() ? 1 : 0; i < c.keys.size(); ++i) {
            const auto& id = c.keys[i].id;
            if (i > 0 && std::find(c.into_bootloader_during_wait.begin(),
                                   c.into_bootloader_during_wait.end(),
                                   id) == c.into_bootloader_during_wait.end()) {
                EXPECT_EQ(state_of(simulator.key(id)), before[id]) << id;
            }
            // Restarted, every other key still runs its old firmware: none was erased.
            auto& other = simulator.key(id);
            other.restart();
            for (int t = 0; t < 300 && !(other.device() && other.mode() == sim::KeyMode::Firmware);
                 ++t)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(other.mode(), sim::KeyMode::Firmware) << id;
            EXPECT_EQ(other.firmware(), Version(1, 8, 2)) << id;
        }
    }
}

// Without follow() a wait takes any key of the model, as the waits always did; follow() reads
// the key's identity and notes the keys beside it.
TEST_F(IdentityTest, FollowNotesTheKeyAndTheKeysBesideIt) {
    add({"a"});
    add({"b", AdminAppVariant::NRF52});
    add({"c", AdminAppVariant::LPC55, 50ms, true, true});
    to_bootloader("c", true);
    DeviceWait waits(DeviceWait::Options{20ms, {}, {}});
    EXPECT_FALSE(waits.followed());
    auto device = cantrel::open(simulator.key("a").device().value().path);
    waits.follow(*device);
    ASSERT_TRUE(waits.followed());
    const FollowedKey& followed = *waits.followed();
    EXPECT_EQ(followed.uuid, simulator.key("a").description().uuid);
    EXPECT_EQ(followed.path, device->path());
    EXPECT_EQ(followed.other_paths.size(), 2u);
    EXPECT_TRUE(followed.other_paths.contains(simulator.key("c").device().value().path));
    EXPECT_TRUE(followed.other_uuids.contains(*simulator.key("b").description().uuid));

    // Waiting for a key running firmware now takes only "a", not "b".
    auto found = waits.await_device(Model::QB3, 5, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uuid(), simulator.key("a").description().uuid);
}

}  // namespace
