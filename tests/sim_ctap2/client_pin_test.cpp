// authenticatorClientPIN driven by the test platform, once with each PIN protocol.
#include <gtest/gtest.h>

#include "cbor_writer.hpp"
#include "platform.hpp"

namespace {

using namespace test_platform;
namespace cw = cbor_writer;

// Each test runs once per PIN protocol on a fresh TestKey. The retries pair holds the count left
// and a flag that is set while a power cycle is needed.
class ClientPin : public testing::TestWithParam<int> {
  protected:
    int protocol() const { return GetParam(); }
    // Only the count of retries left, without the power-cycle flag.
    std::uint64_t retries() { return authenticator.client.retries().first; }

    TestKey authenticator;
    Client& client = authenticator.client;
};

INSTANTIATE_TEST_SUITE_P(Protocols, ClientPin, testing::Values(1, 2),
                         [](const auto& test) { return "Protocol" + std::to_string(test.param); });

TEST_P(ClientPin, SetsAFirstPinAndChangesIt) {
    // Before any PIN is set, both a token request and a PIN change report PIN_NOT_SET.
    EXPECT_EQ(client.get_token(protocol(), "1234").status, ctap::PIN_NOT_SET);
    EXPECT_EQ(client.change_pin(protocol(), "1234", "5678"), ctap::PIN_NOT_SET);

    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);
    EXPECT_TRUE(pin_reported_set(client));
    // A new PIN starts with the full count of 8 retries. A second set is refused because a PIN
    // already exists.
    EXPECT_EQ(client.retries(), std::make_pair(std::uint64_t{8}, false));
    EXPECT_EQ(client.set_pin(protocol(), "9999"), ctap::NOT_ALLOWED);

    ASSERT_EQ(client.change_pin(protocol(), "1234", "5678"), ctap::OK);
    // After the change only the new PIN gives a token, and the token is 32 bytes long.
    EXPECT_EQ(client.get_token(protocol(), "1234").status, ctap::PIN_INVALID);
    const TokenAnswer token = client.get_token(protocol(), "5678");
    ASSERT_EQ(token.status, ctap::OK);
    EXPECT_EQ(token.token.size(), 32u);
}

TEST_P(ClientPin, AcceptsAPinSetWithTheOtherProtocol) {
    // 3 - protocol() picks the other protocol, 1 for 2 and 2 for 1, so the non-ASCII PIN must work
    // whichever protocol sent it.
    ASSERT_EQ(client.set_pin(3 - protocol(), "ünïcødé"), ctap::OK);
    EXPECT_EQ(client.change_pin(protocol(), "ünïcødé", "1234"), ctap::OK);
    EXPECT_EQ(client.get_token(3 - protocol(), "1234").status, ctap::OK);
}

TEST_P(ClientPin, WrongPinUsesUpARetryAndTheRightOneRestoresThem) {
    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);

    // A mismatch costs one retry, whether it comes through a change or a token request.
    EXPECT_EQ(client.change_pin(protocol(), "0000", "5678"), ctap::PIN_INVALID);
    EXPECT_EQ(retries(), 7u);
    EXPECT_EQ(client.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
    EXPECT_EQ(retries(), 6u);

    // A match restores the full count of 8.
    EXPECT_EQ(client.get_token(protocol(), "1234").status, ctap::OK);
    EXPECT_EQ(retries(), 8u);
}

TEST_P(ClientPin, ThreeMismatchesBlockUntilPowerCycle) {
    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);

    EXPECT_EQ(client.change_pin(protocol(), "0000", "5678"), ctap::PIN_INVALID);
    EXPECT_EQ(client.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
    // The third mismatch in a row blocks PIN checks until a power cycle and still costs a retry,
    // which leaves 8 - 3 = 5.
    EXPECT_EQ(client.change_pin(protocol(), "0000", "5678"), ctap::PIN_AUTH_BLOCKED);
    EXPECT_EQ(client.retries(), std::make_pair(std::uint64_t{5}, true));

    // Blocked: even the right PIN is refused and costs nothing.
    EXPECT_EQ(client.get_token(protocol(), "1234").status, ctap::PIN_AUTH_BLOCKED);
    EXPECT_EQ(client.change_pin(protocol(), "1234", "5678"), ctap::PIN_AUTH_BLOCKED);
    EXPECT_EQ(client.retries(), std::make_pair(std::uint64_t{5}, true));

    // A power cycle clears the flag but keeps the count, and the right PIN then restores 8.
    authenticator.applet->power_cycle();
    EXPECT_EQ(client.retries(), std::make_pair(std::uint64_t{5}, false));
    EXPECT_EQ(client.change_pin(protocol(), "1234", "5678"), ctap::OK);
    EXPECT_EQ(retries(), 8u);
}

