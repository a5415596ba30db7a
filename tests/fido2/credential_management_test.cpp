// Passkeys through the library's credential management on the device layer's own CTAPHID
// connection, against virtual keys. libfido2, used directly on a HID handle of its own, makes
// the credentials and confirms what the key holds afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fido2/raw_libfido2.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/credential_management.hpp"
#include "virtual_key.hpp"

namespace {

using namespace fido2_test;
using quillbox::CtapError;
using quillbox::SecureBytes;
using quillbox::ValueError;
using quillbox::fido2::CredentialManagement;
using quillbox::fido2::Passkey;
using testing::ElementsAre;
using testing::HasSubstr;
namespace ctap_code = quillbox::ctap_code;

// Matches the PIN that plug_with_pin writes into every key description.
const SecureBytes PIN("123456");
using Users = std::map<std::string, std::set<std::string>>;

// Passkeys without a user name appear as "-", so lists can be compared element by element.
std::vector<std::string> user_names(const std::vector<Passkey>& passkeys) {
    std::vector<std::string> names;
    for (const auto& passkey : passkeys)
        names.push_back(passkey.user_name.value_or("-"));
    return names;
}

class Passkeys : public VirtualKeyTest {
  protected:
    void plug_with_pin(nlohmann::json extra = nlohmann::json::object()) {
        // Any pin in extra is overwritten, so every key these tests plug has this PIN.
        extra["pin"] = "123456";
        plug(key_with(std::move(extra)));
    }
};

TEST_F(Passkeys, ListsWhatLibfido2MadeAndDeletesOne) {
    plug_with_pin();
    {
        // maker is destroyed at the end of this block, before reopen().
        RawLibfido2 maker(path);
        ASSERT_EQ(maker.make_passkey("example.com", "ada", "Ada Lovelace", "123456"), FIDO_OK);
        ASSERT_EQ(maker.make_passkey("example.com", "grace", "Grace Hopper", "123456"), FIDO_OK);
        ASSERT_EQ(maker.make_passkey("login.example.org", "ada", "Ada", "123456"), FIDO_OK);
    }
    reopen();
    CredentialManagement manager(*fido);
    const auto inventory = manager.inventory(PIN);
    EXPECT_EQ(inventory.metadata.existing, 3u);
    // Three stored and 22 remaining give the 25 slots that an empty key reports as remaining.
    EXPECT_EQ(inventory.metadata.remaining, 22u);
    ASSERT_EQ(inventory.parties.size(), 2u);
    EXPECT_EQ(inventory.parties[0].party.id, "example.com");
    // Parties and their passkeys come back in order: example.com first, with ada before grace.
    EXPECT_THAT(user_names(inventory.parties[0].passkeys), ElementsAre("ada", "grace"));
    EXPECT_EQ(inventory.parties[1].party.id, "login.example.org");
    const Passkey& grace = inventory.parties[0].passkeys[1];
    EXPECT_EQ(grace.display_name, "Grace Hopper");
    EXPECT_EQ(grace.user_id, quillbox::to_bytes("id-grace"));
    EXPECT_EQ(grace.rp_id, "example.com");
    // find looks a passkey up across all parties by its credential id.
    ASSERT_TRUE(inventory.find(grace.credential_id));
    EXPECT_EQ(inventory.find(grace.credential_id)->user_name, "grace");

    manager.remove(grace.credential_id, PIN);
    // An independent libfido2 listing confirms that only grace was deleted.
    EXPECT_EQ(RawLibfido2(path).users("123456"),
              (Users{{"example.com", {"ada"}}, {"login.example.org", {"ada"}}}));
    // Removing the same id again fails with NO_CREDENTIALS; the lambda yields 0 if nothing is
    // thrown.
    const auto failure = [&] {
        try {
            manager.remove(grace.credential_id, PIN);
        } catch (const CtapError& e) {
            return e.code();
        }
        return std::uint8_t{0};
    }();
    EXPECT_EQ(failure, quillbox::fido2::NO_CREDENTIALS);
    // The metadata count follows the deletion.
    EXPECT_EQ(manager.metadata(PIN).existing, 2u);
}

TEST_F(Passkeys, AKeyWithoutPasskeysListsNone) {
    plug_with_pin();
    CredentialManagement manager(*fido);
    // An empty key lists nothing rather than failing.
    EXPECT_TRUE(manager.relying_parties(PIN).empty());
    EXPECT_TRUE(manager.passkeys("example.com", PIN).empty());
    const auto inventory = manager.inventory(PIN);
    EXPECT_EQ(inventory.metadata.existing, 0u);
    EXPECT_EQ(inventory.metadata.remaining, 25u);
    EXPECT_TRUE(inventory.parties.empty());
}

TEST_F(Passkeys, ChangesTheNamesOfAUser) {
    plug_with_pin({{"credentials", {{{"rp_id", "example.com"}, {"user_name", "ada"}}}}});
    CredentialManagement manager(*fido);
    const Passkey ada = manager.passkeys("example.com", PIN).at(0);
    // Both names change while the credential id stays, and the independent listing sees the new
    // user name.
    manager.update_user(ada, "countess", "Ada, Countess of Lovelace", PIN);
    const Passkey changed = manager.passkeys("example.com", PIN).at(0);
    EXPECT_EQ(changed.user_name, "countess");
    EXPECT_EQ(changed.display_name, "Ada, Countess of Lovelace");
    EXPECT_EQ(changed.credential_id, ada.credential_id);
    EXPECT_EQ(RawLibfido2(path).users("123456"), (Users{{"example.com", {"countess"}}}));
}

// The PIN's refusals reach the caller as the key's codes, and nothing is listed or deleted.
TEST_F(Passkeys, AWrongPinThenABlockedOne) {
    plug_with_pin(
        {{"pin_retries", 2}, {"credentials", {{{"rp_id", "example.com"}, {"user_name", "ada"}}}}});
    CredentialManagement manager(*fido);
    // Each call tries a full inventory, and the message must never contain the PIN that was tried.
    const auto code_of = [&](const SecureBytes& pin) {
        try {
            manager.inventory(pin);
        } catch (const CtapError& e) {
            EXPECT_THAT(e.what(), testing::Not(HasSubstr("0000")));
            return e.code();
        }
        return std::uint8_t{0};
    };
    // With 2 retries, the first wrong PIN leaves 1 and reads as invalid; the second uses the last
    // retry and reads as blocked; after that, even the right PIN is blocked.
    EXPECT_EQ(code_of(SecureBytes("0000")), ctap_code::PIN_INVALID);
    EXPECT_EQ(code_of(SecureBytes("0000")), ctap_code::PIN_BLOCKED);
    EXPECT_EQ(code_of(PIN), ctap_code::PIN_BLOCKED);
}

TEST_F(Passkeys, KeysThatCannotManageCredentialsSaySo) {
    plug_with_pin({{"credential_management", false}});
    // supported reads the getInfo answer alone; the constructor refuses such a key with a
    // ValueError.
    EXPECT_FALSE(CredentialManagement::supported(fido->info()));
    try {
        CredentialManagement manager(*fido);
        FAIL() << "no refusal";
    } catch (const ValueError& e) {
        EXPECT_THAT(e.what(), HasSubstr("does not support credential management"));
    }
}

TEST_F(Passkeys, AKeyWithoutPinIsAskedForOneFirst) {
    plug(key_with(nlohmann::json::object()));
    EXPECT_TRUE(CredentialManagement::supported(fido->info()));
    // The key can manage credentials but has no PIN set, so the constructor refuses it.
    EXPECT_THROW(CredentialManagement manager(*fido), ValueError);
}

TEST_F(Passkeys, APinWithANulIsRefusedBeforeAnythingIsSent) {
    plug_with_pin();
    CredentialManagement manager(*fido);
    EXPECT_THROW(manager.metadata(SecureBytes(std::string("1234\0"
                                                          "56",
                                                          7))),
                 ValueError);
    // Eight retries remain, the count an untouched key reports, so the PIN with a NUL never
    // reached the key.
    EXPECT_EQ(quillbox::fido2::ClientPin(*fido).get_pin_retries(), 8);
}

}  // namespace
