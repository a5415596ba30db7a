/*
 * Exercises the device classes on a fake platform: checks of vendor and product ids, opening by
 * path, listing by model, ownership of the connection, vendor application calls, LPC55 and nRF52
 * bootloaders, and the model-independent open and list functions. Opening by path turns a wrong
 * id, an empty status or a missing CTAPHID interface into an absent result with a logged warning.
 * Listing instead lets such a failure escape for the whole list. The log checks rely on
 * fake::LogCapture receiving warnings from the quillbox.cantrel logger.
 */
#include <gtest/gtest.h>

#include "ctaphid/log_capture.hpp"
#include "device/fake_firmware.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/qb3.hpp"
#include "quillbox/qbpk/bootloader.hpp"
#include "quillbox/qbpk/device.hpp"
#include "quillbox/qbpk/qbpk.hpp"

using namespace quillbox;
using namespace quillbox::cantrel;
using Reply = fake::FakeKey::Reply;

namespace {

// Reduces each device to "path name", so a whole listing, in its order, compares in one assertion.
std::vector<std::string> paths_of(const std::vector<std::unique_ptr<CantrelBase>>& devices) {
    std::vector<std::string> paths;
    for (const auto& device : devices)
        paths.push_back(device->path() + " " + device->name());
    return paths;
}

TEST(DeviceClasses, ConstructionChecksIdsAndAsksForTheStatus) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw1", 0x42F3);
    auto connection = ctaphid::Connection::open("/dev/hidraw1");
    try {
        // A passkey's product id 0x42F3 is refused by the Quillbox 3 class before any request is
        // sent.
        qb3::QB3::from_device(std::move(connection));
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Not a Quillbox 3 device: expected VID:PID 20a0:42b2, got 20a0:42f3");
    }
    EXPECT_TRUE(platform.key("/dev/hidraw1").requests.empty());  // nothing sent to the wrong key

    // The same key opened again is accepted by the passkey class, whose construction sends exactly
    // one request, the status subcommand 0x80.
    auto qbpk = qbpk::QBPK::from_device(ctaphid::Connection::open("/dev/hidraw1"));
    EXPECT_EQ(qbpk->name(), "Quillbox Passkey");
    EXPECT_EQ(qbpk->model(), Model::QBPK);
    EXPECT_EQ(qbpk->vid(), 0x20A0);
    EXPECT_EQ(qbpk->pid(), 0x42F3);
    EXPECT_EQ(qbpk->path(), "/dev/hidraw1");
    // Logger names are quillbox.cantrel. followed by the device path.
    EXPECT_EQ(qbpk->logger().name(), "quillbox.cantrel./dev/hidraw1");
    EXPECT_EQ(qbpk->fido2_certs().size(), 1u);
    ASSERT_EQ(platform.key("/dev/hidraw1").requests.size(), 1u);
    EXPECT_EQ(platform.key("/dev/hidraw1").requests[0].payload, Bytes{0x80});
}

TEST(DeviceClasses, OpeningByPathGivesAbsentWithAWarning) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw1", 0x42B2);
    platform.add_key("/dev/hidraw2", 0x42F3);
    auto& empty_status = platform.add_key("/dev/hidraw3", 0x42B2);
    empty_status.admin[0x80] = Reply::answer({});
    auto& refusing = platform.add_key("/dev/hidraw4", 0x42B2);
    refusing.admin[0x80] = Reply::failure(0x02);
    platform.add_hid("/dev/hidraw5", 0x20A0, 0x42DD);

    struct Case {
        const char* path;
        bool found;
        const char* warning;
    };
    // A wrong product id, an empty status, a HID device without CTAPHID and a missing path all
    // give nullptr with a warning.
    const Case cases[] = {
        {"/dev/hidraw1", true, nullptr},
        {"/dev/hidraw2", false, "No Quillbox device at path /dev/hidraw2"},
        {"/dev/hidraw3", false, "No Quillbox device at path /dev/hidraw3"},
        {"/dev/hidraw5", false, "No CTAPHID device at path /dev/hidraw5"},
        {"/dev/hidraw9", false, "No CTAPHID device at path /dev/hidraw9"},
    };
    for (const auto& c : cases) {
        fake::LogCapture log;
        auto device = qb3::QB3::open(c.path);
        EXPECT_EQ(device != nullptr, c.found) << c.path;
        if (c.warning) {
            EXPECT_TRUE(log.contains(std::string("WARNING") + " quillbox.cantrel " + c.warning))
                << log.text();
        }
    }
    // A failure that is not a value failure is passed on.
    EXPECT_THROW(qb3::QB3::open("/dev/hidraw4"), CtapError);
}

