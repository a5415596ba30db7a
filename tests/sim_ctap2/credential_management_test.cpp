// Discoverable credentials of the virtual authenticator: made with authenticatorMakeCredential
// and managed with authenticatorCredentialManagement, by libfido2 (a client written by others)
// and by the test platform where libfido2 cannot be made to send what is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fido/credman.h>

#include <algorithm>
#include <map>
#include <string>

#include "cbor_writer.hpp"
#include "libfido2_link.hpp"
#include "platform.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"

namespace {

using namespace test_platform;
using quillbox::Bytes;
namespace cw = cbor_writer;

// The PIN each fixture is made with, and the one make, metadata and listing send unless told
// otherwise.
constexpr const char* PIN = "1234";

// Owns one fido_cred_t for its lifetime; copying is deleted so that no two wrappers free the same
// credential.
struct Cred {
    Cred() : cred(fido_cred_new()) {}
    ~Cred() { fido_cred_free(&cred); }
    Cred(const Cred&) = delete;
    Cred& operator=(const Cred&) = delete;
    fido_cred_t* cred;
};

// What libfido2 lists of the key: party -> user name -> display name.
using Listing = std::map<std::string, std::map<std::string, std::string>>;

// Each test runs once per PIN-protocol parameter: 2 makes the authenticator offer protocols 2 and
// 1, any other value offers only 1. Every request goes through libfido2 over the link the fixture
// owns.
class Passkeys : public testing::TestWithParam<int> {
  protected:
    // extra carries further authenticator options; the device is opened at once, so a test body
    // always starts with an open device or the fixture throws.
    explicit Passkeys(nlohmann::json extra = nlohmann::json::object())
        : link(options(std::move(extra))) {
        if (link.open() != FIDO_OK)
            throw std::runtime_error("libfido2 could not open the virtual authenticator");
    }

    // extra's pin and pin_protocols keys are overwritten, so a caller cannot set either; parameter
    // 2 gives [2, 1], anything else [1].
    nlohmann::json options(nlohmann::json extra) const {
        extra["pin"] = PIN;
        extra["pin_protocols"] =
            GetParam() == 2 ? nlohmann::json::array({2, 1}) : nlohmann::json::array({1});
        return extra;
    }

    // Starts a fresh libfido2 session on the same link, used after a power cycle or a reset; the
    // ASSERTs end the calling test on failure.
    void reopen() {
        ASSERT_EQ(link.close(), FIDO_OK);
        ASSERT_EQ(link.open(), FIDO_OK);
    }

    // Makes a discoverable ES256 credential; its id when libfido2 says FIDO_OK.
    int make(const std::string& rp_id, const std::string& user_name, Bytes* id = nullptr,
             const char* pin = PIN, std::string user_id = {}) {
        Cred made;
        const Bytes client_data_hash(32, 0x5A);
        // Without an explicit handle the name gives one, e.g. "ada" becomes "id-ada"; passing that
        // handle with another name is how a test reaches the same user again.
        if (user_id.empty())
            user_id = "id-" + user_name;
        // Setup failures are recorded with EXPECT rather than ASSERT because the function returns
        // a status, so the make call below still runs.
        EXPECT_EQ(fido_cred_set_type(made.cred, COSE_ES256), FIDO_OK);
        EXPECT_EQ(fido_cred_set_clientdata_hash(made.cred, client_data_hash.data(),
                                                client_data_hash.size()),
                  FIDO_OK);
        // Party and display names are derived as "The example.com" and "Display ada"; listing()
        // reads the display name back for comparison.
        EXPECT_EQ(fido_cred_set_rp(made.cred, rp_id.c_str(), ("The " + rp_id).c_str()), FIDO_OK);
        EXPECT_EQ(fido_cred_set_user(
                      made.cred, reinterpret_cast<const unsigned char*>(user_id.data()),
                      user_id.size(), user_name.c_str(), ("Display " + user_name).c_str(), nullptr),
                  FIDO_OK);
        EXPECT_EQ(fido_cred_set_rk(made.cred, FIDO_OPT_TRUE), FIDO_OK);
        // A refused request, such as a wrong pin, skips every check below and its status goes back
        // to the caller unchanged.
        const int status = fido_dev_make_cred(link.device(), made.cred, pin);
        if (status == FIDO_OK) {
            EXPECT_STREQ(fido_cred_fmt(made.cred), "none");
            EXPECT_EQ(fido_cred_pubkey_len(made.cred), 64u);  // an ES256 public key
            // The id is copied out only on success; otherwise id keeps what it held.
            if (id != nullptr)
                id->assign(fido_cred_id_ptr(made.cred),
                           fido_cred_id_ptr(made.cred) + fido_cred_id_len(made.cred));
        }
        return status;
    }

