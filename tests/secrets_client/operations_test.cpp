// Every operation against a scripted key: the exact request bytes and the reading of the answer.

#include <gtest/gtest.h>

#include "scripted_key.hpp"

using namespace quillbox;
using namespace quillbox::qb3;
using namespace quillbox::qb3::testing;

namespace {

// The select request as text, so it can stand as an expected request in the scripts.
const std::string SELECT(SELECT_REQUEST);
// 20 ASCII digits of the default secret.
constexpr const char* DEFAULT_SECRET_HEX =
    "35 38 33 31 34 39 32 37 33 36 35 31 38 34 37 32 39 33 36 31";

TEST(ListWithProperties, ExtendedEntriesOnNewerFirmware) {
    // The list request carries version 01 by default. "21 61 62 01" reads as TOTP/SHA1, name "ab"
    // and properties 01, which sets the first flag; the second entry ends in 04, which sets the
    // third. The select exchange follows the list, as the script order requires.
    ScriptedKey key({{"00 A1 00 00 01 01", "90 00 72 04 21 61 62 01 72 06 F1 6D 61 69 6C 04"},
                     {SELECT, select_answer("04 0B 00")}});
    auto app = key.app();
    auto items = app.list_with_properties();
    EXPECT_TRUE(key.finished());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (ListItem{Kind::Totp, Algorithm::Sha1, b("ab"), {true, false, false}}));
    EXPECT_EQ(items[1], (ListItem{Kind::NotSet, Algorithm::Sha1, b("mail"), {false, false, true}}));
}

TEST(ListWithProperties, OlderFirmwareReadsTheRestAsLabel) {
    // With version 4.10.3 the last byte stays part of the label, so the name is "ab" plus 01 and
    // no flags are set.
    ScriptedKey key({{"00 A1 00 00 01 01", "90 00 72 04 21 61 62 01 72 03 13 6D 6D"},
                     {SELECT, select_answer("04 0A 03")}});
    auto app = key.app();
    auto items = app.list_with_properties();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (ListItem{Kind::Totp, Algorithm::Sha1, hex("61 62 01"), {}}));
    EXPECT_EQ(items[1], (ListItem{Kind::Hotp, Algorithm::Sha1, b("mm"), {}}));
}

TEST(ListWithProperties, EmptyListNeedsNoSelectAndVersionIsSent) {
    // The version argument 2 becomes the last request byte. An empty list finishes the script
    // without any select exchange.
    ScriptedKey key({{"00 A1 00 00 01 02", "90 00"}});
    auto app = key.app();
    EXPECT_TRUE(app.list_with_properties(2).empty());
    EXPECT_TRUE(key.finished());
}

TEST(ListWithProperties, MalformedEntriesFail) {
    struct Case {
        const char* version;
        const char* answer;
        const char* text;
    };
    // The empty-entry row also fails under version 4.10.0. The other rows cover a missing
    // properties byte, an unknown kind byte 51, and lengths that overrun the entry or the answer.
    const Case cases[] = {
        {"04 0B 00", "90 00 72 00", "A list entry of the secrets app is empty"},
        {"04 0A 00", "90 00 72 00", "A list entry of the secrets app is empty"},
        {"04 0B 00", "90 00 72 01 21", "A list entry of the secrets app has no properties byte"},
        {"04 0B 00", "90 00 72 03 51 61 00", "Invalid attribute byte"},
        {"04 0B 00", "90 00 72 03 21 61",
         "A TLV entry of the secrets app answer runs past its end"},
        {"04 0B 00", "90 00 72 01 21 72", "The secrets app answer ends inside a TLV entry"},
    };
    for (const auto& c : cases) {
        ScriptedKey key({{"00 A1 00 00 01 01", c.answer}, {SELECT, select_answer(c.version)}});
        auto app = key.app();
        try {
            app.list_with_properties();
            ADD_FAILURE() << c.answer;
        } catch (const SecretsAppFormatError& e) {
            EXPECT_STREQ(e.what(), c.text) << c.answer;
        }
    }
}

