// The FIDO2 PIN through libfido2 on the device layer's own CTAPHID connection, against virtual
// keys; an independent libfido2 on a HID handle of its own confirms what the key now holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillbox/errors.hpp"
#include "virtual_key.hpp"

namespace {

using namespace fido2_test;
using quillbox::CtapError;
using quillbox::SecureBytes;
using quillbox::fido2::ClientPin;
namespace ctap_code = quillbox::ctap_code;

SecureBytes pin(std::string_view text) {
    return SecureBytes(text);
}

// The failure of `action`, which must be a CtapError.
template <class Action>
CtapError ctap_failure(Action&& action) {
    try {
        action();
    } catch (const CtapError& e) {
        return e;
    }
    ADD_FAILURE() << "no CtapError";
    return CtapError(0);
}

// Every PIN exchange under each PIN protocol that libfido2 may choose.
class ClientPinProtocols : public VirtualKeyTest, public testing::WithParamInterface<int> {
  protected:
    nlohmann::json protocols() const {
        return GetParam() == 2 ? nlohmann::json::array({2, 1}) : nlohmann::json::array({1});
    }
};

INSTANTIATE_TEST_SUITE_P(Fido2, ClientPinProtocols, testing::Values(2, 1),
                         [](const auto& test) { return "Protocol" + std::to_string(test.param); });

TEST_P(ClientPinProtocols, SetsTheFirstPinThatAnIndependentClientThenAccepts) {
    plug(key_with({{"pin_protocols", protocols()}}));
    EXPECT_EQ(fido->info().client_pin(), false);
    ClientPin client(*fido);
    client.set_pin(pin("4711"));

    EXPECT_EQ(fido->read_info().client_pin(), true);
    EXPECT_EQ(independent()->info().client_pin(), true);
    EXPECT_TRUE(key_accepts("4711"));
    EXPECT_FALSE(key_accepts("4712"));
}

TEST_P(ClientPinProtocols, ChangesThePinAndCountsAWrongOne) {
    plug(key_with({{"pin", "123456"}, {"pin_protocols", protocols()}}));
    ClientPin client(*fido);
    EXPECT_EQ(client.get_pin_retries(), 8);

    auto failure = ctap_failure([&] { client.change_pin(pin("654321"), pin("abcdef")); });
    EXPECT_EQ(failure.code(), ctap_code::PIN_INVALID);
    EXPECT_STREQ(failure.what(), "CTAP error: 0x31 - CTAP2_ERR_PIN_INVALID");
    EXPECT_EQ(client.get_pin_retries(), 7);

    client.change_pin(pin("123456"), pin("abcdef"));
    EXPECT_EQ(client.get_pin_retries(), 8);
    EXPECT_TRUE(key_accepts("abcdef"));
    EXPECT_FALSE(key_accepts("123456"));
}

TEST_F(VirtualKeyTest, RefusesASecondFirstPinAndReadsTheRetriesOfTheScenario) {
    plug(key_with({{"pin", "123456"}, {"pin_retries", 3}}));
    ClientPin client(*fido);
    EXPECT_EQ(client.get_pin_retries(), 3);
    EXPECT_EQ(ctap_failure([&] { client.set_pin(pin("4711")); }).code(), ctap_code::NOT_ALLOWED);
    EXPECT_TRUE(key_accepts("123456"));
}

TEST_F(VirtualKeyTest, ReportsABlockedPin) {
    plug(key_with({{"pin", "123456"}, {"pin_retries", 0}}));
    ClientPin client(*fido);
    EXPECT_EQ(client.get_pin_retries(), 0);
    auto failure = ctap_failure([&] { client.change_pin(pin("123456"), pin("abcdef")); });
    EXPECT_EQ(failure.code(), ctap_code::PIN_BLOCKED);
    EXPECT_STREQ(failure.what(), "CTAP error: 0x32 - CTAP2_ERR_PIN_BLOCKED");
}

TEST_F(VirtualKeyTest, WorksTheSameOnAPasskey) {
    plug(key_with({}, quillbox::Model::QBPK));
    ClientPin client(*fido);
    client.set_pin(pin("passkey-pin"));
    EXPECT_TRUE(key_accepts("passkey-pin"));
}

// PINs that libfido2 would mangle or the key must refuse never leave the host; the text names
// the rule and never the PIN.
TEST_F(VirtualKeyTest, ChecksNewPinsBeforeSending) {
    plug(key_with({{"pin", "123456"}}));
    struct Case {
        std::string pin;
        std::string message;
    };
    const std::vector<Case> refused = {
        {"abc", "The new PIN must have at least 4 characters"},
        {"\xc3\xa4\xc3\xb6\xc3\xbc", "The new PIN must have at least 4 characters"},  // 6 bytes
        {std::string(64, '7'), "The new PIN must not be longer than 63 bytes"},
        {std::string("12\0"
                     "3456",
                     7),
         "The new PIN must not contain a NUL character"},
        {"12\xff\xfe", "The new PIN must be UTF-8 text"},
    };
    ClientPin client(*fido);
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(message);
        try {
            client.change_pin(pin("123456"), pin(text));
            ADD_FAILURE() << "accepted";
        } catch (const quillbox::ValueError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(client.change_pin(pin(std::string("1234\0"
                                                   "56",
                                                   7)),
                                   pin("abcdef")),
                 quillbox::ValueError);
    // Nothing reached the key: no attempt was used.
    EXPECT_EQ(client.get_pin_retries(), 8);

    // Four characters of two bytes each, and 63 bytes, are both fine.
    client.change_pin(pin("123456"), pin("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"));
    client.change_pin(pin("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"), pin(std::string(63, '7')));
    EXPECT_TRUE(key_accepts(std::string(63, '7')));
}

}  // namespace