TEST(DeviceClasses, ListsEveryKeyOfAModelAndFailsAsAWhole) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw3", 0x42B2);
    platform.add_key("/dev/hidraw1", 0x42F3);
    platform.add_key("/dev/hidraw2", 0x42B2);
    // This entry has the same ids as a Quillbox 3 but no CTAPHID, so list() leaves it out.
    platform.add_hid("/dev/hidraw4", 0x20A0, 0x42B2);  // a second interface without CTAPHID

    auto keys = qb3::QB3::list();
    ASSERT_EQ(keys.size(), 2u);
    // Results follow the platform's enumeration order, not path order.
    EXPECT_EQ(keys[0]->path(), "/dev/hidraw3");  // enumeration order
    EXPECT_EQ(keys[1]->path(), "/dev/hidraw2");
    EXPECT_EQ(qbpk::QBPK::list().size(), 1u);

    // One key with an empty status answer makes the whole listing throw, instead of that key being
    // skipped.
    platform.add_key("/dev/hidraw6", 0x42B2).admin[0x80] = Reply::answer({});
    EXPECT_THROW(qb3::QB3::list(), ValueError);
}

TEST(DeviceClasses, DeviceObjectsOwnTheirConnection) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw1", 0x42B2);
    auto& key = platform.key("/dev/hidraw1");
    {
        auto device = qb3::QB3::open("/dev/hidraw1");
        // open_ports counts the fake key's open connections: one while the device lives and none
        // after close().
        EXPECT_EQ(key.open_ports, 1);
        device->wink();
        EXPECT_EQ(key.requests.back().command, 0x08);
        device->close();
        EXPECT_EQ(key.open_ports, 0);
        // A second close() does nothing, later calls fail with IoError, and the path stays
        // readable.
        device->close();
        EXPECT_THROW(device->wink(), IoError);
        EXPECT_EQ(device->path(), "/dev/hidraw1");
    }
    {
        // Listed devices also hold their connection until the vector goes out of scope.
        auto listed = qb3::QB3::list();
        EXPECT_EQ(key.open_ports, 1);
    }
    EXPECT_EQ(key.open_ports, 0);
}