TEST(ListWithProperties, UnknownVersionFailsAsAVersionFailure) {
    // The select answer has only an 82 piece and no version, so the version check raises
    // ValueError rather than a format error.
    ScriptedKey key({{"00 A1 00 00 01 01", "90 00 72 03 21 61 00"}, {SELECT, "90 00 82 01 03"}});
    auto app = key.app();
    EXPECT_THROW(app.list_with_properties(), ValueError);
}

TEST(List, DeprecatedPlainForm) {
    // The same answer serves list() and list_extended(), which keeps each entry's first byte
    // (0x21, 0xF1) beside the name. The third answer holds an empty entry, which list() refuses.
    ScriptedKey key({{"00 A1 00 00", "90 00 72 03 21 61 62 72 02 F1 78"},
                     {"00 A1 00 00", "90 00 72 03 21 61 62 72 02 F1 78"},
                     {"00 A1 00 00", "90 00 72 00"}});
    auto app = key.app();
    EXPECT_EQ(app.list(), (std::vector<Bytes>{b("ab"), b("x")}));
    auto pairs = app.list_extended();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], std::make_pair(std::uint8_t{0x21}, b("ab")));
    EXPECT_EQ(pairs[1], std::make_pair(std::uint8_t{0xF1}, b("x")));
    EXPECT_THROW(app.list(), SecretsAppFormatError);
}

TEST(GetCredential, FillsTheEntryFromItsTags) {
    ScriptedKey key(
        {{"00 B5 00 00 06 71 04 6D 61 69 6C",
          "90 00 71 04 6D 61 69 6C 83 03 62 6F 62 84 02 70 77 85 00 78 01 05 99 01 00"}});
    auto app = key.app();
    // The answer holds name 71, login 83 "bob", password 84 "pw", an empty 85 metadata, properties
    // 78, and a 99 piece that fills no field but still appears in the dissection log.
    PasswordSafeEntry entry = app.get_credential(b("mail"));
    EXPECT_EQ(entry.name, b("mail"));
    EXPECT_EQ(entry.login, b("bob"));
    ASSERT_TRUE(entry.password);
    EXPECT_EQ(entry.password->bytes(), b("pw"));
    EXPECT_EQ(entry.metadata, Bytes{});
    EXPECT_EQ(entry.properties, b("05"));
    // The last seven log lines give each piece as tag and length, except the password piece, which
    // shows its tag only.
    EXPECT_EQ(std::vector<std::string>(key.lines.end() - 7, key.lines.end()),
              (std::vector<std::string>{"Per field dissection:", "0x71 0x4", "0x83 0x3", "0x84",
                                        "0x85 0x0", "0x78 0x1", "0x99 0x1"}));

    // An answer with only a status word yields a default entry.
    ScriptedKey bare({{"*", "90 00"}});
    auto app2 = bare.app();
    EXPECT_EQ(app2.get_credential(b("x")), PasswordSafeEntry{});
}

TEST(UpdateCredential, PiecesFollowTheGivenFields) {
    struct Case {
        const char* what;
        CredentialUpdate update;
        const char* request;
    };
    // Builds a CredentialUpdate from a filling lambda so each case fits in one expression.
    auto update = [](auto fill) {
        CredentialUpdate u;
        fill(u);
        return u;
    };
    // The old name always comes first, and touch maps to 78 01 02 or 78 01 00. An empty new name
    // is not sent, while an empty login goes out as 83 00. The full row's length 0x11 is 17 =
    // 3+3+3+2+3+3 bytes of pieces.
    const Case cases[] = {
        {"touch off only", update([](auto& u) { u.touch_button = false; }),
         "00 B7 00 00 06 71 01 61 78 01 00"},
        {"touch on only", update([](auto& u) { u.touch_button = true; }),
         "00 B7 00 00 06 71 01 61 78 01 02"},
        {"nothing", {}, "00 B7 00 00 03 71 01 61"},
        {"new name, old first", update([](auto& u) { u.new_name = b("bc"); }),
         "00 B7 00 00 07 71 01 61 71 02 62 63"},
        {"empty new name is not sent", update([](auto& u) { u.new_name = Bytes{}; }),
         "00 B7 00 00 03 71 01 61"},
        {"every field", update([](auto& u) {
             u.new_name = b("b");
             u.touch_button = true;
             u.login = Bytes{};
             u.password = SecureBytes(std::string_view("p"));
             u.metadata = b("m");
         }),
         "00 B7 00 00 11 71 01 61 71 01 62 78 01 02 83 00 84 01 70 85 01 6D"},
    };
    for (const auto& c : cases) {
        ScriptedKey key({{c.request, "90 00"}});
        auto app = key.app();
        app.update_credential(b("a"), c.update);
        EXPECT_TRUE(key.finished()) << c.what;
    }

    // A rename is an update with only a new name: eight bytes, old name "ol" then new name "nw".
    ScriptedKey key({{"00 B7 00 00 08 71 02 6F 6C 71 02 6E 77", "90 00"}});
    auto app = key.app();
    app.rename_credential(b("ol"), b("nw"));
}