TEST_P(ClientPin, MatchBetweenMismatchesStartsTheCountAgain) {
    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);
    EXPECT_EQ(client.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
    EXPECT_EQ(client.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
    // A match resets the run of mismatches, so the two that follow are still PIN_INVALID rather
    // than a block.
    EXPECT_EQ(client.get_token(protocol(), "1234").status, ctap::OK);
    EXPECT_EQ(client.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
    EXPECT_EQ(client.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
}

TEST_P(ClientPin, LastRetryBlocksThePinForGood) {
    // The key starts with a PIN and only 3 retries left.
    TestKey nearly_blocked({{"pin", "1234"}, {"pin_retries", 3}});
    Client& c = nearly_blocked.client;

    // The last retry outweighs the third mismatch of the power-up.
    EXPECT_EQ(c.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
    EXPECT_EQ(c.get_token(protocol(), "0000").status, ctap::PIN_INVALID);
    EXPECT_EQ(c.get_token(protocol(), "0000").status, ctap::PIN_BLOCKED);
    EXPECT_EQ(c.retries().first, 0u);

    nearly_blocked.applet->power_cycle();
    // Once the count reaches 0, no power cycle helps. The PIN stays blocked, and a new one cannot
    // be set while it is still present.
    EXPECT_EQ(c.get_token(protocol(), "1234").status, ctap::PIN_BLOCKED);
    EXPECT_EQ(c.change_pin(protocol(), "1234", "5678"), ctap::PIN_BLOCKED);
    EXPECT_EQ(c.set_pin(protocol(), "5678"), ctap::NOT_ALLOWED);
    EXPECT_TRUE(pin_reported_set(c));

    // Only a reset restores 8 retries and lets a PIN be set again.
    ASSERT_EQ(c.reset(), ctap::OK);
    EXPECT_EQ(c.retries().first, 8u);
    EXPECT_EQ(c.set_pin(protocol(), "5678"), ctap::OK);
}

TEST_P(ClientPin, AllEightRetriesAcrossPowerCycles) {
    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);
    std::vector<std::uint8_t> answers;
    // Power cycles before attempts 0, 3 and 6 clear the block, so the answers come in groups of
    // three. Two groups give two PIN_INVALID then PIN_AUTH_BLOCKED. Attempt 6 leaves 1 retry, and
    // the eighth mismatch empties the count, giving PIN_BLOCKED.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (attempt % 3 == 0)
            authenticator.applet->power_cycle();
        answers.push_back(client.get_token(protocol(), "0000").status);
    }
    const std::vector<std::uint8_t> expected{
        ctap::PIN_INVALID, ctap::PIN_INVALID,      ctap::PIN_AUTH_BLOCKED, ctap::PIN_INVALID,
        ctap::PIN_INVALID, ctap::PIN_AUTH_BLOCKED, ctap::PIN_INVALID,      ctap::PIN_BLOCKED};
    EXPECT_EQ(answers, expected);
}

struct PolicyCase {
    const char* name;
    std::string pin;
    std::uint8_t status;
};

// A PIN needs at least 4 characters, counted as code points rather than bytes, so äöü fails at 6
// bytes and 3 characters. It must also be shorter than 64 bytes.
const PolicyCase POLICY_CASES[] = {
    {"ThreeDigits", "123", ctap::PIN_POLICY_VIOLATION},
    {"ThreeCharactersInSixBytes", "äöü", ctap::PIN_POLICY_VIOLATION},
    {"FourCharactersInEightBytes", "äöüß", ctap::OK},
    {"FourDigits", "1234", ctap::OK},
    {"SixtyThreeBytes", std::string(63, 'x'), ctap::OK},
    {"SixtyFourBytes", std::string(64, 'x'), ctap::PIN_POLICY_VIOLATION},
    {"SixtyFiveBytes", std::string(65, 'x'), ctap::PIN_POLICY_VIOLATION},
    {"Empty", "", ctap::PIN_POLICY_VIOLATION},
};

TEST_P(ClientPin, NewPinsMeetThePolicy) {
    for (const PolicyCase& policy : POLICY_CASES) {
        SCOPED_TRACE(policy.name);
        // Each case gets fresh keys, so a failed case cannot affect the next one.
        TestKey fresh;
        EXPECT_EQ(fresh.client.set_pin(protocol(), policy.pin), policy.status);
        EXPECT_EQ(pin_reported_set(fresh.client), policy.status == ctap::OK);

        // A refused change keeps the old PIN working and costs no retry.
        TestKey with_pin(nlohmann::json{{"pin", "1234"}});
        EXPECT_EQ(with_pin.client.change_pin(protocol(), "1234", policy.pin), policy.status);
        const std::string pin_now = policy.status == ctap::OK ? policy.pin : "1234";
        EXPECT_EQ(with_pin.client.get_token(protocol(), pin_now).status, ctap::OK);
        EXPECT_EQ(with_pin.client.retries().first, 8u);
    }
}

TEST_P(ClientPin, RefusesABadPinUvAuthParamWithoutUsingARetry) {
    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);
    const Session s = client.session(protocol());
    const Bytes new_pin_enc = s.new_pin_enc("5678");
    const Bytes pin_hash_enc = s.pin_hash_enc("1234");
    // A PIN change must be authenticated over the encrypted new PIN and the PIN hash together, so
    // an auth over the new PIN alone has to fail.
    Bytes auth = s.protocol.authenticate(new_pin_enc);  // covers only part of the message
    const Answer answer = client.client_pin({{1, cw::integer(protocol())},
                                             {2, cw::integer(4)},
                                             {3, s.platform_key},
                                             {4, cw::bytes(auth)},
                                             {5, cw::bytes(new_pin_enc)},
                                             {6, cw::bytes(pin_hash_enc)}});
    EXPECT_EQ(answer.status, ctap::PIN_AUTH_INVALID);
    // An authentication failure leaves the retry count alone.
    EXPECT_EQ(retries(), 8u);

    TestKey fresh;
    const Session fresh_session = fresh.client.session(protocol());
    const Bytes first_pin = fresh_session.new_pin_enc("1234");
    Bytes truncated = fresh_session.protocol.authenticate(first_pin);
    // Dropping the last byte of an otherwise correct auth for a first PIN set must be refused as
    // well.
    truncated.pop_back();
    EXPECT_EQ(fresh.client
                  .client_pin({{1, cw::integer(protocol())},
                               {2, cw::integer(3)},
                               {3, fresh_session.platform_key},
                               {4, cw::bytes(truncated)},
                               {5, cw::bytes(first_pin)}})
                  .status,
              ctap::PIN_AUTH_INVALID);
}

TEST_P(ClientPin, WrongPinReplacesTheKeyAgreementKey) {
    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);
    const Session before = client.session(protocol());
    EXPECT_EQ(client.get_token(protocol(), "0000").status, ctap::PIN_INVALID);

    // A secret agreed before the mismatch no longer authenticates anything.
    const Bytes new_pin_enc = before.new_pin_enc("5678");
    const Bytes pin_hash_enc = before.pin_hash_enc("1234");
    Bytes message = new_pin_enc;
    message.insert(message.end(), pin_hash_enc.begin(), pin_hash_enc.end());
    // The message joins both encrypted fields and is authenticated with the secret agreed before
    // the mismatch. It is refused even though it would have been correct before.
    const Answer stale = client.client_pin({{1, cw::integer(protocol())},
                                            {2, cw::integer(4)},
                                            {3, before.platform_key},
                                            {4, cw::bytes(before.protocol.authenticate(message))},
                                            {5, cw::bytes(new_pin_enc)},
                                            {6, cw::bytes(pin_hash_enc)}});
    EXPECT_EQ(stale.status, ctap::PIN_AUTH_INVALID);
    // The right PIN still gives a token afterwards.
    EXPECT_EQ(client.get_token(protocol(), "1234").status, ctap::OK);
}