TEST(DeviceClasses, VendorCallsCarryCommandAndPayload) {
    fake::FakePlatform platform;
    auto& firmware = platform.add_key("/dev/hidraw1", 0x42B2);
    // App::SECRETS goes out as vendor command 0x70. call_app passes the payload through unchanged
    // and checks the answer against the expected length given as its second argument.
    firmware.apps[0x70] = Reply::answer({0x90, 0x00});
    auto device = qb3::QB3::open("/dev/hidraw1");
    EXPECT_EQ(device->call_app(App::SECRETS, 2, Bytes{0x00, 0xA4}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(platform.key("/dev/hidraw1").requests.back().payload, (Bytes{0x00, 0xA4}));
    try {
        device->call_app(App::SECRETS, 3);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "The response for the CTAPHID SECRETS command has an unexpected length "
                     "(expected: 3, actual: 2)");
    }
    // Unlike admin commands, a refused app call raises CtapError, and a vanished key raises
    // IoError.
    firmware.apps[0x70] = Reply::failure(0x01);
    EXPECT_THROW(device->call_app(App::SECRETS), CtapError);  // only the admin app makes it absent
    firmware.apps[0x70] = Reply::vanish();
    EXPECT_THROW(device->call_app(App::SECRETS), IoError);
}

TEST(Lpc55Bootloader, ListsUnopenedBootloadersAndSkipsForeignEntries) {
    fake::FakePlatform platform;
    platform.add_hid("/dev/hidraw7", 0x20A0, 0x42DD);
    platform.add_hid("/dev/hidraw8", 0x1FC9, 0x0021);
    // ignore_filter makes the backend return every HID entry, so the lister itself must skip the
    // foreign 1FC9:0021 entry, which it does with a warning.
    platform.backend().ignore_filter = true;
    fake::LogCapture log;
    auto listed = qb3::QB3BootloaderLpc55::list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->path(), "/dev/hidraw7");
    EXPECT_EQ(listed[0]->variant(), Variant::LPC55);
    EXPECT_EQ(listed[0]->model(), Model::QB3);
    EXPECT_EQ(listed[0]->name(), "Quillbox 3 Bootloader (LPC55)");
    // Listing builds bootloader objects without opening them, so the backend's opened count stays
    // zero.
    EXPECT_FALSE(listed[0]->is_connected());
    EXPECT_EQ(platform.backend().opened, 0);
    EXPECT_TRUE(
        log.contains("WARNING quillbox.cantrel Invalid Quillbox 3 LPC55 bootloader returned by "
                     "enumeration: Bootloader (0x1FC9, "
                     "0x0021)path=/dev/hidraw8"))
        << log.text();
}

TEST(Lpc55Bootloader, OpensByPath) {
    fake::FakePlatform platform;
    platform.add_hid("/dev/hidraw7", 0x20A0, 0x42DD);
    platform.add_hid("/dev/hidraw8", 0x20A0, 0x42B2);
    platform.add_hid("/dev/hidraw9", 0x20A0, 0x42DD);
    // hidraw9 is added twice, so that one path matches two HID entries.
    platform.add_hid("/dev/hidraw9", 0x20A0, 0x42DD);

    struct Case {
        const char* path;
        bool found;
        const char* warning;
    };
    // A non-HID path, a Quillbox 3 key's id and a path with two entries each give nullptr with
    // their own warning.
    const Case cases[] = {
        {"/dev/hidraw7", true, nullptr},
        {"/dev/ttyACM0", false, "No HID device at /dev/ttyACM0"},
        {"/dev/hidraw8", false, "No Quillbox 3 bootloader at path /dev/hidraw8"},
        {"/dev/hidraw9", false,
         "Multiple HID devices at /dev/hidraw9: Bootloader (0x20A0, 0x42DD)path=/dev/hidraw9"},
    };
    for (const auto& c : cases) {
        fake::LogCapture log;
        auto bootloader = qb3::QB3BootloaderLpc55::open(c.path);
        EXPECT_EQ(bootloader != nullptr, c.found) << c.path;
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
    }
    // Opening by path also opens nothing on the backend.
    EXPECT_EQ(platform.backend().opened, 0);

    auto bootloader = qb3::QB3Bootloader::open("/dev/hidraw7");
    ASSERT_NE(bootloader, nullptr);
    {
        // BootloaderScope connects the bootloader, which raises opened to 1; connect() on a
        // connected bootloader opens nothing more.
        BootloaderScope scope(*bootloader);
        EXPECT_EQ(platform.backend().opened, 1);
        bootloader->connect();  // already connected: nothing more is opened
        EXPECT_EQ(platform.backend().opened, 1);
    }
    bootloader->close();
}