TEST(Delete, SendsTheNameAndLogsItEscaped) {
    // The name bytes 61 FF 27 go out raw, and the log shows them escaped as a bytes literal with
    // the quote backslashed.
    ScriptedKey key({{"00 02 00 00 05 71 03 61 FF 27", "90 00"}});
    auto app = key.app();
    app.delete_credential(hex("61 FF 27"));
    EXPECT_EQ(key.lines.front(), R"(Sending delete request for b'a\xff\'')");
}

TEST(Register, RequestLayouts) {
    auto reg = [](auto fill) {
        CredentialRegistration r;
        fill(r);
        return r;
    };
    struct Case {
        const char* what;
        CredentialRegistration registration;
        std::string request;
    };
    // Name only: the secret piece 73 is 0x16 = 22 bytes (kind byte, digits 06, then 20 secret
    // bytes), followed by 78 00, for a total of 0x1E = 4 + 24 + 2 = 30. TOTP leaves out counter 7.
    // HOTP adds 7A 04 with a four-byte big-endian counter, and touch gives 78 02. PIN encryption
    // gives 78 04, and both flags give 78 06. Login, password and metadata follow the properties.
    const Case cases[] = {
        {"name only: password entry with the default secret",
         {},
         std::string("00 01 00 00 1E 71 02 61 62 73 16 F1 06 ") + DEFAULT_SECRET_HEX + " 78 00"},
        {"TOTP sends no counter", reg([](auto& r) {
             r.kind = Kind::Totp;
             r.secret = SecureBytes(hex("0102"));
             r.initial_counter_value = 7;
         }),
         "00 01 00 00 0C 71 02 61 62 73 04 21 06 01 02 78 00"},
        {"HOTP with counter 1, 8 digits, SHA256, touch", reg([](auto& r) {
             r.kind = Kind::Hotp;
             r.algorithm = Algorithm::Sha256;
             r.digits = 8;
             r.secret = SecureBytes(hex("0102"));
             r.initial_counter_value = 1;
             r.touch_button_required = true;
         }),
         "00 01 00 00 12 71 02 61 62 73 04 12 08 01 02 78 02 7A 04 00 00 00 01"},
        {"reverse HOTP with the largest counter and PIN encryption", reg([](auto& r) {
             r.kind = Kind::HotpReverse;
             r.secret = SecureBytes(hex("AA"));
             // 0xFFFFFFFF is the largest counter that fits the four bytes, and it is sent as FF FF
             // FF FF.
             r.initial_counter_value = 0xFFFFFFFF;
             r.pin_based_encryption = true;
         }),
         "00 01 00 00 11 71 02 61 62 73 03 31 06 AA 78 04 7A 04 FF FF FF FF"},
        {"password-safe fields after the properties", reg([](auto& r) {
             r.secret = SecureBytes(hex("AA"));
             r.touch_button_required = true;
             r.pin_based_encryption = true;
             r.login = b("l");
             r.password = SecureBytes(std::string_view("p"));
             r.metadata = Bytes{};
         }),
         "00 01 00 00 13 71 02 61 62 73 03 F1 06 AA 78 06 83 01 6C 84 01 70 85 00"},
    };
    for (const auto& c : cases) {
        ScriptedKey key({{c.request, "90 00"}});
        auto app = key.app();
        app.register_credential(b("ab"), c.registration);
        EXPECT_TRUE(key.finished()) << c.what;
    }
}

