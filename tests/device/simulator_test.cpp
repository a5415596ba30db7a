// The device layer, the admin app client and libfido2 against virtual keys of the in-process
// simulator: a second implementation of the same protocols on the other side of the HID seam.
#include <gtest/gtest.h>

#include <thread>

#include "quillbox/cantrel/devices.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/device.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qbpk/device.hpp"
#include "quillbox/retries.hpp"
#include "sim/core/simulator.hpp"

using namespace quillbox;
using namespace quillbox::cantrel;
using namespace std::chrono_literals;

namespace {

class SimulatorTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so simulator exists before scope takes its platform;
    // scope then routes the device layer's HID calls to the virtual keys for the test's lifetime.
    SimulatorTest() : scope(simulator.platform()) {}

    // A key described by `edit` on top of the defaults (a QB3 on LPC55 running 1.8.2).
    template <class Edit>
    sim::VirtualKey& add(Edit edit) {
        // The description starts from the defaults, and only the fields that edit assigns differ.
        sim::KeyDescription description;
        edit(description);
        return simulator.add_key(std::move(description));
    }
    sim::VirtualKey& add() { return simulator.add_key({}); }

    // device() is empty while the key has no HID entry, for instance during a restart, and value()
    // then throws std::bad_optional_access.
    static std::string path_of(const sim::VirtualKey& key) { return key.device().value().path; }

    template <class Device>
    std::unique_ptr<Device> open(const sim::VirtualKey& key) {
        auto device = Device::open(path_of(key));
        // A null device is recorded as a failure but still returned, so a caller that goes on to
        // dereference it asserts on it first.
        EXPECT_NE(device, nullptr);
        return device;
    }

    // Waits (a bounded number of short pauses) until `condition` holds.
    template <class Condition>
    static bool eventually(Condition condition) {
        for (const Try& attempt : Retries(100, 0.02)) {
            (void)attempt;
            // Returns true at the first check that holds and false once the retries run out, so
            // callers wrap it in ASSERT_TRUE.
            if (condition())
                return true;
        }
        return false;
    }

    sim::Simulator simulator;
    platform::ScopedPlatform scope;
};

TEST_F(SimulatorTest, ListsBothModelsWithTheirIdentity) {
    // The UUID is built from two 64-bit halves and given to key a only.
    auto uuid = Uuid(0x0123456789ABCDEFull, 0x0011223344556677ull);
    add([](auto& d) {
        d.id = "pk";
        d.model = Model::QBPK;
        d.variant = AdminAppVariant::NRF52;
        d.firmware = Version(1, 2, 0);
    });
    add([&](auto& d) {
        d.id = "a";
        d.uuid = uuid;
        d.version_format = sim::VersionFormat::Packed;
    });
    add([](auto& d) {
        d.id = "b";
        d.variant = AdminAppVariant::NRF52;
        d.has_uuid = false;
    });

    // The listing puts both QB3 keys before the Passkey, although pk was added first.
    auto keys = cantrel::list();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0]->name(), "Quillbox 3");
    EXPECT_EQ(keys[0]->path(), path_of(simulator.key("a")));
    EXPECT_EQ(keys[0]->uuid(), uuid);
    EXPECT_EQ(keys[1]->uuid(), std::nullopt);
    EXPECT_EQ(keys[2]->name(), "Quillbox Passkey");
    // Without a configured UUID, the Passkey reports the one the simulator derives from its id.
    EXPECT_EQ(keys[2]->uuid(), sim::derived_uuid("pk"));

    auto& qb3 = dynamic_cast<CantrelDevice&>(*keys[0]);
    EXPECT_EQ(qb3.admin().version().to_string(), "v1.8.2");
    // Key a reports its version in the packed format, which reads as v1.8.2 but is not complete,
    // unlike the Passkey's version.
    EXPECT_FALSE(qb3.admin().version().complete());
    auto& qbpk = dynamic_cast<CantrelDevice&>(*keys[2]);
    EXPECT_EQ(qbpk.admin().version().to_string(), "v1.2.0");
    EXPECT_TRUE(qbpk.admin().version().complete());

    EXPECT_EQ(cantrel::list(Model::QBPK).size(), 1u);
    EXPECT_EQ(cantrel::open(path_of(simulator.key("pk")))->model(), Model::QBPK);
}

TEST_F(SimulatorTest, ReadsStatusOfEveryFirmwareGeneration) {
    struct Case {
        sim::FirmwareProfile profile;
        Status expected;
    };
    // NoStatus expects an all-empty Status, and the two short answers leave every field past what
    // they carry as nullopt.
    const Case cases[] = {
        {sim::FirmwareProfile::Current, Status{InitStatus(0x09), 60, 1004, AdminAppVariant::NRF52}},
        {sim::FirmwareProfile::NoStatus, Status{}},
        {sim::FirmwareProfile::ShortStatus1,
         Status{InitStatus(0x09), std::nullopt, std::nullopt, std::nullopt}},
        {sim::FirmwareProfile::ShortStatus4, Status{InitStatus(0x09), 60, 1004, std::nullopt}},
    };
    for (const auto& c : cases) {
        // Each case plugs a new key beside the earlier ones and opens it by its own path.
        auto& key = add([&](auto& d) {
            d.variant = AdminAppVariant::NRF52;
            d.profile = c.profile;
            d.init_status = 0x09;
        });
        auto device = open<qb3::QB3>(key);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->admin().status(), c.expected) << sim::to_string(c.profile);
    }
    // A variant number the client does not know reads as no variant instead of failing.
    auto& unknown_variant = add([](auto& d) { d.reported_variant = 7; });
    EXPECT_EQ(open<qb3::QB3>(unknown_variant)->admin().status().variant, std::nullopt);
}

