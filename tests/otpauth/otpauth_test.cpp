// Enrolment links (otpauth:// and otpauth-migration://) read into credentials, and QR codes read
// back from pictures drawn at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "otpauth/batch_writer.hpp"
#include "otpauth/qr_picture.hpp"
#include "quillbox/qb3/otpauth.hpp"
#include "quillbox/util/qr_code.hpp"
#include "quillbox/util/qr_scan.hpp"

using namespace quillbox;
using namespace quillbox::qb3;
using namespace quillbox_test;

namespace {

// "Hello!" followed by DE AD BE EF.
const std::string SECRET_B32 = "JBFHX9CSUMMI2IFV";
const Bytes SECRET = {'H', 'e', 'l', 'l', 'o', '!', 0xDE, 0xAD, 0xBE, 0xEF};

// The defaults are what a plain TOTP link yields, so a case lists only the leading fields it
// changes, in declaration order.
struct Expected {
    std::string issuer;
    std::string account;
    Kind kind = Kind::Totp;
    Algorithm algorithm = Algorithm::Sha1;
    int digits = 6;
    std::uint64_t counter = 0;
    // Because this defaults to SECRET, every case that names just issuer and account also checks
    // that the secret came through intact.
    Bytes secret = SECRET;
};

// Each field is checked on its own and tagged with where, so a failure names both the case and the
// field. The secret is compared as raw bytes rather than as Base32.
void expect_entry(const OtpAuthEntry& entry, const Expected& expected, const std::string& where) {
    EXPECT_EQ(entry.issuer, expected.issuer) << where;
    EXPECT_EQ(entry.account, expected.account) << where;
    EXPECT_EQ(entry.kind, expected.kind) << where;
    EXPECT_EQ(entry.algorithm, expected.algorithm) << where;
    EXPECT_EQ(entry.digits, expected.digits) << where;
    EXPECT_EQ(entry.counter, expected.counter) << where;
    EXPECT_EQ(entry.secret.bytes(), expected.secret) << where;
}

TEST(KeyUri, ReadsWhatTheKeyCanStore) {
    struct Case {
        std::string link;
        Expected expected;
    };
    // 4294967295 is the largest counter accepted here; the next test refuses 4294967296. The
    // padded secret GEZDGNBVGY with six '=' is the one SecretIsShownAsUnpaddedBase32 maps to
    // "123456".
    const Case cases[] = {
        {"otpauth://totp/Example:alice@example.com?secret=" + SECRET_B32 + "&issuer=Example",
         {"Example", "alice@example.com"}},
        // Escapes in the label, an HOTP counter, SHA256 in lower case, 8 digits.
        {"otpauth://hotp/ACME%20Co:john.doe%40example.com?secret=" + SECRET_B32 +
             "&algorithm=sha256&digits=8&counter=42",
         {"ACME Co", "john.doe@example.com", Kind::Hotp, Algorithm::Sha256, 8, 42}},
        // Scheme and type in capitals, as QR codes in their alphanumeric mode carry them.
        {"OTPAUTH://TOTP/BANK:ANN?SECRET=" + SECRET_B32, {"BANK", "ANN"}},
        // The issuer parameter counts; blanks after the colon are not part of the account.
        {"otpauth://totp/Old%20Name:%20%20bob?issuer=New%20Name&secret=" + SECRET_B32,
         {"New Name", "bob"}},
        {"otpauth://totp/carol?secret=" + SECRET_B32, {"", "carol"}},
        {"otpauth://totp/?issuer=Only&secret=" + SECRET_B32, {"Only", ""}},
        // A secret in lower case, with padding (escaped) and blanks.
        {"otpauth://totp/a:b?secret=jbsw%20y3dp%20ehpk%203pxp", {"a", "b"}},
        {"otpauth://totp/a:b?secret=GEZDGNBVGY%3D%3D%3D%3D%3D%3D",
         {"a", "b", Kind::Totp, Algorithm::Sha1, 6, 0, to_bytes("123456")}},
        // What the key does anyway, stated; parameters of the other kind and unknown ones.
        {"otpauth://totp/a:b?secret=" + SECRET_B32 +
             "&period=30&digits=6&algorithm=SHA1&counter=9&image=https%3A%2F%2Fx%2Fy.png",
         {"a", "b"}},
        {"otpauth://hotp/a:b?period=60&secret=" + SECRET_B32,
         {"a", "b", Kind::Hotp, Algorithm::Sha1, 6, 0}},
        {"otpauth://hotp/a:b?counter=4294967295&secret=" + SECRET_B32,
         {"a", "b", Kind::Hotp, Algorithm::Sha1, 6, 4294967295u}},
        // Pasted with its line end; empty parameters and a fragment.
        {"  otpauth://totp/a:b?&secret=" + SECRET_B32 + "&&#frag\r\n", {"a", "b"}},
        {"otpauth://totp/%E2%82%AC:%C3%A9?secret=" + SECRET_B32, {"\u20AC", "\u00E9"}},
    };
    // Every link must give exactly one entry with no refusals, and each case must also pass
    // looks_like_otpauth, so for these links the quick check agrees with the full parser.
    for (const auto& c : cases) {
        const OtpAuthBatch batch = parse_otpauth(c.link);
        ASSERT_EQ(batch.entries.size(), 1u) << c.link;
        EXPECT_TRUE(batch.refused.empty()) << c.link;
        expect_entry(batch.entries[0], c.expected, c.link);
        EXPECT_TRUE(looks_like_otpauth(c.link)) << c.link;
    }
}

// Each link must throw OtpAuthError with a message holding the expected fragment. No message may
// contain SECRET_B32, even where the secret is the value being refused.
TEST(KeyUri, RefusesWithAMessageThatNamesTheValueButNotTheSecret) {
    const std::string secret = "&secret=" + SECRET_B32;
    const std::string only_secret = "?secret=" + SECRET_B32;
    struct Case {
        std::string link;
        std::string message;
    };
    // Fragments are matched as substrings, so a case pins only the words that name the fault.
    // "Digits" and "digits" count as one parameter, which is reported in capitals. The label of
    // OTPAUTH_MAX_LINK_SIZE letters alone already reaches that size before the rest of the link is
    // added.
    const Case cases[] = {
        {"https://example.com/?secret=" + SECRET_B32, "not an otpauth:// or otpauth-migration://"},
        {"otpauth:/totp/a?secret=" + SECRET_B32, "not an otpauth"},
        {"otpauth://xotp/a?secret=" + SECRET_B32, "neither a TOTP"},
        {"otpauth://totp?secret=" + SECRET_B32 + "x", "not Base32"},  // no label at all
        {"otpauth://totp/a?algorithm=SHA512" + secret, "not with SHA512"},
        {"otpauth://totp/a?algorithm=md5" + secret, "not with MD5"},
        {"otpauth://totp/a?algorithm=%00%01" + secret, "not with the link's algorithm"},
        {"otpauth://totp/a?digits=7" + secret, "6 or 8 digits only, not of 7 digits"},
        {"otpauth://totp/a?digits=10" + secret, "not of 10 digits"},
        {"otpauth://totp/a?digits=six" + secret, "digits is not a whole number"},
        {"otpauth://totp/a?digits=-6" + secret, "digits is not a whole number"},
        {"otpauth://totp/a?period=60" + secret, "30 seconds only, not of 60 seconds"},
        {"otpauth://totp/a?period=" + secret, "period is not a whole number"},
        {"otpauth://hotp/a?counter=4294967296" + secret, "counter 4294967296 is larger"},
        {"otpauth://hotp/a?counter=99999999999999999999" + secret, "not a whole number"},
        {"otpauth://totp/a?issuer=x", "has no secret"},
        {"otpauth://totp/a?secret=", "secret is empty"},
        {"otpauth://totp/a?secret=%3D%3D", "secret is empty"},
        {"otpauth://totp/a?secret=" + SECRET_B32 + "1", "not Base32"},
        {"otpauth://totp/a?secret=" + SECRET_B32 + "%C3%A9", "not Base32"},
        {"otpauth://totp/a" + only_secret + secret, "parameter SECRET twice"},
        {"otpauth://totp/a?Digits=6&digits=6" + secret, "parameter DIGITS twice"},
        {"otpauth://totp/a%4" + only_secret, "malformed %-escape"},
        {"otpauth://totp/a?issuer=%G1" + secret, "malformed %-escape"},
        {"otpauth://totp/a%FF" + only_secret, "label is not UTF-8"},
        {"otpauth://totp/a?issuer=%C3" + secret, "issuer is not UTF-8"},
        {"otpauth://totp/a%0Ab" + only_secret, "label holds control characters"},
        {"otpauth://totp/" + std::string(OTPAUTH_MAX_LINK_SIZE, 'a') + only_secret, "longer than"},
    };
    for (const auto& c : cases) {
        try {
            parse_otpauth(c.link);
            // Reached only when parsing returns normally, so an accepted link counts as a failure
            // instead of passing silently.
            ADD_FAILURE() << "accepted: " << c.link;
        } catch (const OtpAuthError& failure) {
            const std::string message = failure.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << c.link << "\n" << message;
            EXPECT_EQ(message.find(SECRET_B32), std::string::npos) << message;
        }
    }
}

// Padding is dropped. "123456" is 48 bits, which fills 10 Base32 characters and needs six '=' only
// in the padded form. SECRET's 80 bits fill exactly 16 characters, so it has no padding either
// way.
TEST(KeyUri, SecretIsShownAsUnpaddedBase32) {
    OtpAuthEntry entry;
    entry.secret = SecureBytes(to_bytes("123456"));
    EXPECT_EQ(entry.secret_base32().text(), "GEZDGNBVGY");
    entry.secret = SecureBytes(SECRET);
    EXPECT_EQ(entry.secret_base32().text(), SECRET_B32);
}

// A colon appears only when both parts are present. An empty part drops it, and two empty parts
// give an empty name.
TEST(KeyUri, NameJoinsIssuerAndAccount) {
    struct Case {
        std::string issuer, account, name;
    };
    const Case cases[] = {
        {"Mail", "ann", "Mail:ann"}, {"", "ann", "ann"}, {"Mail", "", "Mail"}, {"", "", ""}};
    for (const auto& c : cases) {
        OtpAuthEntry entry;
        entry.issuer = c.issuer;
        entry.account = c.account;
        EXPECT_EQ(entry.name(), c.name);
    }
}

// --- Batches -----------------------------------------------------------------------------------

const std::string RAW_SECRET(SECRET.begin(), SECRET.end());

TEST(Batch, ReadsEveryEntry) {
    const std::vector<BatchEntry> entries = {
        {RAW_SECRET, "alice@example.com", "Example"},
        {"123456", "Bank:bob", "Bank", 2, 2, 1, 7},
        {"abc", "carol", "", 0, 0, 2, 0},  // unspecified algorithm and digits: SHA1, 6
    };
    // All three entries must be read and none refused, in batch order, which the indices below
    // rely on.
    const OtpAuthBatch batch = parse_otpauth(migration_link(entries));
    ASSERT_EQ(batch.entries.size(), 3u);
    EXPECT_TRUE(batch.refused.empty());
    expect_entry(batch.entries[0], {"Example", "alice@example.com"}, "first");
    // The name repeats the issuer; the account is what follows it.
    expect_entry(batch.entries[1],
                 {"Bank", "bob", Kind::Hotp, Algorithm::Sha256, 8, 7, to_bytes("123456")},
                 "second");
    expect_entry(batch.entries[2],
                 {"", "carol", Kind::Totp, Algorithm::Sha1, 6, 0, to_bytes("abc")}, "third");
}

TEST(Batch, AcceptsEitherBase64AlphabetWithOrWithoutPadding) {
    // A secret chosen so that its Base64 holds both characters that differ between alphabets.
    const std::string secret = "\xfb\xff\xbf\xfb\xef\xfe";
    const std::string data = payload({{secret, "x:y", "x"}});
    // Checks the premise of the test: without a '+' or '/' in the standard form, the two alphabets
    // would not be told apart.
    ASSERT_NE(base64(data).find_first_of("+/"), std::string::npos);
    std::string unpadded = base64(data, true);
    while (!unpadded.empty() && unpadded.back() == '=')
        unpadded.pop_back();
    // The standard form is percent-escaped, the URL-safe form stays raw, and the unpadded form has
    // lost every trailing '='. The scheme, host and DATA are in capitals and followed by an
    // unknown parameter, so the reader must match names regardless of case and skip extras.
    for (const std::string& text : {escaped(base64(data)), base64(data, true), unpadded}) {
        const OtpAuthBatch batch =
            parse_otpauth("OTPAUTH-MIGRATION://OFFLINE/?DATA=" + text + "&extra=1");
        ASSERT_EQ(batch.entries.size(), 1u) << text;
        EXPECT_EQ(batch.entries[0].secret.text(), secret);
    }
}

TEST(Batch, ListsTheEntriesTheKeyCannotStoreAndKeepsTheOthers) {
    const std::vector<BatchEntry> entries = {
        {RAW_SECRET, "sha512", "", 3},
        {RAW_SECRET, "good", "Ex"},
        {RAW_SECRET, "md5", "", 4},
        {RAW_SECRET, "seven", "", 1, 3},
        {RAW_SECRET, "untyped", "", 1, 1, 0},
        {RAW_SECRET, "negative", "", 1, 1, 1, -1},
        {RAW_SECRET, "big", "", 1, 1, 1, 4294967296},
        {"", "empty", ""},
        {RAW_SECRET, "bad\xff", ""},
        {RAW_SECRET, "ok", "bad\x01"},
        {RAW_SECRET, "algo", "", 9},
    };
    // Only "good" meets every rule; each other entry breaks exactly one. refused names them by
    // their 1-based position, with the name in brackets when it is readable text, which is why
    // entry 9 shows none.
    const OtpAuthBatch batch = parse_otpauth(migration_link(entries));
    ASSERT_EQ(batch.entries.size(), 1u);
    EXPECT_EQ(batch.entries[0].name(), "Ex:good");
    const std::vector<std::string> expected = {
        "Entry 1 (sha512): The key computes codes with SHA1 or SHA256 only, not with SHA512",
        "Entry 3 (md5): The key computes codes with SHA1 or SHA256 only, not with MD5",
        "Entry 4 (seven): Its number of digits (code 3) is neither 6 nor 8",
        "Entry 5 (untyped): It is neither a TOTP nor an HOTP credential",
        "Entry 6 (negative): Its HOTP counter is negative",
        "Entry 7 (big): The HOTP counter 4294967296 is larger than the key's counter can hold "
        "(4294967295)",
        "Entry 8 (empty): Its secret is empty",
        "Entry 9: The name is not UTF-8 text",
        "Entry 10 (ok): The issuer holds control characters",
        "Entry 11 (algo): The key computes codes with SHA1 or SHA256 only, not with algorithm "
        "number 9",
    };
    // The whole list is compared, so both the order of refusals and their exact wording count.
    EXPECT_EQ(batch.refused, expected);
}

TEST(Batch, RefusesWhatIsNoBatch) {
    const std::string good = base64(payload({{RAW_SECRET, "a", ""}}));
    // A second DATA is refused even when both copies are identical. "a===" and "ab=c" put padding
    // where Base64 cannot have it. The four 0xFF bytes are valid Base64 but not a batch.
    // payload({}) still writes the version and size fields, so only the missing entry is at fault.
    const std::pair<std::string, std::string> cases[] = {
        {"otpauth-migration://online?data=" + good, "not an otpauth-migration://offline"},
        {"otpauth-migration://offline", "has no data"},
        {"otpauth-migration://offline?data=", "has no data"},
        {"otpauth-migration://offline?data=" + good + "&data=" + good, "DATA twice"},
        {"otpauth-migration://offline?data=ab*d", "not Base64"},
        {"otpauth-migration://offline?data=a===", "not Base64"},
        {"otpauth-migration://offline?data=ab=c", "not Base64"},
        {"otpauth-migration://offline?data=" + base64("\xff\xff\xff\xff"), "not a batch"},
        // A well-formed payload without one entry.
        {"otpauth-migration://offline?data=" + base64(payload({})), "holds no credentials"},
    };
    // Only the fragment is checked here, because these messages concern the link as a whole rather
    // than one secret.
    for (const auto& [link, message] : cases) {
        try {
            parse_otpauth(link);
            ADD_FAILURE() << "accepted: " << link;
        } catch (const OtpAuthError& failure) {
            EXPECT_NE(std::string(failure.what()).find(message), std::string::npos)
                << link << "\n"
                << failure.what();
        }
    }
}

// --- QR codes ------------------------------------------------------------------------------------

std::vector<std::string> read(const quillbox_test::GrayPicture& picture) {
    // The fourth value repeats the width; RefusesAnInconsistentImage shows that a smaller one is
    // refused.
    std::vector<std::string> texts;
    for (const auto& text :
         util::read_qr_codes({picture.pixels.data(), picture.width, picture.height, picture.width}))
        texts.emplace_back(text.text());
    return texts;
}

TEST(QrCode, ReadsBackTheLinksItWasDrawnWith) {
    const std::string link =
        "otpauth://totp/Example:alice?secret=" + SECRET_B32 + "&issuer=Example";
    const std::string batch =
        migration_link({{RAW_SECRET, "a", "A"}, {"123456", "b", "B", 2, 2, 1, 3}});
    // Each text must come back byte for byte and still parse, so drawing and reading together lose
    // nothing, including the escaped Base64 of a batch.
    for (const std::string& text : {link, batch}) {
        const auto texts = read(quillbox_test::qr_picture(text));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], text);
        EXPECT_NO_THROW(parse_otpauth(texts[0]));
    }
}