    // Returns (existing, remaining): a fresh store reads (0, 25), and each credential moves one
    // from remaining to existing.
    std::pair<std::uint64_t, std::uint64_t> metadata() {
        fido_credman_metadata_t* metadata = fido_credman_metadata_new();
        EXPECT_EQ(fido_credman_get_dev_metadata(link.device(), metadata, PIN), FIDO_OK);
        const auto numbers =
            std::make_pair(fido_credman_rk_existing(metadata), fido_credman_rk_remaining(metadata));
        fido_credman_metadata_free(&metadata);
        return numbers;
    }

    // Asks for the parties, then once per party for its credentials. An empty store answers
    // FIDO_ERR_NO_CREDENTIALS and gives an empty map; the loop condition checks status so counts
    // are never read after a failed request. Missing names become empty strings, so a credential
    // without a user name lists as {"", ""}.
    Listing listing() {
        Listing found;
        fido_credman_rp_t* rp = fido_credman_rp_new();
        const int status = fido_credman_get_dev_rp(link.device(), rp, PIN);
        EXPECT_TRUE(status == FIDO_OK || status == FIDO_ERR_NO_CREDENTIALS) << status;
        for (std::size_t i = 0; status == FIDO_OK && i < fido_credman_rp_count(rp); ++i) {
            const std::string rp_id = fido_credman_rp_id(rp, i);
            // The party is entered before its credentials are read, so it shows even with no user
            // under it.
            auto& users = found[rp_id];
            fido_credman_rk_t* rk = fido_credman_rk_new();
            EXPECT_EQ(fido_credman_get_dev_rk(link.device(), rp_id.c_str(), rk, PIN), FIDO_OK);
            for (std::size_t j = 0; j < fido_credman_rk_count(rk); ++j) {
                const fido_cred_t* cred = fido_credman_rk(rk, j);
                const char* name = fido_cred_user_name(cred);
                const char* display = fido_cred_display_name(cred);
                // Two credentials of one party with the same user name collapse into one entry,
                // the later display name winning.
                users[name != nullptr ? name : ""] = display != nullptr ? display : "";
            }
            fido_credman_rk_free(&rk);
        }
        fido_credman_rp_free(&rp);
        return found;
    }