// A bootloader that was never connected refuses every operation; none pretends to succeed.
TEST(Bootloaders, OperationsNeedAConnection) {
    fake::FakePlatform platform;
    platform.add_hid("/dev/hidraw7", 0x20A0, 0x42DD);
    auto bootloader = qb3::QB3BootloaderLpc55::open("/dev/hidraw7");
    ASSERT_NE(bootloader, nullptr);
    bool progressed = false;
    try {
        // update() fails with the connection error before it calls the progress callback even
        // once.
        bootloader->update(Bytes{1, 2, 3},
                           [&](std::uint64_t, std::uint64_t) { progressed = true; });
        ADD_FAILURE();
    } catch (const McuBootConnectionError& e) {
        EXPECT_STREQ(e.what(), "MBoot: Connection issue -> Device not opened");
    }
    EXPECT_FALSE(progressed);
    EXPECT_THROW(bootloader->uuid(), McuBootConnectionError);
    EXPECT_THROW(bootloader->reboot(), McuBootConnectionError);

    // No serial-port lister yet: nRF52 bootloaders cannot be seen.
    EXPECT_TRUE(qb3::QB3BootloaderNrf52::list().empty());
    // The passkey bootloader lists nothing, and opening a serial path gives nullptr.
    EXPECT_TRUE(qbpk::QBPKBootloader::list().empty());
    EXPECT_EQ(qbpk::QBPKBootloader::open("/dev/ttyACM0"), nullptr);
}

TEST(DeviceLayer, ListsBothModelsInOrder) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw1", 0x42F3);
    platform.add_key("/dev/hidraw2", 0x42B2);
    platform.add_hid("/dev/hidraw3", 0x20A0, 0x42DD);
    platform.add_key("/dev/hidraw4", 0x42B2);

    // qb3::list() puts bootloaders before keys; cantrel::list() adds passkeys after all Quillbox 3
    // devices, and a model argument keeps only that model.
    EXPECT_EQ(paths_of(qb3::list()),
              (std::vector<std::string>{"/dev/hidraw3 Quillbox 3 Bootloader (LPC55)",
                                        "/dev/hidraw2 Quillbox 3", "/dev/hidraw4 Quillbox 3"}));
    EXPECT_EQ(paths_of(cantrel::list()),
              (std::vector<std::string>{"/dev/hidraw3 Quillbox 3 Bootloader (LPC55)",
                                        "/dev/hidraw2 Quillbox 3", "/dev/hidraw4 Quillbox 3",
                                        "/dev/hidraw1 Quillbox Passkey"}));
    EXPECT_EQ(paths_of(cantrel::list(Model::QBPK)),
              (std::vector<std::string>{"/dev/hidraw1 Quillbox Passkey"}));
}

TEST(DeviceLayer, OpensAKeyOfEitherModelAndMode) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw1", 0x42F3);
    platform.add_key("/dev/hidraw2", 0x42B2);
    platform.add_hid("/dev/hidraw3", 0x20A0, 0x42DD);

    // cantrel::open picks the class that fits whatever is at the path; a model argument or a
    // model-specific open gives nullptr when it does not match.
    EXPECT_EQ(cantrel::open("/dev/hidraw1")->name(), "Quillbox Passkey");
    EXPECT_EQ(cantrel::open("/dev/hidraw2")->name(), "Quillbox 3");
    EXPECT_EQ(cantrel::open("/dev/hidraw3")->name(), "Quillbox 3 Bootloader (LPC55)");
    EXPECT_EQ(cantrel::open("/dev/hidraw1", Model::QB3), nullptr);
    EXPECT_EQ(qbpk::open("/dev/hidraw3"), nullptr);
    EXPECT_EQ(cantrel::open("/dev/hidraw9"), nullptr);
}

TEST(DeviceLayer, RefusesTwoKeysAtOnePath) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw2", 0x42B2);
    platform.add_hid("/dev/hidraw3", 0x20A0, 0x42DD);
    try {
        // only_one throws when both opens found a device, naming the path it was given rather than
        // the devices' own paths, and it gives nullptr when both are empty.
        detail::only_one("/dev/x", qb3::QB3::open("/dev/hidraw2"),
                         qb3::QB3Bootloader::open("/dev/hidraw3"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Found multiple devices at path /dev/x");
    }
    EXPECT_EQ(detail::only_one("/dev/x", std::unique_ptr<qb3::QB3>(),
                               std::unique_ptr<qb3::QB3Bootloader>()),
              nullptr);
}

}  // namespace
