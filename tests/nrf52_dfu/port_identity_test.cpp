// The nRF52 bootloader device writes to its serial port only while the port still belongs to
// it: the port's USB vendor id, product id and serial number are compared with the bootloader's
// before the port is opened and again right after, before the first byte goes out.
#include <gmock/gmock.h>

#include "quillbox/qb3/bootloader.hpp"
#include "transport_fixture.hpp"

using namespace quillbox;
using namespace quillbox::testing;
using ::testing::HasSubstr;

namespace {

// The keys are generated once per test run and reused by every call, so each package built here is
// signed with the same keys.
const sim::maker::nrf52::SigningKeys& keys() {
    static const auto generated = sim::maker::nrf52::SigningKeys::generate();
    return generated;
}

// The package is signed with the shared keys and holds 5000 firmware bytes at version 1.3.0, which
// is the version the passing cases expect to see activated.
Bytes package() {
    sim::maker::nrf52::DfuPackageContents contents;
    contents.version = Version(1, 3, 0);
    contents.firmware_size = 5000;
    return sim::maker::nrf52::make_dfu_package(keys(), contents);
}

class PortIdentityTest : public TransportTest {
  protected:
    // Opens the bootloader on PORT through the fake serial backend and returns null when nothing
    // is found, which the test asserts against. The settle delay is zeroed only on a found
    // bootloader, so the cases do not wait.
    std::unique_ptr<qb3::QB3BootloaderNrf52> bootloader() {
        auto found = qb3::QB3BootloaderNrf52::open(PORT);
        if (found)
            found->set_settle_delay(std::chrono::milliseconds(0));
        return found;
    }

    // The update's failure, or "(no failure)".
    std::string update(qb3::QB3BootloaderNrf52& target) {
        // Only NordicSemiException is turned into text; any other exception leaves this method and
        // fails the test.
        try {
            target.update(package());
        } catch (const NordicSemiException& failure) {
            return failure.what();
        }
        return "(no failure)";
    }
};

TEST_F(PortIdentityTest, WritesOnlyToThePortOfItsOwnUsbDevice) {
    // Each case starts with just this identity listed, so open() in bootloader() finds the port
    // before any case changes the listing.
    const platform::SerialPortInfo own{PORT, 0x20A0, 0x42E8, "00AABB33"};
    struct Case {
        std::string name;
        platform::SerialPortInfo listed;  // what the port is by the time of the update
        bool at_open;                     // the change happens as the port is opened
        std::string failure;              // empty: the update goes through
    };
    // Both "another vendor's device" cases expect this text, whether the listing changes before
    // the update or as the port is opened.
    const std::string refused_other =
        "The serial port /dev/ttyACM7 belongs to the USB device 1234:5678 with serial number "
        "00AABB33, not to the Quillbox 3 Bootloader (NRF52) 00000000000000000000000000AABB33; "
        "nothing was written to it";
    // With at_open false the listing is swapped before the update, so the check made before
    // opening refuses and the port is never opened. With at_open true the swap happens inside the
    // open, so only the check right after opening can refuse. The lower-case serial number passes,
    // so the serial comparison ignores letter case.
    const std::vector<Case> cases{
        {"unchanged", own, false, ""},
        {"serial number in other letter case", {PORT, 0x20A0, 0x42E8, "00aabb33"}, true, ""},
        {"another vendor's device", {PORT, 0x1234, 0x5678, "00AABB33"}, false, refused_other},
        {"another vendor's device at open",
         {PORT, 0x1234, 0x5678, "00AABB33"},
         true,
         refused_other},
        {"another key of the model",
         {PORT, 0x20A0, 0x42E8, "44556677"},
         true,
         "The serial port /dev/ttyACM7 belongs to the USB device 20A0:42E8 with serial number "
         "44556677, not to the Quillbox 3 Bootloader (NRF52) 00000000000000000000000000AABB33; "
         "nothing was written to it"},
        {"the other model's bootloader",
         {PORT, 0x20A0, 0x42F4, "00AABB33"},
         false,
         "The serial port /dev/ttyACM7 belongs to the USB device 20A0:42F4 with serial number "
         "00AABB33, not to the Quillbox 3 Bootloader (NRF52) 00000000000000000000000000AABB33; "
         "nothing was written to it"},
        {"no longer listed",
         {"/dev/ttyACM9", 0x20A0, 0x42E8, "00AABB33"},
         true,
         "The serial port /dev/ttyACM7 of the Quillbox 3 Bootloader (NRF52) is not listed any "
         "more; nothing was written to it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every per-case field of the fake is reset here: listing, request log, open and close
        // counts, open hook and activated version. Without this, one case's leftovers would show
        // up in the next case's checks.
        state->ports = {own};
        state->requests.clear();
        state->opened = state->closed = 0;
        state->on_open = nullptr;
        activated->reset();
        use_target();
        auto target = bootloader();
        ASSERT_NE(target, nullptr);
        // The hook runs when the port is opened, so the check before opening still sees the port's
        // own identity.
        if (c.at_open)
            state->on_open = [this, listed = c.listed] { state->ports = {listed}; };
        else
            state->ports = {c.listed};

        auto failure = update(*target);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_EQ(*activated, Version(1, 3, 0));
        } else {
            EXPECT_EQ(failure, c.failure);
            // An empty request log shows that the refusal came before any byte was written.
            EXPECT_TRUE(state->requests.empty()) << "not one byte for a stranger";
            // A refusal before opening leaves the count at 0. A refusal after opening leaves it at
            // 1.
            EXPECT_EQ(state->opened, c.at_open ? 1 : 0);
        }
        // Every open is matched by a close, on refusal as well as on success.
        EXPECT_EQ(state->closed, state->opened);
    }
}

}  // namespace