    LibFido2Link link;
    // Declared after link so that link is built first; link.device() keeps the same pointer across
    // close and open, so reopen() leaves this valid.
    fido_dev_t* device = link.device();
};

// Runs every Passkeys test as Protocol2 and Protocol1, the names built from the parameter.
INSTANTIATE_TEST_SUITE_P(Protocols, Passkeys, testing::Values(2, 1),
                         [](const auto& test) { return "Protocol" + std::to_string(test.param); });

// The two credentials named ada stay apart because their parties differ. Metadata moves from (0,
// 25) to (3, 22) to (2, 23), and deleting the same id twice finds nothing the second time.
TEST_P(Passkeys, MadeListedAndDeletedByLibfido2) {
    EXPECT_TRUE(fido_dev_supports_credman(device));
    EXPECT_EQ(metadata(), std::make_pair(std::uint64_t{0}, std::uint64_t{25}));
    EXPECT_THAT(listing(), testing::IsEmpty());

    Bytes ada;
    ASSERT_EQ(make("example.com", "ada", &ada), FIDO_OK);
    ASSERT_EQ(make("example.com", "grace"), FIDO_OK);
    ASSERT_EQ(make("login.example.org", "ada"), FIDO_OK);
    // One touch per make; metadata and listing requests ask for none.
    EXPECT_EQ(link.key.touches_asked, 3);
    EXPECT_EQ(metadata(), std::make_pair(std::uint64_t{3}, std::uint64_t{22}));
    EXPECT_EQ(listing(),
              (Listing{{"example.com", {{"ada", "Display ada"}, {"grace", "Display grace"}}},
                       {"login.example.org", {{"ada", "Display ada"}}}}));

    ASSERT_EQ(fido_credman_del_dev_rk(device, ada.data(), ada.size(), PIN), FIDO_OK);
    EXPECT_EQ(fido_credman_del_dev_rk(device, ada.data(), ada.size(), PIN),
              FIDO_ERR_NO_CREDENTIALS);
    EXPECT_EQ(listing(), (Listing{{"example.com", {{"grace", "Display grace"}}},
                                  {"login.example.org", {{"ada", "Display ada"}}}}));
    EXPECT_EQ(metadata(), std::make_pair(std::uint64_t{2}, std::uint64_t{23}));
}

// The second make reuses the handle "id-ada" that the first derived, under the same party, so the
// first credential is dropped: only the new name lists and its id can no longer be deleted.
TEST_P(Passkeys, ASecondCredentialForTheSameUserReplacesTheFirst) {
    Bytes first, second;
    ASSERT_EQ(make("example.com", "ada", &first), FIDO_OK);
    ASSERT_EQ(make("example.com", "ada (new)", &second, PIN, "id-ada"), FIDO_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(listing(), (Listing{{"example.com", {{"ada (new)", "Display ada (new)"}}}}));
    EXPECT_EQ(fido_credman_del_dev_rk(device, first.data(), first.size(), PIN),
              FIDO_ERR_NO_CREDENTIALS);
}

TEST_P(Passkeys, UpdatesTheUsersNames) {
    Bytes id;
    ASSERT_EQ(make("example.com", "ada", &id), FIDO_OK);
    // update carries only the credential id and a user entity; fido_credman_set_dev_rk sends them
    // as the new user information for that id.
    Cred update;
    const std::string user_id = "id-ada";
    ASSERT_EQ(fido_cred_set_id(update.cred, id.data(), id.size()), FIDO_OK);
    ASSERT_EQ(
        fido_cred_set_user(update.cred, reinterpret_cast<const unsigned char*>(user_id.data()),
                           user_id.size(), "countess", "Ada, Countess of Lovelace", nullptr),
        FIDO_OK);
    ASSERT_EQ(fido_credman_set_dev_rk(device, update.cred, PIN), FIDO_OK);
    EXPECT_EQ(listing(), (Listing{{"example.com", {{"countess", "Ada, Countess of Lovelace"}}}}));

    // The user handle is what ties the names to the credential: another one is refused.
    ASSERT_EQ(fido_cred_set_user(update.cred, reinterpret_cast<const unsigned char*>("other"), 5,
                                 "x", "y", nullptr),
              FIDO_OK);
    EXPECT_EQ(fido_credman_set_dev_rk(device, update.cred, PIN), FIDO_ERR_INVALID_PARAMETER);
}

// Credentials stay in the applet across a power cycle, after which libfido2 needs a new session. A
// reset wipes them and the PIN, so the PIN is set again before metadata asks with it.
TEST_P(Passkeys, SurvivePowerCyclesAndGoWithAReset) {
    ASSERT_EQ(make("example.com", "ada"), FIDO_OK);
    link.applet->power_cycle();
    reopen();
    EXPECT_EQ(listing(), (Listing{{"example.com", {{"ada", "Display ada"}}}}));

    ASSERT_EQ(fido_dev_reset(device), FIDO_OK);
    ASSERT_EQ(fido_dev_set_pin(device, PIN, nullptr), FIDO_OK);
    reopen();
    EXPECT_EQ(metadata(), std::make_pair(std::uint64_t{0}, std::uint64_t{25}));
}

// The refused make and the first listing each count as a wrong PIN, and the third wrong PIN in a
// row is answered FIDO_ERR_PIN_AUTH_BLOCKED. Only the first, accepted make reached the touch.
TEST_P(Passkeys, RefusedWithoutTheRightPin) {
    ASSERT_EQ(make("example.com", "ada"), FIDO_OK);
    EXPECT_EQ(make("example.com", "grace", nullptr, "0000"), FIDO_ERR_PIN_INVALID);
    fido_credman_rp_t* rp = fido_credman_rp_new();
    EXPECT_EQ(fido_credman_get_dev_rp(device, rp, "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(fido_credman_get_dev_rp(device, rp, "0000"), FIDO_ERR_PIN_AUTH_BLOCKED);
    fido_credman_rp_free(&rp);
    EXPECT_EQ(link.key.touches_asked, 1);
}

// Starts the store full: max_credentials is 2 and two credentials are preset, the second with only
// a party, so it has neither user name nor display name.
class FullPasskeys : public Passkeys {
  protected:
    FullPasskeys()
        : Passkeys({{"max_credentials", 2},
                    {"credentials",
                     {{{"rp_id", "example.com"}, {"user_name", "ada"}, {"display_name", "Ada"}},
                      {{"rp_id", "example.org"}}}}}) {}
};

INSTANTIATE_TEST_SUITE_P(Protocols, FullPasskeys, testing::Values(2, 1),
                         [](const auto& test) { return "Protocol" + std::to_string(test.param); });

// With (2, 0) a third make fails with FIDO_ERR_KEY_STORE_FULL; deleting the example.org preset
// frees one place and the same make then succeeds.
TEST_P(FullPasskeys, PresetsFillTheStoreUntilOneIsDeleted) {
    EXPECT_EQ(metadata(), std::make_pair(std::uint64_t{2}, std::uint64_t{0}));
    EXPECT_EQ(listing(), (Listing{{"example.com", {{"ada", "Ada"}}}, {"example.org", {{"", ""}}}}));
    EXPECT_EQ(make("example.net", "grace"), FIDO_ERR_KEY_STORE_FULL);

    fido_credman_rk_t* rk = fido_credman_rk_new();
    ASSERT_EQ(fido_credman_get_dev_rk(device, "example.org", rk, PIN), FIDO_OK);
    // Index 0 is the only credential example.org has.
    const fido_cred_t* cred = fido_credman_rk(rk, 0);
    ASSERT_EQ(fido_credman_del_dev_rk(device, fido_cred_id_ptr(cred), fido_cred_id_len(cred), PIN),
              FIDO_OK);
    fido_credman_rk_free(&rk);
    EXPECT_EQ(make("example.net", "grace"), FIDO_OK);
}

// Requests libfido2 cannot be made to send, from the test platform.
class CredentialManagementRequests : public testing::TestWithParam<int> {
  protected:
    // The PIN protocol used both to get the token and to prove each request; 1 or 2.
    int protocol() const { return GetParam(); }

    // authenticatorCredentialManagement (or the preview command) authenticated with `token`.
    Answer manage(std::uint8_t command, std::uint64_t subcommand, const Bytes& token,
                  const Bytes& subcommand_params = {}) {
        // The proof covers the subcommand byte followed by its encoded parameters, e.g. METADATA
        // alone gives the one-byte message 0x01; the subcommand is cut to one byte here, which
        // every constant below fits.
        Bytes message{static_cast<std::uint8_t>(subcommand)};
        message.insert(message.end(), subcommand_params.begin(), subcommand_params.end());
        const PlatformProtocol platform(protocol());
        // Keys 1, 3 and 4 carry subcommand, protocol and proof; key 2 is appended only when there
        // are parameters.
        std::vector<std::pair<Bytes, Bytes>> entries{
            {cw::integer(1), cw::integer(static_cast<std::int64_t>(subcommand))},
            {cw::integer(3), cw::integer(protocol())},
            {cw::integer(4), cw::bytes(platform.authenticate(token, message))}};
        if (!subcommand_params.empty())
            entries.emplace_back(cw::integer(2), subcommand_params);
        return client.send(command, cw::map(std::move(entries)));
    }

    // permissions goes to get_token as is: the preview test passes none, the others a permission
    // mask.
    Bytes token(std::optional<std::uint64_t> permissions) {
        const TokenAnswer answer = client.get_token(protocol(), PIN, permissions);
        EXPECT_EQ(answer.status, ctap::OK);
        return answer.token;
    }

    // One preset credential under example.com, so metadata reads one existing and the party
    // enumeration has one entry.
    TestKey authenticator{nlohmann::json{
        {"pin", PIN}, {"credentials", {{{"rp_id", "example.com"}, {"user_name", "ada"}}}}}};
    // Bound to authenticator's client, so it must stay declared after authenticator.
    Client& client = authenticator.client;
};

INSTANTIATE_TEST_SUITE_P(Protocols, CredentialManagementRequests, testing::Values(1, 2),
                         [](const auto& test) { return "Protocol" + std::to_string(test.param); });

constexpr std::uint8_t CREDENTIAL_MANAGEMENT = 0x0A;
constexpr std::uint8_t PREVIEW = 0x41;
constexpr std::uint64_t METADATA = 0x01;
constexpr std::uint64_t RPS_BEGIN = 0x02;
constexpr std::uint64_t RPS_NEXT = 0x03;

// A token asked for with permissions 0x03 and a made-up 32-byte token are both refused with
// PIN_AUTH_INVALID, while 0x04 succeeds. The single preset gives 1 existing and 24 remaining, 25
// places less one.
TEST_P(CredentialManagementRequests, NeedTheCredentialManagementPermission) {
    EXPECT_EQ(manage(CREDENTIAL_MANAGEMENT, METADATA, token(0x03)).status, ctap::PIN_AUTH_INVALID);
    EXPECT_EQ(manage(CREDENTIAL_MANAGEMENT, METADATA, Bytes(32, 0x11)).status,
              ctap::PIN_AUTH_INVALID);
    const Answer answer = manage(CREDENTIAL_MANAGEMENT, METADATA, token(0x04));
    ASSERT_EQ(answer.status, ctap::OK);
    EXPECT_EQ(as_unsigned(answer[1]), 1u);
    EXPECT_EQ(as_unsigned(answer[2]), 24u);
    // A request without any proof is told that it needs one.
    EXPECT_EQ(
        client.send(CREDENTIAL_MANAGEMENT, cw::map({{cw::integer(1), cw::integer(1)}})).status,
        0x36);
}

// The first party answer holds the SHA-256 hash of its id under key 4 and the party count, 1,
// under key 5.
TEST_P(CredentialManagementRequests, ThePreviewCommandTakesATokenWithoutPermissions) {
    const Answer answer = manage(PREVIEW, RPS_BEGIN, token(std::nullopt));
    ASSERT_EQ(answer.status, ctap::OK);
    EXPECT_EQ(as_unsigned(answer[5]), 1u);
    EXPECT_EQ(as_bytes(answer[4]), sha256(quillbox::to_bytes("example.com")));
}

// getNext is sent bare, with no proof, in both cases; before any begin it is NOT_ALLOWED.
TEST_P(CredentialManagementRequests, GetNextOnlyContinuesAnEnumeration) {
    EXPECT_EQ(client.send(CREDENTIAL_MANAGEMENT, cw::map({{cw::integer(1), cw::integer(RPS_NEXT)}}))
                  .status,
              ctap::NOT_ALLOWED);
    ASSERT_EQ(manage(CREDENTIAL_MANAGEMENT, RPS_BEGIN, token(0x04)).status, ctap::OK);
    // The only party was handed out with the first answer.
    EXPECT_EQ(client.send(CREDENTIAL_MANAGEMENT, cw::map({{cw::integer(1), cw::integer(RPS_NEXT)}}))
                  .status,
              ctap::NOT_ALLOWED);
}

// With credential_management false, getInfo's options (key 4) lack credMgmt, and command 0x0A is
// answered INVALID_COMMAND even with a valid subcommand.
TEST(CredentialManagementOffer, AKeyWithoutItNeitherListsNorAnswersIt) {
    TestKey older(nlohmann::json{{"pin", PIN}, {"credential_management", false}});
    const Answer info = older.client.get_info();
    EXPECT_EQ(map_value(info[4], cw::text("credMgmt")), nullptr);
    EXPECT_EQ(older.client.send(CREDENTIAL_MANAGEMENT, cw::map({{cw::integer(1), cw::integer(1)}}))
                  .status,
              ctap::INVALID_COMMAND);
}

// Each set must make the applet factory throw ValueError: credentials as a string, a preset
// without rp_id or with an empty one, a 65-character user name, an unknown key, max_credentials 0,
// more presets than max_credentials, and a non-boolean credential_management.
TEST(CredentialPresets, AreCheckedLikeEveryOption) {
    for (const nlohmann::json& bad : {
             nlohmann::json{{"credentials", "example.com"}},
             nlohmann::json{{"credentials", {{{"user_name", "ada"}}}}},
             nlohmann::json{{"credentials", {{{"rp_id", ""}}}}},
             nlohmann::json{
                 {"credentials", {{{"rp_id", "a.com"}, {"user_name", std::string(65, 'x')}}}}},
             nlohmann::json{{"credentials", {{{"rp_id", "a.com"}, {"colour", "red"}}}}},
             nlohmann::json{{"max_credentials", 0}},
             nlohmann::json{{"max_credentials", 1},
                            {"credentials", {{{"rp_id", "a.com"}}, {{"rp_id", "b.com"}}}}},
             nlohmann::json{{"credential_management", "yes"}},
         }) {
        // The options are printed with a failure, so the set that did not throw can be identified.
        EXPECT_THROW(quillbox::sim::make_ctap2_applet(bad), quillbox::ValueError) << bad.dump();
    }
}

}  // namespace
