// libfido2 on the device layer's CTAPHID connection: getInfo, reset with its touch and its
// ten-second window, and the connection's own failures passed on with their codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/fake_firmware.hpp"
#include "quillbox/errors.hpp"
#include "virtual_key.hpp"

namespace {

using namespace fido2_test;
using namespace std::chrono_literals;
using quillbox::CtapError;
using quillbox::SecureBytes;
using quillbox::fido2::ClientPin;
using testing::ElementsAre;
namespace ctap_code = quillbox::ctap_code;

// Returns the code of the CtapError that action throws; other exceptions pass through, and an
// action that throws nothing records a failure and yields 0.
std::uint8_t ctap_code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const CtapError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no CtapError";
    return 0;
}

TEST_F(VirtualKeyTest, ReadsGetInfoOnTheKeysConnection) {
    // Only protocol 1 is offered, so getInfo lists just that one.
    plug(key_with({{"pin", "123456"}, {"pin_protocols", {1}}}));
    const auto& info = fido->info();
    EXPECT_THAT(info.versions, ElementsAre("FIDO_2_0", "FIDO_2_1"));
    EXPECT_FALSE(info.extensions.empty());
    EXPECT_EQ(info.client_pin(), true);
    EXPECT_THAT(info.pin_protocols, ElementsAre(1));
    EXPECT_EQ(fido->path(), path);
    // The connection goes on serving the device layer in between.
    EXPECT_NO_THROW(device->admin().status());
    EXPECT_EQ(fido->read_info().client_pin(), true);
}

TEST_F(VirtualKeyTest, ResetsSoonAfterPluggingWithATouch) {
    plug(key_with({{"pin", "123456"}}));
    // Counting from the current total makes the check independent of any touches asked for before
    // the reset.
    int touches = key->touch_requests();
    fido->reset();
    EXPECT_EQ(key->touch_requests(), touches + 1);
    EXPECT_EQ(fido->read_info().client_pin(), false);
    // Both the shared connection and an independent client see that the PIN is gone.
    EXPECT_EQ(independent()->info().client_pin(), false);
}

TEST_F(VirtualKeyTest, RefusesResetOnceTheKeyHasBeenPoweredForLong) {
    plug(key_with({{"pin", "123456"}}));
    // Eleven seconds since power-up lies outside the reset window, so the key refuses with
    // NOT_ALLOWED and the PIN stays.
    key->set_power_up_age(11s);
    try {
        fido->reset();
        ADD_FAILURE() << "reset passed";
    } catch (const CtapError& e) {
        EXPECT_EQ(e.code(), ctap_code::NOT_ALLOWED);
        EXPECT_STREQ(e.what(), "CTAP error: 0x30 - CTAP2_ERR_NOT_ALLOWED");
    }
    EXPECT_EQ(fido->read_info().client_pin(), true);
}

TEST_F(VirtualKeyTest, ReportsARefusedTouchOnReset) {
    plug(key_with({{"pin", "123456"}}));
    key->set_touch(quillbox::sim::TouchPolicy::refused());
    EXPECT_EQ(ctap_code_of([&] { fido->reset(); }), 0x27);  // CTAP2_ERR_OPERATION_DENIED
    EXPECT_EQ(fido->read_info().client_pin(), true);
}

// libfido2 itself only learns that a transfer failed; the caller gets the connection's failure.
TEST_F(VirtualKeyTest, PassesOnTheConnectionsFailures) {
    plug(key_with({{"pin", "123456"}}));
    ClientPin client(*fido);
    // The connection's CTAP error surfaces with its own code and name.
    key->inject_ctap_error(0x0B);
    try {
        client.get_pin_retries();
        ADD_FAILURE() << "no failure";
    } catch (const CtapError& e) {
        EXPECT_EQ(e.code(), 0x0B);
        EXPECT_STREQ(e.what(), "CTAP error: 0x0B - CTAP1_ERR_INVALID_CHANNEL");
    }
    // A busy key is tried again, so the caller never sees that.
    key->inject_ctap_error(ctap_code::CHANNEL_BUSY);
    // The busy status is retried, and the call returns the normal count.
    EXPECT_EQ(client.get_pin_retries(), 8);
    EXPECT_EQ(client.get_pin_retries(), 8);  // the next request goes through again

    // After the unplug, the next exchange fails with IoError.
    key->unplug();
    EXPECT_THROW(client.change_pin(SecureBytes("123456"), SecureBytes("abcdef")),
                 quillbox::IoError);
}

TEST(Fido2OnConnection, UsesTheKeysHandleOnlyAndNeedsAClientPinOption) {
    fake::FakePlatform platform;
    auto& firmware = platform.add_key("/dev/hidraw1", 0x42B2);
    // getInfo: versions FIDO_2_0 only, no options at all.
    firmware.legacy[0x10] =
        fake::FakeKey::Reply::answer(quillbox::from_hex("00a1018168464944"
                                                        "4f5f325f30"));
    auto qb3 = quillbox::qb3::QB3::open("/dev/hidraw1");
    // on() uses the QB3's connection, so the key has one open port, not two.
    auto fido = quillbox::fido2::Fido2Device::on(qb3->device());
    EXPECT_THAT(fido->info().versions, ElementsAre("FIDO_2_0"));
    // getInfo without options leaves clientPin unknown, and ClientPin then refuses the device with
    // a message naming its path.
    EXPECT_EQ(fido->info().client_pin(), std::nullopt);
    EXPECT_EQ(platform.key("/dev/hidraw1").open_ports, 1);
    try {
        ClientPin client(*fido);
        ADD_FAILURE() << "no failure";
    } catch (const quillbox::ValueError& e) {
        EXPECT_STREQ(e.what(), "The FIDO2 authenticator at /dev/hidraw1 does not support a PIN");
    }
}

TEST(Fido2OnConnection, RefusesAKeyWithoutCtap2) {
    fake::FakePlatform platform;
    // A lone status byte is not a getInfo answer, so on() refuses the key as open() does.
    platform.add_key("/dev/hidraw1", 0x42B2).legacy[0x10] = fake::FakeKey::Reply::answer({0x01});
    auto qb3 = quillbox::qb3::QB3::open("/dev/hidraw1");
    EXPECT_THROW(quillbox::fido2::Fido2Device::on(qb3->device()), quillbox::ValueError);
}

}  // namespace
