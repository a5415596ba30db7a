#pragma once
// A simulator with one Quillbox 3 (LPC55) whose ROM trusts the test identity, and the way into
// its bootloader.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fixture.hpp"
#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/qb3.hpp"
#include "sim/core/simulator.hpp"

namespace lpc55_test {

inline bool wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class RomFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbox::sim::KeyDescription description;
        description.id = "qb3";
        description.firmware = quillbox::Version(1, 8, 1);
        description.reboot_delay = std::chrono::milliseconds(20);
        description.lpc55_rom = quillbox::sim::maker::lpc55_rom_scenario(identity());
        customise(description);
        key_ = &simulator_.add_key(description);
        platform_ = std::make_unique<quillbox::platform::ScopedPlatform>(simulator_.platform());
        settings_ = std::make_unique<quillbox::ScopedSettings>(trusting_settings());
    }
    void TearDown() override {
        platform_.reset();
        settings_.reset();
    }
    virtual void customise(quillbox::sim::KeyDescription&) {}

    // Reboots the firmware-mode key into its ROM bootloader and gives the bootloader, unopened.
    std::unique_ptr<quillbox::qb3::QB3BootloaderLpc55> enter_bootloader() {
        {
            auto keys = quillbox::qb3::QB3::list();
            EXPECT_EQ(keys.size(), 1u);
            if (keys.empty())
                return nullptr;
            keys[0]->admin().reboot(quillbox::cantrel::BootMode::BOOTROM);
        }
        return bootloader();
    }

    // The ROM bootloader once it is on the bus.
    std::unique_ptr<quillbox::qb3::QB3BootloaderLpc55> bootloader() {
        std::unique_ptr<quillbox::qb3::QB3BootloaderLpc55> found;
        wait_until([&] {
            auto listed = quillbox::qb3::QB3BootloaderLpc55::list();
            if (!listed.empty())
                found = std::move(listed.front());
            return found != nullptr;
        });
        EXPECT_NE(found, nullptr);
        return found;
    }

    // Waits for the key to run its firmware again and gives the version it reports.
    std::optional<quillbox::Version> firmware_version() {
        std::optional<quillbox::Version> version;
        wait_until([&] {
            auto keys = quillbox::qb3::QB3::list();
            if (!keys.empty())
                version = keys[0]->admin().version();
            return version.has_value();
        });
        return version;
    }

    quillbox::sim::Simulator simulator_;
    quillbox::sim::VirtualKey* key_ = nullptr;
    std::unique_ptr<quillbox::platform::ScopedPlatform> platform_;
    std::unique_ptr<quillbox::ScopedSettings> settings_;
};

}  // namespace lpc55_test
