#pragma once
// Virtual nRF52 keys of the in-process simulator, sent into their serial DFU bootloader with the
// admin app's UPDATE, and DFU packages from the test maker whose keys the settings trust.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quillbox/cantrel/bootloader/nrf52.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qbpk/bootloader.hpp"
#include "quillbox/qbpk/device.hpp"
#include "quillbox/retries.hpp"
#include "quillbox/settings.hpp"
#include "sim/core/simulator.hpp"
#include "sim/maker/nrf52/dfu_package_writer.hpp"

namespace nrf52_sim {

using namespace quillbox;
namespace maker = quillbox::sim::maker::nrf52;

inline const maker::SigningKeys& maker_keys() {
    static const auto keys = maker::SigningKeys::generate();
    return keys;
}

inline Settings trusting_the_maker() {
    Settings settings;
    for (auto model : {Model::QB3, Model::QBPK})
        settings.nrf52_signature_keys[std::string(model_code(model))] = maker_keys().listed(model);
    return settings;
}

// Progress reports of one update.
using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class UpdateTest : public ::testing::Test {
  protected:
    UpdateTest() : settings_(trusting_the_maker()), scope_(simulator_.platform()) {}

    // A key running `firmware` whose bootloader trusts the maker's official key of its model.
    sim::VirtualKey& add_key(Model model, Version firmware = Version(1, 2, 2)) {
        sim::KeyDescription description;
        description.model = model;
        description.variant = cantrel::AdminAppVariant::NRF52;
        description.firmware = firmware;
        description.reboot_delay = std::chrono::milliseconds(50);
        description.nrf52_dfu = {
            {"public_keys",
             {to_hex(maker_keys().key(model, maker::Signer::Official).public_der())}}};
        return simulator_.add_key(std::move(description));
    }

    static Bytes package(Model model, Version version, std::size_t size = 20000,
                         std::optional<maker::PackageFault> fault = std::nullopt,
                         maker::Signer signer = maker::Signer::Official) {
        return maker::make_dfu_package(maker_keys(), {model, version, size, signer, fault});
    }

    // Waits a bounded time for `condition`.
    template <class Condition>
    static bool eventually(Condition condition) {
        for (const Try& attempt : Retries(250, 0.02)) {
            (void)attempt;
            if (condition())
                return true;
        }
        return false;
    }

    // UPDATE through the admin app; the key leaves for its bootloader.
    void enter_bootloader(sim::VirtualKey& key) {
        auto path = key.device().value().path;
        bool rebooted = key.description().model == Model::QB3
                            ? qb3::QB3::open(path)->admin().reboot(cantrel::BootMode::BOOTROM)
                            : qbpk::QBPK::open(path)->admin().reboot(cantrel::BootMode::BOOTROM);
        ASSERT_TRUE(rebooted);
        ASSERT_TRUE(eventually([&] { return key.serial_port().has_value(); }));
    }

    // The key's bootloader as the library finds it, ready to update at once.
    template <class Bootloader>
    std::unique_ptr<Bootloader> bootloader() {
        std::unique_ptr<Bootloader> found;
        EXPECT_TRUE(eventually([&] {
            auto listed = Bootloader::list();
            if (!listed.empty())
                found = std::move(listed.front());
            return found != nullptr;
        }));
        if (found)
            found->set_settle_delay(std::chrono::milliseconds(0));
        return found;
    }

    template <class Bootloader>
    Reports update(Bootloader& bootloader, ByteView data) {
        Reports reports;
        bootloader.update(data, [&](std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(done, total);
        });
        return reports;
    }

    // The version the key's firmware reports once it is back.
    template <class Device>
    Version version_after_restart(sim::VirtualKey& key) {
        EXPECT_TRUE(eventually([&] { return key.device().has_value(); }));
        return Device::open(key.device().value().path)->admin().version();
    }

    ScopedSettings settings_;
    sim::Simulator simulator_;
    platform::ScopedPlatform scope_;
};

inline std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace nrf52_sim
