// Merging listings into the records the window holds, and dropping vanished keys.
#include <QFile>

#include <atomic>
#include <thread>

#include "quillbox/errors.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/device_manager.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"

using namespace quillboxapp;
using apptest::bootloader_key;
using apptest::FakeMachine;
using apptest::firmware_key;

class DeviceManagerTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row builds two records from a bootloader flag, a path and a UUID number, where 0 means
    // the key reports no UUID. The rows pin the rules: at one path, records match unless their
    // UUIDs differ, and a firmware record against a bootloader record fails. At different paths,
    // the UUIDs decide, so two firmware records without a UUID also match.
    void match_rules_data() {
        QTest::addColumn<bool>("a_boot");
        QTest::addColumn<QString>("a_path");
        QTest::addColumn<int>("a_uuid");  // 0: the key reports none
        QTest::addColumn<bool>("b_boot");
        QTest::addColumn<QString>("b_path");
        QTest::addColumn<int>("b_uuid");
        QTest::addColumn<int>("expected");  // 1 match, 0 no match, -1 the comparison fails
        QTest::newRow("same path, both bootloader") << true << "p1" << 0 << true << "p1" << 0 << 1;
        QTest::newRow("same path, same UUID") << false << "p1" << 7 << false << "p1" << 7 << 1;
        QTest::newRow("same path, other UUID") << false << "p1" << 7 << false << "p1" << 8 << 0;
        QTest::newRow("same path, mixed modes") << false << "p1" << 7 << true << "p1" << 0 << -1;
        QTest::newRow("new path, same UUID") << false << "p1" << 7 << false << "p2" << 7 << 1;
        QTest::newRow("new path, other UUID") << false << "p1" << 7 << false << "p2" << 8 << 0;
        QTest::newRow("new path, both without UUID")
            << false << "p1" << 0 << false << "p2" << 0 << 1;
        // Two bootloaders without a UUID at different paths stay apart, unlike the two firmware
        // records without a UUID in the row above.
        QTest::newRow("new path, both bootloader") << true << "p1" << 0 << true << "p2" << 0 << 0;
        QTest::newRow("new path, mixed modes") << false << "p1" << 7 << true << "p2" << 0 << 0;
        // A bootloader whose listing told its UUID (nRF52) is recognised by it.
        QTest::newRow("new path, bootloader with the same UUID")
            << false << "p1" << 7 << true << "p2" << 7 << 1;
        // A bootloader that reports a UUID different from the firmware record's is a different
        // key, even though the modes differ.
        QTest::newRow("new path, bootloader with another UUID")
            << false << "p1" << 7 << true << "p2" << 8 << 0;
        // The UUID alone decides even when neither record is running firmware.
        QTest::newRow("new path, both bootloaders with one UUID")
            << true << "p1" << 7 << true << "p2" << 7 << 1;
    }
    // Checks each non-failing row in both argument orders, so match() must be symmetric. Failing
    // rows are checked only as match(a, b).
    void match_rules() {
        QFETCH(bool, a_boot);
        QFETCH(QString, a_path);
        QFETCH(int, a_uuid);
        QFETCH(bool, b_boot);
        QFETCH(QString, b_path);
        QFETCH(int, b_uuid);
        QFETCH(int, expected);
        // Turns one row's half into a record. The number 0 stands for "no UUID" in both modes, so
        // a real UUID with the number zero cannot be expressed by a row.
        auto make = [](bool boot, const QString& path, int uuid) {
            if (boot) {
                auto key = bootloader_key(path.toStdString());
                if (uuid != 0)
                    key.uuid = firmware_key("", static_cast<std::uint64_t>(uuid)).uuid;
                return apptest::record(key);
            }
            auto key = firmware_key(path.toStdString(), static_cast<std::uint64_t>(uuid));
            // Resetting the optional makes 0 mean an absent UUID rather than a UUID whose number
            // is zero.
            if (uuid == 0)
                key.uuid.reset();
            return apptest::record(key);
        };
        auto a = make(a_boot, a_path, a_uuid);
        auto b = make(b_boot, b_path, b_uuid);
        if (expected < 0) {
            // A comparison that cannot decide throws quillbox::Error instead of returning false.
            QVERIFY_THROWS_EXCEPTION(quillbox::Error, match(*a, *b));
        } else {
            QCOMPARE(match(*a, *b), expected == 1);
            QCOMPARE(match(*b, *a), expected == 1);
        }
    }

    // Key p1 with UUID 1 comes back at p9 with UUID 1. Adding again returns nothing new, and the
    // count stays 2. The first record is the very pointer returned earlier, now carrying the new
    // path, so a merge updates the held record in place.
    void records_survive_re_enumeration() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("p1", 1), false);
        machine.plug(firmware_key("p2", 2), false);
        const auto added = manager.add();
        QCOMPARE(added.size(), std::size_t{2});
        // The first key re-enumerates under a new path: the same record follows it.
        machine.replace("p1", firmware_key("p9", 1), false);
        QVERIFY(manager.add().empty());
        QCOMPARE(manager.count(), std::size_t{2});
        QCOMPARE(manager.records().at(0), added.at(0));
        // The pointer kept from the first add() sees the new path because it is the same shared
        // record the manager holds.
        QCOMPARE(added.at(0)->path(), std::string("p9"));
        // p1 vanished, but its record now follows p9, so nothing is dropped.
        QVERIFY(manager.remove().empty());
    }

    // The keys are plugged as pk, fw, bl, bl2, yet the records come back as bl, bl2, fw, pk. The
    // order of add()'s result is therefore not the order of plugging.
    void listing_order_is_kept() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("pk", 3, quillbox::Model::QBPK), false);
        machine.plug(firmware_key("fw", 1), false);
        machine.plug(bootloader_key("bl"), false);
        machine.plug(bootloader_key("bl2"), false);
        const auto added = manager.add();
        QCOMPARE(added.size(), std::size_t{4});
        QCOMPARE(added.at(0)->path(), std::string("bl"));
        QCOMPARE(added.at(1)->path(), std::string("bl2"));
        QCOMPARE(added.at(2)->path(), std::string("fw"));
        QCOMPARE(added.at(3)->path(), std::string("pk"));
    }

    // A key in its bootloader listed beside a key running firmware is two keys, not one key
    // leaving its bootloader: both are appended by the one listing.
    void a_bootloader_still_listed_is_not_the_key_beside_it() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(bootloader_key("bl"), false);
        machine.plug(firmware_key("fw", 1), false);
        const auto added = manager.add();
        QCOMPARE(added.size(), std::size_t{2});
        QCOMPARE(added.at(0)->path(), std::string("bl"));
        QVERIFY(added.at(0)->is_bootloader());
        QCOMPARE(added.at(1)->path(), std::string("fw"));
        // Listing the same two keys again adds nothing: each record matches only its own key.
        QVERIFY(manager.add().empty());
        QCOMPARE(manager.count(), std::size_t{2});
    }

    void key_updating_alone_keeps_its_record() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("fw", 1), false);
        const auto record = manager.add().at(0);
        // Marks the record as under update. Without this, the vanished path fw would be dropped
        // and the bootloader at bl would be added as a second key.
        record->set_updating(true);
        // It reboots into its bootloader: no drop, nothing added.
        machine.replace("fw", bootloader_key("bl"), false);
        // The updating record outlives the disappearance of its path.
        QVERIFY(manager.remove().empty());
        // The bootloader that appeared is taken as the updating key, not as a new one.
        QVERIFY(manager.add().empty());
        QCOMPARE(manager.count(), std::size_t{1});
        // It comes back in firmware mode with its UUID: merged into the same record.
        machine.replace("bl", firmware_key("fw2", 1), false);
        QVERIFY(manager.add().empty());
        QCOMPARE(manager.records().at(0), record);
        QCOMPARE(record->path(), std::string("fw2"));
    }

    // With other keys connected, the key being updated keeps its record through its bootloader,
    // and the others keep theirs.
    void key_updating_beside_others_keeps_its_record() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("fw", 1), false);
        machine.plug(firmware_key("other", 2), false);
        const auto records = manager.add();
        QCOMPARE(records.size(), std::size_t{2});
        // Only the first record is marked, so the bootloader can be tied to it rather than to the
        // key at "other".
        records.at(0)->set_updating(true);
        machine.replace("fw", bootloader_key("bl"), false);
        QVERIFY(manager.remove().empty());
        QVERIFY(manager.add().empty());
        QCOMPARE(manager.count(), std::size_t{2});
        machine.replace("bl", firmware_key("fw2", 1), false);
        QVERIFY(manager.add().empty());
        // The same pointers in the same order: the updated key kept its place ahead of "other".
        QCOMPARE(manager.records(), records);
        QCOMPARE(records.at(0)->path(), std::string("fw2"));
        QCOMPARE(records.at(1)->path(), std::string("other"));
        // A bootloader plugged while no update runs is a key of its own.
        records.at(0)->set_updating(false);
        machine.plug(bootloader_key("stuck"), false);
        // With no record updating, the new bootloader matches nothing and is appended.
        QCOMPARE(manager.add().size(), std::size_t{1});
    }

    // A lone bootloader record, which has no UUID, is merged with the single firmware key that
    // replaces it, here with UUID 42. The record then leaves bootloader mode and takes that UUID.
    void key_leaving_its_bootloader_alone_is_merged_whatever_its_uuid() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(bootloader_key("bl"), false);
        const auto record = manager.add().at(0);
        QVERIFY(record->is_bootloader());
        machine.replace("bl", firmware_key("fw", 42), false);
        QVERIFY(manager.add().empty());
        QCOMPARE(manager.records().at(0), record);
        QVERIFY(!record->is_bootloader());
        QCOMPARE(record->uuid_prefix(), QStringLiteral("1A2B3"));
    }

    // Two of three keys vanish, and a single remove() drops both. The dropped records follow the
    // order the manager held them in, added[0] then added[2], and only added[1] remains.
    void unplugged_keys_are_dropped_in_one_pass() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("p1", 1), false);
        machine.plug(firmware_key("p2", 2), false);
        machine.plug(firmware_key("p3", 3), false);
        const auto added = manager.add();
        machine.unplug("p1", false);
        machine.unplug("p3", false);
        const auto dropped = manager.remove();
        QCOMPARE(dropped.size(), std::size_t{2});
        QCOMPARE(dropped.at(0), added.at(0));
        QCOMPARE(dropped.at(1), added.at(2));
        QCOMPARE(manager.records(), std::vector<DeviceDataPtr>{added.at(1)});
    }

    void updating_record_is_not_dropped() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("p1", 1), false);
        // The update mark is set before the unplug, so the vanished key's record must be kept.
        manager.add().at(0)->set_updating(true);
        machine.unplug("p1", false);
        // Nothing is dropped even though p1 is no longer listed.
        QVERIFY(manager.remove().empty());
        QCOMPARE(manager.count(), std::size_t{1});
    }

    // A listing that fails adds nothing and logs the enumeration error. Later, one key whose UUID
    // read fails makes the whole add() return empty.
    void failed_listing_or_probe_changes_nothing() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("p1", 1), false);
        machine.fail_listing(true);
        QVERIFY(manager.add().empty());
        QVERIFY(apptest::log_text().contains(
            QStringLiteral("failed listing qb3 devices: HID enumeration failed")));
        machine.fail_listing(false);
        auto starting = firmware_key("p2", 2);
        starting.uuid_fails = true;
        machine.plug(starting, false);
        QVERIFY(manager.add().empty());
        // Even p1, which can be read, was not added: the failing probe of p2 abandons the whole
        // listing.
        QCOMPARE(manager.count(), std::size_t{0});
        QVERIFY(manager.remove().empty());
    }

    // The first add() holds two records. In the next listing, p2's path holds a bootloader, so
    // comparing it with the firmware record at p2 throws. That add() then adds nothing, p3
    // included, and the two existing records stay.
    void failed_comparison_keeps_what_was_merged_before() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        machine.plug(firmware_key("p1", 1), false);
        machine.plug(firmware_key("p2", 2), false);
        QCOMPARE(manager.add().size(), std::size_t{2});
        // p1 is listed again; p2's path now holds a bootloader: mixed modes at one path fail.
        machine.replace("p2", bootloader_key("p2"), false);
        machine.plug(firmware_key("p3", 3), false);
        QVERIFY(manager.add().empty());
        QCOMPARE(manager.count(), std::size_t{2});
    }

    // Two threads loop over add() and remove() while this thread reads records() and clears the
    // manager at i = 0, 50, 100 and 150.
    void merges_and_reads_from_several_threads() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        for (int i = 0; i < 4; ++i)
            machine.plug(firmware_key("p" + std::to_string(i), i + 1), false);
        // The flag is atomic because the loops on both threads read it while this thread writes
        // it.
        std::atomic<bool> stop = false;
        std::thread adder([&] {
            while (!stop)
                manager.add();
        });
        std::thread remover([&] {
            while (!stop)
                manager.remove();
        });
        for (int i = 0; i < 200; ++i) {
            for (const auto& record : manager.records())
                QVERIFY(!record->name().isEmpty());
            if (i % 50 == 0)
                manager.clear();
        }
        // The threads capture the manager by reference, so they are stopped and joined before it
        // goes out of scope.
        stop = true;
        adder.join();
        remover.join();
        // The last clear() may have left the list empty, so one more add() restores all four keys.
        // A count of 4 shows that no key was added twice.
        manager.add();
        QCOMPARE(manager.count(), std::size_t{4});
    }

    void record_texts() {
        // UUID number 0x42 appears as the last two characters of the 32-character UUID text. The
        // name shows the first five characters of that text.
        auto fw = apptest::record(firmware_key("/dev/hidraw3", 0x42));
        QCOMPARE(fw->name(), QStringLiteral("Quillbox 3: 1A2B3"));
        QCOMPARE(fw->uuid_text(), QStringLiteral("1A2B3C4D5E6F70810000000000000042"));
        QVERIFY(!fw->is_too_old());
        const QString text = QString::fromStdString(fw->to_string());
        QVERIFY(text.startsWith(
            QStringLiteral("DeviceData(path=/dev/hidraw3, is_bootloader=false, uuid=1A2B3")));
        QVERIFY(text.endsWith(QStringLiteral("version=v1.8.2, updating=false)")));
        auto bl = apptest::record(bootloader_key("bl", quillbox::Model::QBPK));
        QCOMPARE(bl->name(), QStringLiteral("Quillbox Passkey (BL)"));
        QVERIFY(!bl->is_too_old());
        // A bootloader record holds no UUID, and asking the key for one throws.
        QVERIFY(!bl->uuid());
        QVERIFY_THROWS_EXCEPTION(quillbox::Error, bl->read_uuid());
        auto no_uuid_key = firmware_key("p", 1);
        no_uuid_key.uuid.reset();
        // A firmware record without a UUID shows "n/a" where the prefix would be.
        QCOMPARE(apptest::record(no_uuid_key)->name(), QStringLiteral("Quillbox 3: n/a"));
    }

    // A key that answers but cannot tell its variant is too old; one that cannot be reached is
    // not readable, whatever the step that failed.
    void identity_of_keys_data() {
        // The "what" column selects a fault in identity_of_keys's switch: 0 leaves the key intact
        // and 1 to 5 inject one fault each.
        QTest::addColumn<int>("what");
        QTest::addColumn<int>("identity");
        QTest::newRow("full status") << 0 << static_cast<int>(Identity::Read);
        QTest::newRow("status without variant") << 1 << static_cast<int>(Identity::TooOld);
        QTest::newRow("version not understood") << 2 << static_cast<int>(Identity::TooOld);
        QTest::newRow("UUID read fails") << 3 << static_cast<int>(Identity::Unreadable);
        QTest::newRow("key gone during the read") << 4 << static_cast<int>(Identity::Unreadable);
        QTest::newRow("no answer in time") << 5 << static_cast<int>(Identity::Unreadable);
    }
    // Builds an unread record for a key with the chosen fault and reads its identity once. The
    // identity is stored as well as returned. Only TooOld sets is_too_old(), and only Unreadable
    // gives a non-empty reason.
    void identity_of_keys() {
        QFETCH(int, what);
        QFETCH(int, identity);
        auto key = firmware_key("p", 1);
        // Case 0 falls through with no change, giving a key with a full status.
        switch (what) {
            case 1:
                key.status.variant.reset();
                break;
            case 2:
                key.read_fault = apptest::ReadFault::Malformed;
                break;
            case 3:
                key.uuid_fails = true;
                break;
            case 4:
                key.read_fault = apptest::ReadFault::Io;
                break;
            case 5:
                key.read_fault = apptest::ReadFault::Timeout;
                break;
        }
        const DeviceDataPtr data = apptest::unread_record(key);
        QCOMPARE(data->identity(), Identity::Unread);
        // The first caller claims the read; a second claim is refused, so only one read runs per
        // record.
        QVERIFY(data->begin_identity_read());
        QVERIFY(!data->begin_identity_read());
        QCOMPARE(static_cast<int>(data->read_identity()), identity);
        QCOMPARE(static_cast<int>(data->identity()), identity);
        QCOMPARE(data->is_too_old(), identity == static_cast<int>(Identity::TooOld));
        QCOMPARE(data->unreadable_reason().empty(),
                 identity != static_cast<int>(Identity::Unreadable));
        // A key that could not be read is read again when it comes back.
        if (identity == static_cast<int>(Identity::Unreadable)) {
            // take_over() from a fresh record with no fault resets the identity to Unread. The
            // next read then succeeds with Read.
            data->take_over(*apptest::unread_record(firmware_key("p2", 1)));
            QCOMPARE(data->identity(), Identity::Unread);
            QCOMPARE(data->read_identity(), Identity::Read);
        }
    }

    // A key that leaves and comes back takes its place in the column again.
    void a_returning_key_keeps_its_place() {
        // Key p1 with UUID 1 leaves and is dropped, then returns at p7 with the same UUID. add()
        // reports it as new, yet it lands at index 0, its old place, while the other two keep
        // indexes 1 and 2.
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        for (int i = 1; i <= 3; ++i)
            machine.plug(firmware_key("p" + std::to_string(i), i), false);
        const auto added = manager.add();
        QCOMPARE(added.size(), std::size_t{3});
        machine.unplug("p1", false);
        QCOMPARE(manager.remove().size(), std::size_t{1});
        machine.plug(firmware_key("p7", 1), false);
        QCOMPARE(manager.add().size(), std::size_t{1});
        QCOMPARE(manager.records().at(0)->uuid(), added.at(0)->uuid());
        QCOMPARE(manager.records().at(1), added.at(1));
        QCOMPARE(manager.records().at(2), added.at(2));
    }

    // A full reload never waits for a merge that lists a key which does not answer.
    void clear_does_not_wait_for_a_merge() {
        FakeMachine machine;
        DeviceManager manager(machine.lister());
        // The gate holds the silent key's UUID read, so the add() on the other thread blocks
        // inside the listing.
        auto gate = std::make_shared<apptest::Gate>();
        auto silent = firmware_key("p1", 1);
        silent.gate = gate;
        silent.gate_uuid = true;
        machine.plug(silent, false);
        // Seeded with one record, so an empty vector afterwards proves that add() returned empty
        // rather than never assigning.
        std::vector<DeviceDataPtr> added{apptest::record(firmware_key("x", 9))};
        std::thread adder([&] { added = manager.add(); });
        // Waits up to 5 s until the add() is blocked in the UUID read.
        QVERIFY(QTest::qWaitFor([&] { return gate->waiting() == 1; }, 5000));
        // clear() returns and empties the manager while that add() is still blocked.
        manager.clear();
        QCOMPARE(manager.count(), std::size_t{0});
        gate->open();
        adder.join();
        // The merge that the reload overtook gives up; the reload's own scan finds the key.
        QVERIFY(added.empty());
        QCOMPARE(manager.count(), std::size_t{0});
        // A fresh add() finds the key once nothing holds it.
        QCOMPARE(manager.add().size(), std::size_t{1});
    }
};

QUILLBOX_APP_TEST_MAIN(DeviceManagerTest)
#include "device_manager_test.moc"