TEST_F(SimulatorTest, RunsTheMaintenanceCommands) {
    auto& key = add([](auto& d) { d.locked = true; });
    auto device = open<qb3::QB3>(key);
    auto& admin = device->admin();

    EXPECT_TRUE(admin.is_locked());
    Bytes first = admin.rng();
    EXPECT_EQ(first.size(), RNG_LEN);
    // Two draws differ, so the bytes are not a fixed answer.
    EXPECT_NE(first, admin.rng());

    auto fields = admin.list_available_fields();
    ASSERT_GE(fields.size(), 2u);
    // The first two available fields are the built-in ones, in their order.
    EXPECT_EQ(fields[0], builtin_config_fields()[0]);
    EXPECT_EQ(fields[1], builtin_config_fields()[1]);

    EXPECT_EQ(admin.get_config("fido.disable_skip_up_timeout"), "false");
    admin.set_config("fido.disable_skip_up_timeout", "true");
    EXPECT_EQ(admin.get_config("fido.disable_skip_up_timeout"), "true");
    EXPECT_TRUE(admin.has_config("fido.disable_skip_up_timeout"));
    EXPECT_FALSE(admin.has_config("no.such.field"));
    try {
        admin.set_config("fido.disable_skip_up_timeout", "maybe");
        ADD_FAILURE();
    } catch (const CantrelException& e) {
        EXPECT_STREQ(e.what(), "Failed to set config value: ConfigStatus.INVALID_VALUE");
    }
    try {
        admin.get_config("no.such.field");
        ADD_FAILURE();
    } catch (const CantrelException& e) {
        EXPECT_STREQ(e.what(), "Failed to get config value: ConfigStatus.INVALID_KEY");
    }

    device->wink();
    // The virtual key counts each wink it receives.
    EXPECT_EQ(key.winks(), 1);
}

TEST_F(SimulatorTest, ResetsNeedATouch) {
    auto& key = add();
    auto device = open<qb3::QB3>(key);
    // A refused touch makes the reset fail; the later given touch succeeds, and both attempts
    // asked for a touch.
    key.set_touch(sim::TouchPolicy::refused());
    try {
        device->admin().factory_reset_app("secrets");
        ADD_FAILURE();
    } catch (const CantrelException& e) {
        EXPECT_STREQ(
            e.what(),
            "Failed to factory reset the application: Operation was not confirmed with touch");
    }
    key.set_touch(sim::TouchPolicy::given());
    EXPECT_TRUE(device->admin().factory_reset_app("secrets"));
    EXPECT_GE(key.touch_requests(), 2);
}

TEST_F(SimulatorTest, RebootsIntoTheBootloaderAfterATouchOnly) {
    auto& key = add();
    // A short presence timeout keeps the refused and never-answered cases quick; each throws
    // TimeoutException, and the key stays in firmware mode.
    key.set_user_presence_timeout(300ms);
    for (auto policy : {sim::TouchPolicy::refused(), sim::TouchPolicy::never()}) {
        key.set_touch(policy);
        auto device = open<qb3::QB3>(key);
        EXPECT_THROW(device->admin().reboot(BootMode::BOOTROM), TimeoutException);
    }
    EXPECT_EQ(key.mode(), sim::KeyMode::Firmware);

    key.set_touch(sim::TouchPolicy::given());
    std::string firmware_path = path_of(key);
    // The bootloader entry appears only after the reboot, hence the wait; it has its own path, and
    // no QB3 is listed meanwhile.
    EXPECT_TRUE(open<qb3::QB3>(key)->admin().reboot(BootMode::BOOTROM));
    ASSERT_TRUE(eventually([&] { return !qb3::QB3Bootloader::list().empty(); }));
    auto bootloaders = qb3::QB3Bootloader::list();
    EXPECT_EQ(bootloaders[0]->name(), "Quillbox 3 Bootloader (LPC55)");
    EXPECT_NE(bootloaders[0]->path(), firmware_path);
    EXPECT_EQ(qb3::QB3::list().size(), 0u);
    // cantrel::open also recognises the bootloader's path.
    EXPECT_NE(cantrel::open(bootloaders[0]->path()), nullptr);

    // Restarting returns the key to firmware mode, and the bootloader entry goes away.
    key.restart();
    ASSERT_TRUE(eventually([&] { return qb3::QB3::list().size() == 1; }));
    EXPECT_TRUE(qb3::QB3Bootloader::list().empty());
}

