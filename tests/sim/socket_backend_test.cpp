// The library's simulator backend against a daemon on a real socket.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "daemon_fixture.hpp"
#include "events.hpp"
#include "host.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/platform/simulator_protocol.hpp"

using namespace sim_test;
using namespace quillbox;
using namespace std::chrono_literals;
using Event = platform::HotplugEvent;

namespace {

// The key is added to the simulator before the daemon starts, and platform_ then reaches that
// daemon over its socket.
class SocketBackend : public DaemonFixture {
  protected:
    void SetUp() override {
        sim::KeyDescription description;
        description.id = "qb3";
        // Short timeouts keep touch waits and reboots brief in these tests.
        description.user_presence_timeout = 300ms;
        description.reboot_delay = 30ms;
        key_ = &simulator_.add_key(description);
        DaemonFixture::SetUp();
        platform_ = remote();
    }

    // Opens the first key that has the firmware product id, and throws when the daemon reports
    // none.
    std::unique_ptr<platform::HidDevice> open_first() {
        auto found = platform_.hid->enumerate(0x20A0, 0x42B2);
        if (found.empty())
            throw std::runtime_error("no key");
        return platform_.hid->open(found[0].path);
    }

    sim::VirtualKey* key_ = nullptr;
    platform::Platform platform_;
};

TEST_F(SocketBackend, EnumeratesWithTheKeysDescriptor) {
    auto found = platform_.hid->enumerate(0x20A0, 0);
    ASSERT_EQ(found.size(), 1u);
    // The descriptor seen over the socket matches the in-process key's own, down to the path, the
    // UUID serial and the product string.
    EXPECT_EQ(found[0].path, key_->device()->path);
    EXPECT_EQ(found[0].product_id, 0x42B2);
    EXPECT_EQ(found[0].usage_page, 0xF1D0);
    EXPECT_EQ(found[0].serial_number, key_->description().uuid->to_string());
    EXPECT_EQ(found[0].product_string, "Quillbox 3");
    EXPECT_TRUE(platform_.hid->enumerate(0x20A0, 0x42F3).empty());
    EXPECT_THROW(platform_.hid->open("sim:nothing:1"), IoError);
}

TEST_F(SocketBackend, LargestMessageRoundTrip) {
    auto device = open_first();
    Host host(*device);
    auto cid = host.init();
    // 7609 bytes is the largest CTAPHID message with 64-byte reports: 57 bytes in the init report
    // plus 128 continuations of 59 bytes each. The counting bytes wrap at 256, so a misplaced
    // fragment shows up.
    Bytes payload(7609);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(host.transact(cid, PING, payload).payload, payload);
    // No stray report follows the complete answer.
    EXPECT_FALSE(device->read(20ms));
}

TEST_F(SocketBackend, TwoClientsShareOneKey) {
    auto first = open_first();
    auto second = open_first();
    Host a(*first), b(*second);
    auto cid_a = a.init();
    auto cid_b = b.init();
    EXPECT_EQ(a.transact(cid_a, PING, {1, 2}).payload, (Bytes{1, 2}));
    // Like hidraw, each handle also sees the other's answers.
    auto seen = b.receive(cid_a, 1s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->payload, (Bytes{1, 2}));
    // b's own channel still works, and the reply carries the text 1.8.2.
    EXPECT_EQ(b.transact(cid_b, 0x61, {0x01}).payload, to_bytes("1.8.2"));
}

TEST_F(SocketBackend, HotplugEventsAndControlCommands) {
    EventLog events;
    auto monitor = platform_.make_hotplug_monitor();
    monitor->start(events.callback());
    // Each control op acts on the key named by its id. Unplug, plug and reenumerate together yield
    // two departure and arrival pairs.
    control({{"op", "unplug"}, {"key", "qb3"}});
    control({{"op", "plug"}, {"key", "qb3"}});
    control({{"op", "reenumerate"}, {"key", "qb3"}});
    EXPECT_EQ(events.wait_for(4), (std::vector<Event>{Event::Disconnected, Event::Connected,
                                                      Event::Disconnected, Event::Connected}));
    monitor->stop();

    control({{"op", "touch"}, {"key", "qb3"}, {"policy", "refused"}});
    control({{"op", "power_up"}, {"key", "qb3"}, {"seconds_ago", 11}});
    control({{"op", "inject_error"}, {"key", "qb3"}, {"code", 0x2E}});
    // list_keys reports the state set by the earlier ops: the refused touch policy, the aged
    // uptime and one queued fault.
    auto keys = control({{"op", "list_keys"}})["keys"];
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["touch"], "refused");
    EXPECT_GE(keys[0]["uptime_ms"].get<int>(), 11000);
    EXPECT_EQ(keys[0]["pending_faults"], 1);

    auto device = open_first();
    Host host(*device);
    auto cid = host.init();
    // The first transaction uses up the injected error, which takes the place of the PING answer.
    EXPECT_EQ(host.transact(cid, PING, {5}).payload, Bytes{0x2E});  // the injected error
    EXPECT_EQ(host.transact(cid, 0x51, {}).payload, Bytes{0x03});  // UPDATE refused without a touch
}

