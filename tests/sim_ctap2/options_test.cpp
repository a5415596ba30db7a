// The "fido2" options of a scenario: defaults, the start-up PIN state, and clear refusals that
// never repeat a PIN.
#include <gtest/gtest.h>

#include "platform.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"

namespace {

using namespace test_platform;
using nlohmann::json;

// A null value and an empty object both mean all defaults: no PIN and 8 retries.
TEST(Options, EmptyOptionsGiveAFactoryFreshAuthenticator) {
    for (const json& options : {json(nullptr), json::object()}) {
        TestKey authenticator(options);
        EXPECT_FALSE(pin_reported_set(authenticator.client));
        EXPECT_EQ(authenticator.client.retries(), std::make_pair(std::uint64_t{8}, false));
    }
}

// pin_retries sets the starting count: with 3, the correct PIN still yields a token. With 0, even
// the correct PIN is answered PIN_BLOCKED.
TEST(Options, StartWithAPinAndItsRetries) {
    TestKey authenticator({{"pin", "secret-pin"}, {"pin_retries", 3}});
    EXPECT_TRUE(pin_reported_set(authenticator.client));
    EXPECT_EQ(authenticator.client.retries().first, 3u);
    EXPECT_EQ(authenticator.client.get_token(2, "secret-pin").status, ctap::OK);

    TestKey blocked({{"pin", "secret-pin"}, {"pin_retries", 0}});
    EXPECT_EQ(blocked.client.get_token(2, "secret-pin").status, ctap::PIN_BLOCKED);
}

// Only protocol 1 is offered. setPin over protocol 1 succeeds, and Client::session throws when
// getKeyAgreement for protocol 2 is refused.
TEST(Options, OnlyTheOfferedProtocolsAreAccepted) {
    TestKey authenticator(nlohmann::json{{"pin_protocols", {1}}});
    EXPECT_EQ(authenticator.client.set_pin(1, "1234"), ctap::OK);
    EXPECT_THROW(authenticator.client.session(2), std::runtime_error);  // getKeyAgreement refused
}

// Each bad value must make make_ctap2_applet throw ValueError with the field's name in its
// message. The message must never contain "abc", the too-short PIN of one case.
TEST(Options, BadValuesAreRefusedByName) {
    const struct {
        json options;
        const char* field;
    } cases[] = {
        {json::array(), "object"},
        {{{"pim", "1234"}}, "pim"},
        {{{"pin", "abc"}}, "pin"},
        {{{"pin", std::string(64, 'a')}}, "pin"},
        {{{"pin", "ab\xff\xfe"}}, "pin"},
        {{{"pin", 1234}}, "pin"},
        {{{"pin_retries", 9}}, "pin_retries"},
        {{{"pin_retries", -1}}, "pin_retries"},
        {{{"pin_retries", "8"}}, "pin_retries"},
        {{{"aaguid", "00112233"}}, "aaguid"},
        {{{"aaguid", "zz112233445566778899aabbccddeeff"}}, "aaguid"},
        {{{"firmware_version", 1.5}}, "firmware_version"},
        {{{"max_msg_size", 100}}, "max_msg_size"},
        {{{"pin_protocols", json::array()}}, "pin_protocols"},
        {{{"pin_protocols", {2, 2}}}, "pin_protocols"},
        {{{"pin_protocols", {3}}}, "pin_protocols"},
    };
    for (const auto& bad : cases) {
        // The replace error handler is needed because one case holds bytes that are not valid
        // UTF-8, on which the default dump would throw.
        SCOPED_TRACE(bad.options.dump(-1, ' ', false, json::error_handler_t::replace));
        try {
            quillbox::sim::make_ctap2_applet(bad.options);
            ADD_FAILURE() << "accepted";
        } catch (const quillbox::ValueError& refusal) {
            const std::string message = refusal.what();
            EXPECT_NE(message.find(bad.field), std::string::npos) << message;
            EXPECT_EQ(message.find("abc"), std::string::npos) << "the PIN leaked: " << message;
        }
    }
}

}  // namespace