TEST(Register, RefusedBeforeSending) {
    ScriptedKey key;  // any request would fail the test
    auto app = key.app();
    CredentialRegistration counter;
    counter.kind = Kind::Hotp;
    // 0x100000000 is 2^32, one past the four-byte range, and is refused before anything is sent.
    counter.initial_counter_value = 0x100000000;
    try {
        app.register_credential(b("a"), counter);
        ADD_FAILURE();
    } catch (const SecretsAppUsageError& e) {
        EXPECT_STREQ(e.what(), "Initial counter value must be smaller than 4 bytes");
    }
    CredentialRegistration sha512;
    sha512.algorithm = Algorithm::Sha512;
    try {
        app.register_credential(b("a"), sha512);
        ADD_FAILURE();
    } catch (const SecretsAppNotSupportedError& e) {
        EXPECT_STREQ(e.what(), "This hash algorithm is not supported by the firmware");
    }
    // Slots 0, 3 and -1 are refused; the next test shows slot 2 accepted.
    for (int slot : {0, 3, -1})
        EXPECT_THROW(app.register_yk_hmac(slot, SecureBytes(hex("01"))), SecretsAppUsageError);
    // None of the refused calls reached the key.
    EXPECT_TRUE(key.requests.empty());
}

TEST(Register, HmacSlots) {
    ScriptedKey key(
        {{"00 01 00 00 13 71 09 48 6D 61 63 53 6C 6F 74 32 73 04 41 06 0A 0B 78 00", "90 00"}});
    auto app = key.app();
    // The slot number becomes the nine-byte name "HmacSlot2", and the secret goes out with kind
    // byte 41 and digits 06.
    app.register_yk_hmac(2, SecureBytes(hex("0A0B")));
    EXPECT_TRUE(key.finished());
    EXPECT_EQ(key.lines.front(),
              "Setting new credential b'HmacSlot2': kind Kind.Hmac, algorithm Algorithm.Sha1, "
              "initial counter 0, "
              "touch button required false, PIN-based encryption false");
}

TEST(Register, PropertiesPiece) {
    // Touch and PIN encryption combine as bits, 02 and 04 giving 06. The third argument switches
    // to a piece with an explicit length, 78 01 04.
    EXPECT_EQ(SecretsApp::encode_properties_to_send(false, false).bytes, hex("78 00"));
    EXPECT_EQ(SecretsApp::encode_properties_to_send(true, true).bytes, hex("78 06"));
    EXPECT_EQ(SecretsApp::encode_properties_to_send(false, true, true).bytes, hex("78 01 04"));
}

TEST(Calculate, RequestLayout) {
    // Calculate sends P2 01 and the challenge as eight big-endian bytes under tag 74: 5, then the
    // default 0, then UINT64_MAX as eight FF.
    ScriptedKey key(
        {{"00 A2 00 01 0E 71 02 61 62 74 08 00 00 00 00 00 00 00 05", "90 00 76 05 06 4C 93 CF 18"},
         {"00 A2 00 01 0E 71 02 61 62 74 08 00 00 00 00 00 00 00 00", "90 00 76 05 06 4C 93 CF 18"},
         {"00 A2 00 01 0E 71 02 61 62 74 08 FF FF FF FF FF FF FF FF",
          "90 00 76 05 06 4C 93 CF 18"}});
    auto app = key.app();
    EXPECT_EQ(app.calculate(b("ab"), 5).text(), "755224");
    EXPECT_EQ(app.calculate(b("ab")).text(), "755224");
    EXPECT_EQ(app.calculate(b("ab"), UINT64_MAX).text(), "755224");
    EXPECT_TRUE(key.finished());
    EXPECT_EQ(key.lines.front(), "Sending calculate request for b'ab' and challenge 5");
    // The computed code never appears in the log; only the challenge and the digit count do.
    for (const auto& line : key.lines)
        EXPECT_EQ(line.find("755224"), std::string::npos) << line;
    EXPECT_NE(std::find(key.lines.begin(), key.lines.end(),
                        "Computed a code for challenge 5 with 6 digits"),
              key.lines.end());
}