TEST_F(SocketBackend, ControlFailuresKeepTheirKind) {
    // Errors raised by the daemon come back with their kind: KeyError for an unknown key,
    // ValueError for a bad op or argument.
    EXPECT_THROW(control({{"op", "unplug"}, {"key", "nope"}}), KeyError);
    EXPECT_THROW(control({{"op", "bogus"}}), ValueError);
    EXPECT_THROW(control({{"op", "touch"}, {"key", "qb3"}, {"policy", "sometimes"}}), ValueError);
    EXPECT_THROW(control({{"op", "inject_error"}, {"key", "qb3"}, {"code", 300}}), ValueError);
    EXPECT_THROW(control({{"op", "add_key"}, {"description", {{"model", "QB4"}}}}), ValueError);
    // A passkey added without a variant gets NRF52. It then enumerates until it is removed.
    auto added = control({{"op", "add_key"}, {"description", {{"id", "pk"}, {"model", "QBPK"}}}});
    EXPECT_EQ(added["key"]["variant"], "NRF52");
    EXPECT_EQ(platform_.hid->enumerate(0x20A0, 0x42F3).size(), 1u);
    control({{"op", "remove_key"}, {"key", "pk"}});
    EXPECT_TRUE(platform_.hid->enumerate(0x20A0, 0x42F3).empty());
}

TEST_F(SocketBackend, MalformedLinesGetAFailureResponse) {
    auto stream = platform::UnixStream::connect(path_);
    // Three lines go out in one write: invalid JSON, a request with an id but no op, and a valid
    // hello. Each gets its own response line, in order.
    stream.send("this is not json\n{\"id\": 7}\n{\"id\": 8, \"op\": \"hello\"}\n");
    // One deadline covers all three reads.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    auto first = platform::simproto::decode(*stream.read_line(deadline));
    // Unparseable input still gets a failure response, even though no id could be read from it.
    EXPECT_FALSE(first["ok"]);
    auto second = platform::simproto::decode(*stream.read_line(deadline));
    EXPECT_EQ(second["id"], 7);
    EXPECT_FALSE(second["ok"]);
    auto third = platform::simproto::decode(*stream.read_line(deadline));
    EXPECT_TRUE(third["ok"]);
    EXPECT_EQ(third["protocol"], 1);
}

TEST_F(SocketBackend, VanishedKeyFailsReadsAndWrites) {
    auto device = open_first();
    Host host(*device);
    auto cid = host.init();
    control({{"op", "fault"}, {"key", "qb3"}, {"fault", "drop-link"}});
    // A 200-byte PING answer needs four reports (57 + 59 + 59 + 25 bytes). The dropped link lets
    // only the first one through.
    host.send_message(cid, PING, Bytes(200, 1));
    ASSERT_TRUE(device->read(2s));  // the answer's first report, then nothing
    EXPECT_THROW(device->read(2s), IoError);
    EXPECT_THROW(device->write(Bytes(65, 0)), IoError);
}

TEST_F(SocketBackend, RefusedWriteFailsTheNextWrite) {
    auto device = open_first();
    device->write(Bytes(65, 1));  // a numbered report: refused by the key's HID interface
    // The refused write produces nothing to read. Its failure shows up on the next write, as
    // EINVAL.
    EXPECT_FALSE(device->read(100ms));
    try {
        device->write(Bytes(65, 0));
        ADD_FAILURE() << "the refused write went unnoticed";
    } catch (const IoError& failure) {
        EXPECT_EQ(failure.error_number(), EINVAL);
    }
    Host host(*device);  // the handle still works
    EXPECT_EQ(host.transact(host.init(), PING, {6}).payload, Bytes{6});
}

// A daemon that goes away and comes back: the monitor connects again by itself, asks for a new
// look at the keys (a disconnect and a connect, since any may have come or gone), and reports
// events as before.
TEST_F(SocketBackend, MonitorReconnectsToARestartedDaemon) {
    EventLog events;
    auto monitor = platform_.make_hotplug_monitor();
    monitor->start(events.callback());
    // The daemon stops, and after a gap a new server takes the same socket path. It is stored in
    // the fixture's own members so that teardown still stops it.
    stop();
    std::this_thread::sleep_for(300ms);
    server_ = std::make_unique<sim::Server>(simulator_, path_);
    thread_ = std::thread([this] { server_->run(); });
    EXPECT_EQ(events.wait_for(2), (std::vector<Event>{Event::Disconnected, Event::Connected}));
    key_->unplug();
    // The unplug adds a third event, a departure, after the two from the reconnect.
    EXPECT_EQ(events.wait_for(3).size(), 3u);
    EXPECT_EQ(events.wait_for(3).back(), Event::Disconnected);
    const auto before = std::chrono::steady_clock::now();
    monitor->stop();
    // stop() returns within a second, even after a reconnect.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(SocketBackend, DaemonThatGoesAwayGivesIoErrorNotAHang) {
    auto device = open_first();
    EventLog events;
    auto monitor = platform_.make_hotplug_monitor();
    monitor->start(events.callback());
    auto started = std::chrono::steady_clock::now();
    // With the daemon stopped, every call must fail with IoError. The whole list finishes in under
    // 3s, although the read alone allows 5s.
    stop();
    EXPECT_THROW(device->read(5s), IoError);
    EXPECT_THROW(device->write(Bytes(65, 0)), IoError);
    EXPECT_THROW(platform_.hid->enumerate(0x20A0, 0), IoError);
    EXPECT_THROW(platform_.hid->open("sim:qb3:1"), IoError);
    EXPECT_THROW(platform_.make_hotplug_monitor()->start([](Event) {}), IoError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    monitor->stop();
}

}  // namespace
