// Serial port discovery and the nRF52 bootloaders found through it.
#include <gmock/gmock.h>

#include "../ctaphid/log_capture.hpp"
#include "fake_serial.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/lister/device_lister.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "quillbox/qbpk/bootloader.hpp"

using namespace quillbox;
using namespace quillbox::testing;
using cantrel::nrf52::DeviceLister;
using cantrel::nrf52::EnumeratedDevice;

namespace {

// Each test gets a fresh FakeSerialState, and the fake backend is installed as the platform's
// serial backend for as long as the fixture lives, so the lister and the bootloaders see only the
// ports a test puts in state->ports.
class ListerTest : public ::testing::Test {
  protected:
    ListerTest()
        : state(std::make_shared<FakeSerialState>()),
          scope(platform::Platform{nullptr, {}, std::make_shared<FakeSerialBackend>(state)}) {}

    // Must stay declared before scope: members are initialised in declaration order, and scope's
    // initialiser hands this pointer to the backend.
    std::shared_ptr<FakeSerialState> state;
    platform::ScopedPlatform scope;
};

TEST_F(ListerTest, GroupsThePortsOfOneUsbDevice) {
    // Ports with the same vendor id, product id and serial number form one device, with its ports
    // kept in listing order; a port without USB ids (ttyS0) or without a serial number (ttyUSB0)
    // yields no device, which leaves two.
    state->ports = {
        {"/dev/ttyACM0", 0x20A0, 0x42E8, "AB01"},
        {"/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt},
        {"/dev/ttyUSB0", 0x1366, 0x0105, std::nullopt},
        {"/dev/ttyACM1", 0x1366, 0x0105, "000683"},
        {"/dev/ttyACM2", 0x20A0, 0x42E8, "AB01"},
    };
    auto devices = DeviceLister().enumerate();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].vendor_id, "20A0");
    EXPECT_EQ(devices[0].product_id, "42E8");
    EXPECT_EQ(devices[0].com_ports, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM2"}));
    EXPECT_EQ(devices[1].vendor_id, "1366");
    // Ids are written as uppercase hexadecimal without leading zeros, so 0x0105 becomes "105"
    // while 0x20A0 stays "20A0".
    EXPECT_EQ(devices[1].product_id, "105");
    EXPECT_EQ(devices[1].serial_number, "000683");
    EXPECT_EQ(devices[1].to_string(),
              "{\nvendor_id: 1366\nproduct_id: 105\nserial_number: 000683\nCOM: "
              "[\"/dev/ttyACM1\"]\n}");
}

TEST_F(ListerTest, FindsTheDeviceOfAPortInAnyLetterCase) {
    state->ports = {{"COM3", 0x20A0, 0x42F4, "01"}, {"COM4", 0x20A0, 0x42E8, "02"}};
    DeviceLister lister;
    // Port names are matched without regard to letter case, so "com4" finds the device on COM4.
    EXPECT_EQ(lister.get_device("com4")->serial_number, "02");
    // With no port named, the first device listed is returned.
    EXPECT_EQ(lister.get_device()->serial_number, "01");
    EXPECT_FALSE(lister.get_device("COM5"));
    EXPECT_TRUE(EnumeratedDevice("1", "2", "3", {"COM3"}).has_com_port("com3"));
}

TEST_F(ListerTest, ListsTheBootloadersOfEachModelWithTheirUuid) {
    // The product id picks the model: 0x42E8 is listed only as a Quillbox 3 bootloader, 0x42F4
    // only as a QBPK one, and 0x42B2 as neither, so each list holds one entry.
    state->ports = {
        {"/dev/ttyACM0", 0x20A0, 0x42E8, "0123456789ABCDEF0123456789ABCDEF"},
        {"/dev/ttyACM1", 0x20A0, 0x42F4, "1a"},
        {"/dev/ttyACM2", 0x20A0, 0x42B2, "77"},
    };
    auto qb3 = qb3::QB3BootloaderNrf52::list();
    ASSERT_EQ(qb3.size(), 1u);
    EXPECT_EQ(qb3[0]->path(), "/dev/ttyACM0");
    EXPECT_EQ(qb3[0]->uuid()->to_string(), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(qb3[0]->variant(), Variant::NRF52);
    EXPECT_EQ(qb3[0]->name(), "Quillbox 3 Bootloader (NRF52)");

    auto qbpk = qbpk::QBPKBootloader::list();
    ASSERT_EQ(qbpk.size(), 1u);
    // A serial number shorter than 32 digits is padded on the left with zeros and shown in upper
    // case: "1a" becomes thirty zeros and then "1A".
    EXPECT_EQ(qbpk[0]->uuid()->to_string(), "0000000000000000000000000000001A");
    EXPECT_FALSE(qbpk[0]->reboot());

    // Opening compares the port name exactly.
    EXPECT_TRUE(qb3::QB3BootloaderNrf52::open("/dev/ttyACM0"));
    // Unlike get_device, open is case-sensitive; it also refuses a port whose device is of the
    // other model.
    EXPECT_FALSE(qb3::QB3BootloaderNrf52::open("/DEV/TTYACM0"));
    EXPECT_FALSE(qb3::QB3BootloaderNrf52::open("/dev/ttyACM1"));
    EXPECT_TRUE(qbpk::QBPKBootloader::open("/dev/ttyACM1"));
}

TEST_F(ListerTest, SkipsABootloaderWhoseSerialNumberIsNoUuid) {
    // "not hex" is refused with a log line, and 33 digits are one too many; the two ports sharing
    // serial "42" are grouped as one device, which is still listed, through its first port, with a
    // warning.
    state->ports = {
        {"/dev/ttyACM0", 0x20A0, 0x42E8, "not hex"},
        {"/dev/ttyACM1", 0x20A0, 0x42E8, std::string(33, 'A')},
        {"/dev/ttyACM2", 0x20A0, 0x42E8, "42"},
        {"/dev/ttyACM3", 0x20A0, 0x42E8, "42"},
    };
    fake::LogCapture log;
    auto found = qb3::QB3BootloaderNrf52::list();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->path(), "/dev/ttyACM2");
    EXPECT_TRUE(log.contains("its USB serial number b'not hex' is not 1 to 32 hexadecimal digits"));
    EXPECT_TRUE(
        log.contains("Quillbox 3 NRF52 bootloader has multiple com ports: [\"/dev/ttyACM2\", "
                     "\"/dev/ttyACM3\"]"));
}

}  // namespace
