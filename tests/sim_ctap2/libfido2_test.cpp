// The independent check: libfido2, a FIDO2 client library written by others, reads, sets,
// changes and resets the PIN of the virtual authenticator with no special case for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libfido2_link.hpp"

namespace {

using namespace test_platform;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Pair;
using testing::UnorderedElementsAre;

// Owns one fido_cbor_info_t: the constructor allocates it and the destructor frees it. Copying is
// deleted so the pointer is freed only once. The accessors copy libfido2's C arrays into standard
// containers so that gmock matchers can compare them.
struct CborInfo {
    CborInfo() : info(fido_cbor_info_new()) {}
    ~CborInfo() { fido_cbor_info_free(&info); }
    CborInfo(const CborInfo&) = delete;
    CborInfo& operator=(const CborInfo&) = delete;

    // Builds one string from each of the `count` C strings; a count of zero gives an empty vector.
    std::vector<std::string> texts(char** items, std::size_t count) const {
        return {items, items + count};
    }
    std::vector<std::string> versions() const {
        return texts(fido_cbor_info_versions_ptr(info), fido_cbor_info_versions_len(info));
    }
    std::vector<std::string> extensions() const {
        return texts(fido_cbor_info_extensions_ptr(info), fido_cbor_info_extensions_len(info));
    }
    // libfido2 keeps option names and values in two parallel arrays of one length, so pairing them
    // index by index keeps each option with its own value.
    std::vector<std::pair<std::string, bool>> options() const {
        std::vector<std::pair<std::string, bool>> options;
        for (std::size_t i = 0; i < fido_cbor_info_options_len(info); ++i) {
            options.emplace_back(fido_cbor_info_options_name_ptr(info)[i],
                                 fido_cbor_info_options_value_ptr(info)[i]);
        }
        return options;
    }
    std::vector<std::uint8_t> protocols() const {
        const std::uint8_t* protocols = fido_cbor_info_protocols_ptr(info);
        return {protocols, protocols + fido_cbor_info_protocols_len(info)};
    }

    fido_cbor_info_t* info;
};

// Starts at -1 so that a failed query shows up as -1 in the caller's comparison. EXPECT rather
// than ASSERT lets the test go on after a failure.
int retries(fido_dev_t* device) {
    int count = -1;
    EXPECT_EQ(fido_dev_get_retry_count(device, &count), FIDO_OK);
    return count;
}

// libfido2 takes the PIN protocol from getInfo: the newest both sides know, or the only one.
class LibFido2 : public testing::TestWithParam<int> {
  protected:
    // The parameter picks what the authenticator offers: 2 gives [2, 1], so libfido2 picks 2, and
    // 1 gives only [1]. Throwing stops the test before any case runs against a device that is not
    // open.
    LibFido2()
        : link(nlohmann::json{{"pin_protocols", GetParam() == 2 ? nlohmann::json::array({2, 1})
                                                                : nlohmann::json::array({1})}}) {
        if (link.open() != FIDO_OK)
            throw std::runtime_error("libfido2 could not open the virtual authenticator");
    }

    // Opens again, so that libfido2 reads getInfo afresh (it keeps "clientPin" from opening).
    void reopen() {
        ASSERT_EQ(link.close(), FIDO_OK);
        ASSERT_EQ(link.open(), FIDO_OK);
    }