TEST(QrCode, FindsEveryCodeOfAScreenAndNoneOnABlankOne) {
    // Two small codes on a larger, mostly empty "screen", as a screenshot holds them.
    auto screen = quillbox_test::white_picture(900, 500);
    const std::string first = "otpauth://totp/one?secret=" + SECRET_B32;
    const std::string second = "otpauth://hotp/two?secret=" + SECRET_B32 + "&counter=1";
    quillbox_test::draw_qr(screen, first, 40, 200, 3);
    quillbox_test::draw_qr(screen, second, 600, 60, 3);
    auto texts = read(screen);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{second, first}));

    // A blank picture must give an empty list rather than an error.
    EXPECT_TRUE(read(quillbox_test::white_picture(300, 200)).empty());
}

// --- QR codes read in a process of their own ----------------------------------------------------

std::vector<std::string> scan(const quillbox_test::GrayPicture& picture,
                              const util::QrScanOptions& options = {}) {
    std::vector<std::string> texts;
    for (const auto& text : util::scan_qr_codes(
             {picture.pixels.data(), picture.width, picture.height, picture.width}, options))
        texts.emplace_back(text.text());
    return texts;
}

// read serves as the reference: the separate reader must find the same two texts, one of them 2000
// characters long.
TEST(QrScan, TheReaderProgramFindsWhatTheDecoderFinds) {
    auto screen = quillbox_test::white_picture(900, 500);
    quillbox_test::draw_qr(screen, "otpauth://totp/one?secret=" + SECRET_B32, 40, 200, 3);
    quillbox_test::draw_qr(screen, std::string(2000, 'x'), 400, 20, 2);  // a long text
    auto expected = read(screen);
    auto texts = scan(screen);
    std::sort(expected.begin(), expected.end());
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(scan(quillbox_test::white_picture(300, 200)).empty());
}