TEST_F(SimulatorTest, RebootsIntoTheFirmwareAndComesBack) {
    auto& key = add();
    std::string path = path_of(key);
    auto device = open<qb3::QB3>(key);
    // A plain reboot restarts the firmware; the key's HID entry is briefly gone, so the test waits
    // for it before reading the path.
    EXPECT_TRUE(device->reboot());
    // The key keeps its path across a restart in the same mode.
    ASSERT_TRUE(eventually([&] { return key.device().has_value(); }));
    EXPECT_EQ(path_of(key), path);
    EXPECT_NE(qb3::QB3::open(path), nullptr);
}

TEST_F(SimulatorTest, AnUnpluggedKeyLeavesTheListingAndItsObjectFails) {
    auto& gone = add([](auto& d) { d.id = "gone"; });
    add([](auto& d) { d.id = "stays"; });
    auto device = open<qb3::QB3>(gone);
    // The object opened before the unplug then fails with an IoError whose error number is EIO.
    gone.unplug();
    auto keys = cantrel::list();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->path(), path_of(simulator.key("stays")));
    try {
        device->admin().status();
        ADD_FAILURE();
    } catch (const IoError& e) {
        EXPECT_EQ(e.error_number(), EIO);
    }
}

// Faults of the virtual key's CTAPHID answers, met by the client as its fakes promise.
TEST_F(SimulatorTest, MeetsFaultyAnswers) {
    using Kind = sim::Fault::Kind;
    auto& key = add();
    // Short timeouts keep the truncated answer's wait brief; from_device builds the QB3 on a
    // connection opened with them.
    ctaphid::Options quick;
    quick.timeouts.idle = 2s;
    quick.timeouts.continuation = 200ms;
    auto device = qb3::QB3::from_device(ctaphid::Connection::open(path_of(key), quick));

    // The key answers LOCKED with no bytes where one is expected.
    key.inject_fault(sim::Fault::of(Kind::WrongLength));
    try {
        device->admin().is_locked();
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "The response for the CTAPHID LOCKED command has an unexpected length "
                     "(expected: 1, actual: 0)");
    }
    // A truncated answer never completes, so the wait ends in TimeoutError; a bad continuation
    // sequence gives ValueError.
    key.inject_fault(sim::Fault::of(Kind::Truncated));
    EXPECT_THROW(device->admin().rng(), TimeoutError);
    key.inject_fault(sim::Fault::of(Kind::BadSequence));
    EXPECT_THROW(device->admin().rng(), ValueError);
    // Status 0x01 on the status command reads as an empty Status, as for firmware without that
    // command; 0x0B is passed on as CtapError.
    key.inject_ctap_error(0x01);
    EXPECT_EQ(device->admin().status(), Status{});
    key.inject_ctap_error(0x0B);
    EXPECT_THROW(device->admin().status(), CtapError);
    key.inject_ctap_error(0x06);  // busy on another channel for a moment: tried again
    EXPECT_NO_THROW(device->admin().status());
    // Every failure above left the connection usable.
    EXPECT_EQ(device->admin().rng().size(), RNG_LEN);

    // An answer longer than one report: the key vanishes after its first packet.
    key.inject_fault(sim::Fault::of(Kind::DropLink));
    EXPECT_THROW(device->admin().list_available_fields(), IoError);
}

TEST_F(SimulatorTest, Fido2ReadsGetInfoOfAVirtualKey) {
    auto& plain = add([](auto& d) { d.id = "plain"; });
    auto& with_pin = add([](auto& d) {
        d.id = "pin";
        d.fido2 = {{"pin", "123456"}, {"pin_protocols", {1}}};
    });
    // The QB3 connection stays open while libfido2 opens the same key, and it still answers
    // afterwards at the status check.
    auto device = open<qb3::QB3>(plain);  // the device layer's connection stays open meanwhile

    auto fido = fido2::Fido2Device::open(path_of(plain));
    const auto& info = fido->info();
    EXPECT_EQ(info.versions, (std::vector<std::string>{"FIDO_2_0", "FIDO_2_1"}));
    EXPECT_EQ(info.extensions, (std::vector<std::string>{"credProtect", "hmac-secret"}));
    EXPECT_EQ(info.client_pin(), false);
    EXPECT_EQ(info.pin_protocols, (std::vector<std::uint8_t>{2, 1}));
    EXPECT_EQ(to_hex(info.aaguid), "dcf4f575fd9c4625acc03a189e48801a");
    EXPECT_EQ(info.max_msg_size, 1200u);
    EXPECT_EQ(device->admin().status().init_status, InitStatus(0));

    auto other = fido2::Fido2Device::open(path_of(with_pin));
    // The second key's PIN turns clientPin true, and its protocol list replaces the default 2, 1.
    EXPECT_EQ(other->info().client_pin(), true);
    EXPECT_EQ(other->info().pin_protocols, std::vector<std::uint8_t>{1});

    // add returns the key, whose device() supplies the Passkey's HID path.
    auto qbpk = add([](auto& d) {
                    d.model = Model::QBPK;
                    d.variant = AdminAppVariant::NRF52;
                }).device();
    EXPECT_EQ(fido2::Fido2Device::open(qbpk->path)->info().versions.size(), 2u);
}

}  // namespace