    LibFido2Link link;
    // Declared after link, so link is already built when device() is read here.
    fido_dev_t* device = link.device();
};

// Runs every TEST_P twice, once per protocol, with names such as "Protocol2".
INSTANTIATE_TEST_SUITE_P(Protocols, LibFido2, testing::Values(2, 1),
                         [](const auto& test) { return "Protocol" + std::to_string(test.param); });

TEST_P(LibFido2, ReadsGetInfo) {
    EXPECT_TRUE(fido_dev_is_fido2(device));
    EXPECT_TRUE(fido_dev_supports_pin(device));
    EXPECT_FALSE(fido_dev_has_pin(device));
    EXPECT_TRUE(fido_dev_supports_permissions(device));

    CborInfo info;
    ASSERT_EQ(fido_dev_get_cbor_info(device, info.info), FIDO_OK);
    EXPECT_THAT(info.versions(), ElementsAre("FIDO_2_0", "FIDO_2_1"));
    EXPECT_THAT(info.extensions(), ElementsAre("credProtect", "hmac-secret"));
    // Unordered, since only the set of options and their values matter, not the order libfido2
    // lists them in.
    EXPECT_THAT(info.options(),
                UnorderedElementsAre(Pair("rk", true), Pair("up", true), Pair("plat", false),
                                     Pair("clientPin", false), Pair("pinUvAuthToken", true),
                                     Pair("credMgmt", true)));
    const std::vector<std::uint8_t> aaguid(
        fido_cbor_info_aaguid_ptr(info.info),
        fido_cbor_info_aaguid_ptr(info.info) + fido_cbor_info_aaguid_len(info.info));
    EXPECT_EQ(quillbox::to_hex(aaguid), "dcf4f575fd9c4625acc03a189e48801a");
    EXPECT_EQ(fido_cbor_info_maxmsgsiz(info.info), 1200u);
    EXPECT_EQ(fido_cbor_info_minpinlen(info.info), 4u);
    EXPECT_EQ(fido_cbor_info_fwversion(info.info), 0x00010800u);
    // The protocols come back in the order the constructor offered them.
    if (GetParam() == 2) {
        EXPECT_THAT(info.protocols(), ElementsAre(2, 1));
    } else {
        EXPECT_THAT(info.protocols(), ElementsAre(1));
    }
}

TEST_P(LibFido2, SetsAndChangesThePin) {
    // A fresh authenticator reports 8 retries. Passing nullptr as the old PIN makes libfido2 use
    // setPin rather than changePin.
    EXPECT_EQ(retries(device), 8);
    ASSERT_EQ(fido_dev_set_pin(device, "1234", nullptr), FIDO_OK);
    // Without reopening, fido_dev_has_pin would still give the clientPin state read when the
    // device was opened.
    reopen();
    EXPECT_TRUE(fido_dev_has_pin(device));
    // Once a PIN exists, setting one without the old PIN is refused.
    EXPECT_EQ(fido_dev_set_pin(device, "9999", nullptr), FIDO_ERR_NOT_ALLOWED);

    ASSERT_EQ(fido_dev_set_pin(device, "5678", "1234"), FIDO_OK);
    // A wrong old PIN costs one retry (8 → 7). The next correct change brings the count back to 8.
    EXPECT_EQ(fido_dev_set_pin(device, "0000", "1234"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(retries(device), 7);
    EXPECT_EQ(fido_dev_set_pin(device, "ünïcødé", "5678"), FIDO_OK);
    EXPECT_EQ(retries(device), 8);
    // Every key agreement and PIN exchange used only the protocol libfido2 chose: the newest one
    // offered.
    EXPECT_THAT(link.pin_protocols_used, ElementsAre(GetParam()));
}

TEST_P(LibFido2, MeetsTheAuthenticatorsRefusals) {
    ASSERT_EQ(fido_dev_set_pin(device, "1234", nullptr), FIDO_OK);
    // "567" is shorter than the minimum of 4 that getInfo announces. The 64-character PIN on the
    // next call is too long. Both are refused without using a retry.
    EXPECT_EQ(fido_dev_set_pin(device, "567", "1234"), FIDO_ERR_PIN_POLICY_VIOLATION);
    EXPECT_EQ(fido_dev_set_pin(device, std::string(64, '5').c_str(), "1234"),
              FIDO_ERR_PIN_POLICY_VIOLATION);

    // Each wrong old PIN costs a retry: 8 → 7 → 6 → 5. The third wrong attempt in a row is already
    // answered with AUTH_BLOCKED.
    EXPECT_EQ(fido_dev_set_pin(device, "5678", "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(fido_dev_set_pin(device, "5678", "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(fido_dev_set_pin(device, "5678", "0000"), FIDO_ERR_PIN_AUTH_BLOCKED);
    // While blocked, even the correct PIN is refused and costs no retry, so the count stays at 5.
    EXPECT_EQ(fido_dev_set_pin(device, "5678", "1234"), FIDO_ERR_PIN_AUTH_BLOCKED);
    EXPECT_EQ(retries(device), 5);

    // A power cycle lifts the block. Reopening makes libfido2 start afresh, and then the correct
    // PIN is accepted.
    link.applet->power_cycle();
    reopen();
    EXPECT_EQ(fido_dev_set_pin(device, "5678", "1234"), FIDO_OK);
}

// A token libfido2 asks for with the PIN (getPinUvAuthTokenUsingPinWithPermissions) decrypts on
// its side: it then goes on to getAssertion, which this authenticator does not know.
TEST_P(LibFido2, ObtainsAPinToken) {
    ASSERT_EQ(fido_dev_set_pin(device, "1234", nullptr), FIDO_OK);
    reopen();
    fido_assert_t* assertion = fido_assert_new();
    // A 32-byte client data hash of arbitrary bytes; the assertion needs one before it can be
    // sent.
    const std::vector<unsigned char> client_data_hash(32, 0xAB);
    ASSERT_EQ(fido_assert_set_rp(assertion, "example.org"), FIDO_OK);
    ASSERT_EQ(fido_assert_set_clientdata_hash(assertion, client_data_hash.data(),
                                              client_data_hash.size()),
              FIDO_OK);

    // A wrong PIN fails at the token step. The correct PIN yields a token, and the getAssertion
    // that follows is unknown to the authenticator. The count is back at 8 because the correct PIN
    // resets it after the wrong one.
    EXPECT_EQ(fido_dev_get_assert(device, assertion, "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(fido_dev_get_assert(device, assertion, "1234"), FIDO_ERR_INVALID_COMMAND);
    EXPECT_EQ(retries(device), 8);
    fido_assert_free(&assertion);
}

TEST_P(LibFido2, ResetsWithATouchSoonAfterPowerUp) {
    ASSERT_EQ(fido_dev_set_pin(device, "1234", nullptr), FIDO_OK);

    // key.up is the time since power-up that the applet sees: at 11 seconds, reset is no longer
    // allowed, and at 3 seconds it is.
    link.key.up = std::chrono::seconds(11);
    EXPECT_EQ(fido_dev_reset(device), FIDO_ERR_NOT_ALLOWED);
    link.key.up = std::chrono::seconds(3);
    // With the time window met, the touch outcome decides the status: refused gives
    // OPERATION_DENIED and timed_out gives USER_ACTION_TIMEOUT.
    link.key.touch = quillbox::sim::TouchOutcome::refused;
    EXPECT_EQ(fido_dev_reset(device), FIDO_ERR_OPERATION_DENIED);
    link.key.touch = quillbox::sim::TouchOutcome::timed_out;
    EXPECT_EQ(fido_dev_reset(device), FIDO_ERR_USER_ACTION_TIMEOUT);

    link.key.touch = quillbox::sim::TouchOutcome::given;
    // A reset with a touch clears the PIN, so after reopening, a new PIN can be set without an old
    // one.
    ASSERT_EQ(fido_dev_reset(device), FIDO_OK);
    reopen();
    EXPECT_FALSE(fido_dev_has_pin(device));
    EXPECT_EQ(fido_dev_set_pin(device, "4321", nullptr), FIDO_OK);
}

}  // namespace
