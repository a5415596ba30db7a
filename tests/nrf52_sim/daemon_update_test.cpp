// The same update through the simulator daemon's socket: the bootloader's port comes from the
// daemon's serial port list, and faults are armed by control requests.
#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/simulator_client.hpp"
#include "sim/core/server/server.hpp"
#include "update_fixture.hpp"

using namespace nrf52_sim;

namespace {

// Every request the fixture makes through remote_ goes over the socket to server_, which runs on
// thread_ over the fixture's simulator_. The destructor stops the server first so that the join
// can return.
class DaemonUpdateTest : public UpdateTest {
  protected:
    // The process id in the socket name keeps test processes running at the same time from sharing
    // a socket.
    DaemonUpdateTest()
        : socket_(::testing::TempDir() + "qb-nrf52-" + std::to_string(::getpid()) + ".sock"),
          server_(simulator_, socket_),
          thread_([this] { server_.run(); }),
          remote_(platform::make_simulator_platform(socket_)) {}
    ~DaemonUpdateTest() override {
        server_.stop();
        thread_.join();
    }

    // Each control request uses a new client on the same socket.
    nlohmann::json control(nlohmann::json request) {
        return platform::SimulatorClient(socket_).request(std::move(request));
    }

    // Members are built in this order, and the constructor relies on it: server_ needs socket_,
    // thread_ needs server_, and remote_ needs the socket.
    std::string socket_;
    sim::Server server_;
    std::thread thread_;
    platform::ScopedPlatform remote_;
};

TEST_F(DaemonUpdateTest, UpdatesAPasskeyWhoseBootloaderTheDaemonLists) {
    auto& key = add_key(Model::QBPK, Version(1, 0, 0));
    enter_bootloader(key);

    // While the key is in its bootloader, the daemon lists exactly one serial port for it.
    auto ports = control({{"op", "serial_ports"}})["ports"];
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0]["vendor_id"], 0x20A0);
    EXPECT_EQ(ports[0]["product_id"], 0x42F4);
    EXPECT_EQ(ports[0]["serial_number"], key.description().uuid->to_string());
    auto listed = control({{"op", "list_keys"}})["keys"][0];
    EXPECT_EQ(listed["mode"], "nrf52-bootloader");
    EXPECT_EQ(listed["serial_port"], ports[0]);

    auto data = package(Model::QBPK, Version(1, 1, 0), 3 * 4096);
    // The fault cuts the link after 5000 bytes, which is inside the second 4096-byte object.
    control({{"op", "dfu_fault"}, {"key", key.id()}, {"fault", "drop-after"}, {"bytes", 5000}});
    // The armed fault shows as pending until the transfer reaches it.
    EXPECT_EQ(control({{"op", "list_keys"}})["keys"][0]["nrf52_dfu"]["pending_faults"], 1);
    auto first = bootloader<qbpk::QBPKBootloader>();
    ASSERT_TRUE(first);
    // The port the bootloader class opens is the one the daemon listed.
    EXPECT_EQ(first->path(), ports[0]["port"]);
    EXPECT_THROW(update(*first, data), NordicSemiException);

    auto again = bootloader<qbpk::QBPKBootloader>();
    ASSERT_TRUE(again);
    auto reports = update(*again, data);
    // The second object, cut at 5000 bytes, is completed first, so the second report already
    // stands at 8192.
    EXPECT_EQ(reports.at(1).first, 2 * 4096u) << "resumed inside the second object";
    EXPECT_EQ(version_after_restart<qbpk::QBPK>(key), Version(1, 1, 0));
    EXPECT_EQ(control({{"op", "list_keys"}})["keys"][0]["firmware"], "v1.1.0");
    // Once the key leaves its bootloader after the update, its serial port is no longer listed.
    EXPECT_TRUE(control({{"op", "serial_ports"}})["ports"].empty());
}

TEST_F(DaemonUpdateTest, RefusesDfuFaultsItDoesNotKnow) {
    auto& key = add_key(Model::QB3);
    // An unknown fault name is refused, and the daemon's message names it.
    EXPECT_THAT(failure_of([&] {
                    control({{"op", "dfu_fault"}, {"key", key.id()}, {"fault", "melt"}});
                }),
                ::testing::HasSubstr("Unknown DFU fault melt"));
}

}  // namespace