TEST(Calculate, CodeFromTheTruncatedValue) {
    struct Case {
        const char* answer;
        const char* code;
    };
    // The top bit is cleared first, so CC 93 CF 18 becomes 0x4C93CF18 = 1284755224, whose last six
    // digits are 755224. 0xC1397EEA becomes 1094287082, giving 94287082 at 8 digits. 0x0C = 12
    // gives 2 at one digit, and 10 digits keep the full 2147483647.
    const Case cases[] = {
        {"76 05 06 CC 93 CF 18", "755224"},    // RFC 4226, count 0
        {"76 05 06 4C 93 CF 18", "755224"},    // the same with the top bit cleared
        {"76 05 06 00 00 00 01", "000001"},    // leading zeros are kept
        {"76 05 08 C1 39 7E EA", "94287082"},  // RFC 6238, SHA1, T = 59 s
        {"76 05 01 00 00 00 0C", "2"},
        {"76 05 0A 7F FF FF FF", "2147483647"},
        {"76 05 0A FF FF FF FF", "2147483647"},
        {"76 05 06 4C 93 CF 18 00", "755224"},  // trailing bytes are ignored
    };
    for (const auto& c : cases) {
        ScriptedKey key({{"*", std::string("90 00 ") + c.answer}});
        auto app = key.app();
        EXPECT_EQ(app.calculate(b("x"), 1).text(), c.code) << c.answer;
    }
}

TEST(Calculate, MalformedAnswersFailWithoutACode) {
    // The answer must be exactly tag 76, length 05, a digit count of 1 to 10, and four value
    // bytes. Beyond ten digits, the 31-bit value can never fill the code.
    const char* answers[] = {
        "",                      // nothing
        "76",                    // one byte
        "76 05 06 4C 93",        // cut short
        "76 04 06 4C 93 CF",     // wrong length byte
        "75 05 06 4C 93 CF 18",  // wrong tag
        "77 00",                 // no value
        "76 05 00 4C 93 CF 18",  // zero digits
        "76 05 0B 4C 93 CF 18",  // more digits than a 31-bit value has
        "76 05 FF 4C 93 CF 18",
    };
    for (const char* answer : answers) {
        ScriptedKey key({{"*", std::string("90 00 ") + answer}});
        auto app = key.app();
        EXPECT_THROW(app.calculate(b("x"), 1), SecretsAppFormatError) << answer;
    }
}

TEST(VerifyCode, SendsTheCodeBigEndian) {
    // 738508 is 0x0B44CC, sent as the four bytes 00 0B 44 CC under tag 75. A 6300 answer makes the
    // second call throw rather than return false.
    ScriptedKey key({{"00 B1 00 00 09 71 01 72 75 04 00 0B 44 CC", "90 00"}, {"*", "63 00"}});
    auto app = key.app();
    EXPECT_TRUE(app.verify_code(b("r"), 738508));
    EXPECT_THROW(app.verify_code(b("r"), 1), SecretsAppException);
}

TEST(Pin, Requests) {
    // SetPIN (B4), VerifyPIN (B2) and ChangePIN (B3) carry the PIN under tag 80 and the new PIN
    // under 81. Lengths count bytes, so "ä" has length 02.
    ScriptedKey key({{"00 B4 00 00 06 80 04 31 32 33 34", "90 00"},
                     {"00 B2 00 00 06 80 04 31 32 33 34", "90 00"},
                     {"00 B3 00 00 0A 80 04 31 32 33 34 81 02 C3 A4", "90 00"},
                     {"00 B2 00 00 05 80 03 62 61 64", "63 00"}});
    auto app = key.app();
    app.set_pin_raw(SecureBytes(std::string_view("1234")));
    app.verify_pin_raw(SecureBytes(std::string_view("1234")));
    app.change_pin_raw(SecureBytes(std::string_view("1234")),
                       SecureBytes(std::string_view("\xC3\xA4")));
    try {
        // A wrong PIN comes back as 6300 and surfaces as VerificationFailed.
        app.verify_pin_raw(SecureBytes(std::string_view("bad")));
        ADD_FAILURE();
    } catch (const SecretsAppException& e) {
        EXPECT_STREQ(e.what(), "SecretsAppException(code=6300/VerificationFailed)");
    }
    EXPECT_TRUE(key.finished());
}

TEST(Reset, SendsTheHeaderOnly) {
    // Reset carries no data, so only the header goes out.
    ScriptedKey key({{"00 04 DE AD", "90 00"}});
    auto app = key.app();
    app.reset();
    EXPECT_TRUE(key.finished());
}

}  // namespace
