/*
 * Checks the FIDO2 device layer against the fake platform. There, command 0x10 carries CTAP2 CBOR
 * messages, and each test stores the firmware's answer in the legacy table. The first test opens a
 * QB3 and a Fido2Device on one path and checks each parsed getInfo field and the request that
 * reached the key. It then swaps the stored answer to show that read_info asks the key again, and
 * that a vanished key becomes IoError. The other tests cover an answer that is not getInfo, an
 * unknown path, and how check turns statuses into exceptions.
 */
#include <gtest/gtest.h>

#include "device/fake_firmware.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/device.hpp"
#include "quillbox/qb3/device.hpp"

using namespace quillbox;
using Reply = fake::FakeKey::Reply;

namespace {

using fake::hex;

// An authenticatorGetInfo answer, encoded by hand: versions FIDO_2_0 and FIDO_2_1, extension
// hmac-secret, an AAGUID, options rk (true) and clientPin (false), message size 1200, PIN
// protocols 2 and 1.
const Bytes GET_INFO =
    hex("00 a6"
        "01 82 68 4649444f5f325f30 68 4649444f5f325f31"
        "02 81 6b 686d61632d736563726574"
        "03 50 00112233445566778899aabbccddeeff"
        "04 a2 62 726b f5 69 636c69656e7450696e f4"
        "05 19 04b0"
        "06 82 02 01");

TEST(Fido2Device, ReadsGetInfoThroughTheHidSeam) {
    fake::FakePlatform platform;
    auto& firmware = platform.add_key("/dev/hidraw1", 0x42B2);
    // Command 0x10 is below 0x70, so the fake looks it up in the legacy table; the answer is
    // status byte 0x00 followed by the CBOR map.
    firmware.legacy[0x10] = Reply::answer(GET_INFO);

    // The key stays open in the device layer meanwhile: libfido2 takes a channel of its own.
    auto qb3 = qb3::QB3::open("/dev/hidraw1");
    auto fido = fido2::Fido2Device::open("/dev/hidraw1");
    const auto& info = fido->info();
    EXPECT_EQ(info.versions, (std::vector<std::string>{"FIDO_2_0", "FIDO_2_1"}));
    EXPECT_EQ(info.extensions, (std::vector<std::string>{"hmac-secret"}));
    EXPECT_EQ(info.client_pin(), false);
    EXPECT_EQ(info.option("rk"), true);
    // An option the map lacks reads as nullopt, unlike clientPin, which is present with the value
    // false.
    EXPECT_EQ(info.option("uv"), std::nullopt);
    EXPECT_EQ(info.pin_protocols, (std::vector<std::uint8_t>{2, 1}));
    EXPECT_EQ(info.aaguid, hex("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(info.max_msg_size, 1200u);
    EXPECT_EQ(fido->path(), "/dev/hidraw1");

    auto& requests = platform.key("/dev/hidraw1").requests;
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command, 0x10);
    // The request body is the single authenticatorGetInfo command byte 0x04.
    EXPECT_EQ(requests.back().payload, Bytes{0x04});
    EXPECT_EQ(platform.key("/dev/hidraw1").open_ports, 2);

    firmware.legacy[0x10] = Reply::answer(hex("00 a1 01 81 68 4649444f5f325f31"));
    EXPECT_EQ(fido->read_info().versions, std::vector<std::string>{"FIDO_2_1"});
    EXPECT_EQ(fido->read_info().client_pin(), std::nullopt);

    firmware.legacy[0x10] = Reply::vanish();
    EXPECT_THROW(fido->read_info(), IoError);
}

TEST(Fido2Device, FailsClearlyWithoutAnAuthenticator) {
    fake::FakePlatform platform;
    platform.add_key("/dev/hidraw1", 0x42B2).legacy[0x10] = Reply::answer({0x01});
    EXPECT_THROW(fido2::Fido2Device::open("/dev/hidraw1"), ValueError);
    EXPECT_THROW(fido2::Fido2Device::open("/dev/hidraw9"), IoError);
    EXPECT_EQ(platform.key("/dev/hidraw1").open_ports, 0);
}

TEST(Fido2Device, TurnsStatusesIntoFailures) {
    EXPECT_NO_THROW(fido2::check(0, "x"));
    try {
        fido2::check(0x31, "changePIN");
        ADD_FAILURE();
    } catch (const CtapError& e) {
        EXPECT_EQ(e.code(), 0x31);
        EXPECT_STREQ(e.what(), "CTAP error: 0x31 - CTAP2_ERR_PIN_INVALID");
    }
    EXPECT_THROW(fido2::check(-2, "authenticatorReset"), IoError);
    EXPECT_THROW(fido2::check(-9, "authenticatorReset"), Error);
}

}  // namespace