// A picture tiled with small codes keeps the decoder busy for minutes: the reading gives up at
// its time limit, or as soon as its caller says stop, and the reader is gone either way.
TEST(QrScan, APictureThatKeepsTheDecoderBusyIsGivenUpOrStopped) {
    const auto tiled =
        quillbox_test::tiled_qr_picture("otpauth://totp/x?secret=" + SECRET_B32, 1000, 1);
    // The tiled picture keeps the decoder busy, so a 300 ms limit must end the scan with
    // QrScanTimeout, whose message is checked word for word.
    util::QrScanOptions limited;
    limited.time_limit = std::chrono::milliseconds(300);
    try {
        scan(tiled, limited);
        ADD_FAILURE() << "the reading did not give up";
    } catch (const util::QrScanTimeout& timeout) {
        EXPECT_STREQ(timeout.what(),
                     "Gave up reading the picture after 1 s: it holds too many patterns that look "
                     "like parts of QR codes");
    }

    util::QrScanOptions stopped;
    stopped.time_limit = std::chrono::minutes(10);
    int polls = 0;
    // stop returns true from its fourth call on. With a ten-minute limit, the CancelledError can
    // therefore come only from the stop callback, not from the time limit.
    stopped.stop = [&polls] { return ++polls > 3; };
    EXPECT_THROW(scan(tiled, stopped), CancelledError);
}

TEST(QrScan, APictureTooLargeOrAMissingReaderIsAClearFailure) {
    // One column wider than 3840 by 2160.
    EXPECT_THROW(scan(quillbox_test::white_picture(3841, 2160)), ValueError);
    util::QrScanOptions options;
    const auto picture = quillbox_test::white_picture(10, 10);
    // A path that does not exist, a program that exits with failure and one that exits
    // successfully while printing nothing must all end in Error. An empty list for the last would
    // be indistinguishable from a blank picture.
    for (const char* reader : {"/nonexistent/quillbox-qr-reader", "/bin/false", "/bin/true"}) {
        options.reader = reader;
        EXPECT_THROW(scan(picture, options), Error) << reader;
    }
}

TEST(QrCode, RefusesAnInconsistentImage) {
    const std::uint8_t pixel = 0;
    // A null pixel pointer, a fourth value below the width and a zero width are each refused with
    // ValueError.
    EXPECT_THROW(util::read_qr_codes({nullptr, 10, 10, 10}), ValueError);
    EXPECT_THROW(util::read_qr_codes({&pixel, 10, 10, 5}), ValueError);
    EXPECT_THROW(util::read_qr_codes({&pixel, 0, 1, 1}), ValueError);
}

}  // namespace
