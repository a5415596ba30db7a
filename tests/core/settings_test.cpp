/*
 * Tests Settings: its defaults, loading from JSON text, and how loaded values reach model data
 * through ScopedSettings. from_json throws a ValueError whose message names the setting at fault,
 * and from_file throws an IoError for a path that does not exist.
 */
#include <gtest/gtest.h>

#include "quillbox/errors.hpp"
#include "quillbox/model.hpp"
#include "quillbox/settings.hpp"

using namespace quillbox;

namespace {

// 64 hex digits make 32 bytes of 0xaa, the length the key settings accept.
const std::string key_hex(64, 'a');

// Trust anchors have no built-in values until a file supplies them, while documentation_url does
// have a default.
TEST(Settings, DefaultsLeaveTrustAnchorsUnset) {
    Settings s;
    EXPECT_FALSE(s.sb2_kek.has_value());
    EXPECT_FALSE(s.sb2_rkth.has_value());
    EXPECT_TRUE(s.nrf52_signature_keys.empty());
    EXPECT_FALSE(s.documentation_url.empty());
}

TEST(Settings, FileOverridesValuesAndRecordsTrustAnchors) {
    // The JSON is built from raw strings so that key_hex can be spliced into two of the values.
    auto s = Settings::from_json(R"({
        "support_email": "help@example.org",
        "sb2_kek": ")" + key_hex + R"(",
        "nrf52_signature_keys": {"QB3": [{"name": "Test", "official": false, "der": "3059"}]},
        "fido2_certs": {"QBPK": [{"start": "0.1.0", "hashes": [")" + key_hex + R"("]}]}
    })");
    EXPECT_EQ(s.support_email, "help@example.org");
    EXPECT_EQ(s.sb2_kek, Bytes(32, 0xaa));
    ASSERT_EQ(s.nrf52_signature_keys["QB3"].size(), 1u);
    EXPECT_EQ(s.nrf52_signature_keys["QB3"][0].der, (Bytes{0x30, 0x59}));
    // Each trust anchor the file sets is recorded by name, here in alphabetical order rather than
    // file order. support_email is not a trust anchor, so it is not listed.
    EXPECT_EQ(s.overridden_trust_anchors,
              (std::vector<std::string>{"fido2_certs", "nrf52_signature_keys", "sb2_kek"}));

    // While scoped is alive, model data and fido2_certs read the loaded settings. QB3 gets the
    // file's key, and QBPK, which the file leaves out, gets no keys.
    ScopedSettings scoped(s);
    EXPECT_EQ(get_model_data(Model::QB3).nrf52_signature_keys.at(0).name, "Test");
    EXPECT_TRUE(get_model_data(Model::QBPK).nrf52_signature_keys.empty());
    EXPECT_EQ(fido2_certs(Model::QBPK).at(0).hashes.at(0), key_hex);
}

TEST(Settings, MalformedInputNamesTheSetting) {
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {"{", "The settings file is not valid JSON"},
        {"[]", "The settings file must hold a JSON object"},
        {R"({"support_email": 3})", R"(Invalid setting "support_email" in the settings file: expected a text)"},
        {R"({"sb2_rkth": "abcd"})", R"(Invalid setting "sb2_rkth" in the settings file: expected 32 bytes, got 2)"},
        {R"({"sb2_kek": "xyz"})", R"(Invalid setting "sb2_kek" in the settings file: expected hexadecimal text)"},
        {R"({"api_url": "x"})", R"(Invalid setting "api_url" in the settings file: unknown setting)"},
        {R"({"nrf52_signature_keys": {"QB4": []}})", R"(Invalid setting "nrf52_signature_keys" in the settings file: unknown model code QB4)"},
        {R"({"fido2_certs": {"QB3": [{"start": "0.1.0"}]}})", R"(Invalid setting "fido2_certs.QB3")"},
    };
    // rfind(message, 0) == 0 tests for a prefix, so the fido2_certs case pins only the start of
    // its message.
    for (const auto& c : cases) {
        try {
            Settings::from_json(c.json);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(Settings::from_file("/nonexistent/settings.json"), IoError);
}

}  // namespace