TEST_P(ClientPin, PowerCycleReplacesTheKeyAgreementKey) {
    // Asking twice for the key agreement gives identical bodies, so the key stays the same between
    // requests. After a power cycle it differs.
    const Answer before = client.client_pin({{1, cw::integer(protocol())}, {2, cw::integer(2)}});
    EXPECT_EQ(before.raw_body,
              client.client_pin({{1, cw::integer(protocol())}, {2, cw::integer(2)}}).raw_body);
    authenticator.applet->power_cycle();
    EXPECT_NE(before.raw_body,
              client.client_pin({{1, cw::integer(protocol())}, {2, cw::integer(2)}}).raw_body);
}

TEST_P(ClientPin, TokensWithPermissions) {
    ASSERT_EQ(client.set_pin(protocol(), "1234"), ctap::OK);
    // The permission bits 0x03 are granted and give a 32-byte token.
    const TokenAnswer granted = client.get_token(protocol(), "1234", 0x03);
    ASSERT_EQ(granted.status, ctap::OK);
    EXPECT_EQ(granted.token.size(), 32u);
    // Each grant makes the tokens handed out before worthless.
    EXPECT_NE(client.get_token(protocol(), "1234", 0x01).token, granted.token);

    EXPECT_EQ(client.get_token(protocol(), "1234", 0x04).status, ctap::OK);  // credMgmt

    // An empty permission set is an invalid parameter, while 0x08 and 0x20 are refused as
    // unauthorized. None of these refusals costs a retry.
    EXPECT_EQ(client.get_token(protocol(), "1234", 0x00).status, ctap::INVALID_PARAMETER);
    EXPECT_EQ(client.get_token(protocol(), "1234", 0x08).status, ctap::UNAUTHORIZED_PERMISSION);
    EXPECT_EQ(client.get_token(protocol(), "1234", 0x20).status, ctap::UNAUTHORIZED_PERMISSION);
    EXPECT_EQ(retries(), 8u);
}

TEST_P(ClientPin, NoCredentialManagementPermissionWhereItIsNotOffered) {
    // A key configured without credential management refuses 0x04 but still grants 0x03.
    TestKey older(nlohmann::json{{"pin", "1234"}, {"credential_management", false}});
    EXPECT_EQ(older.client.get_token(protocol(), "1234", 0x04).status,
              ctap::UNAUTHORIZED_PERMISSION);
    EXPECT_EQ(older.client.get_token(protocol(), "1234", 0x03).status, ctap::OK);
}

}  // namespace
