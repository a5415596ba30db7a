/*
 * Tests the small value types and helpers. These are Uuid, model and variant names, the FIDO2
 * certificate table, the admin app's InitStatus and Status, the Retries loop, and the error
 * classes with their messages. They also cover hex and byte escaping, UTF-8 checks and
 * escape_controls. Each test feeds in fixed inputs and checks exact outputs, so a change to any
 * text form shows up here.
 */
#include <gtest/gtest.h>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/model.hpp"
#include "quillbox/retries.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/text_controls.hpp"
#include "quillbox/uuid.hpp"

using namespace quillbox;
using namespace quillbox::cantrel;

namespace {

TEST(Uuid, TextFormAndOrder) {
    // The text form is 32 upper-case hex digits, with the first argument giving the first 16.
    // Ordering compares that first part before the second, so (0, max) sorts below (1, 0).
    EXPECT_EQ(Uuid(0, 1).to_string(), "00000000000000000000000000000001");
    EXPECT_EQ(Uuid(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull).to_string(),
              "0123456789ABCDEFFEDCBA9876543210");
    EXPECT_LT(Uuid(0, 0xFFFFFFFFFFFFFFFFull), Uuid(1, 0));
    // from_bytes reads 16 bytes big-endian, so a last byte of ff gives (0, 255). A single byte is
    // refused.
    EXPECT_EQ(Uuid::from_bytes(from_hex("000000000000000000000000000000ff")), Uuid(0, 255));
    EXPECT_THROW(Uuid::from_bytes(from_hex("00")), ValueError);
}

TEST(ModelAndVariant, TextForms) {
    EXPECT_EQ(to_string(Model::QB3), "Quillbox 3");
    EXPECT_EQ(model_from_str("Quillbox Passkey"), Model::QBPK);
    // Matching is exact, including case: "lpc55" parses and "LPC55" does not.
    EXPECT_EQ(variant_from_str("lpc55"), Variant::LPC55);
    try {
        model_from_str("Quillbox 4");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Unknown model Quillbox 4");
    }
    try {
        variant_from_str("LPC55");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Unknown variant LPC55");
    }
    EXPECT_EQ(get_model_data(Model::QBPK).firmware_repository_name, "quillbox-passkey-firmware");
    EXPECT_EQ(get_model_data(Model::QB3).firmware_pattern_string, R"(firmware-qb3-v.*\.zip$)");
}

TEST(Fido2Certs, PicksTheLatestStartNotAboveTheVersion) {
    // The built-in QB3 table has two entries. get picks the entry with the latest start that is
    // not above the version, so 1.0.2 still uses v0.1.0, and 0.0.9, below both starts, gets none.
    auto qb3 = fido2_certs(Model::QB3);
    ASSERT_EQ(qb3.size(), 2u);
    struct Case {
        Version version;
        std::optional<std::string> start;
    };
    const Case cases[] = {
        {Version(0, 0, 9), std::nullopt},       {Version(0, 1, 0), "v0.1.0"},
        {Version(1, 0, 2), "v0.1.0"},           {Version(1, 0, 3), "v1.0.3"},
        {Version::from_str("1.8.2"), "v1.0.3"},
    };
    for (const auto& c : cases) {
        auto entry = Fido2Certs::get(qb3, c.version);
        ASSERT_EQ(entry.has_value(), c.start.has_value()) << c.version.to_string();
        if (entry) {
            EXPECT_EQ(entry->start.to_string(), *c.start);
        }
    }
}

TEST(InitStatus, TextForm) {
    // to_string names each set bit in bit order and then adds the hex value. For example, 0x09
    // sets bits 0 and 3, which are NFC_ERROR and MIGRATION_ERROR. Zero reads "ok" and is not an
    // error.
    EXPECT_EQ(InitStatus(0).to_string(), "ok");
    EXPECT_FALSE(InitStatus(0).is_error());
    EXPECT_EQ(InitStatus(0x09).to_string(), "NFC_ERROR, MIGRATION_ERROR (0x9)");
    EXPECT_EQ(InitStatus(0x80).to_string(), "EXT_FLASH_NEED_REFORMAT (0x80)");
    EXPECT_EQ(
        InitStatus(0xFF).to_string(),
        "NFC_ERROR, INTERNAL_FLASH_ERROR, EXTERNAL_FLASH_ERROR, MIGRATION_ERROR, SE050_ERROR, "
        "CONFIG_ERROR, RNG_ERROR, EXT_FLASH_NEED_REFORMAT (0xff)");
    // A single bit, the fifth name (SE050_ERROR), is enough to count as an error.
    EXPECT_TRUE(InitStatus(0x10).is_error());
}

TEST(Status, ByteLayout) {
    struct Case {
        const char* hex;
        Status expected;
    };
    // parse fills fields from the front: byte 0 is the init status, byte 1 the second field, bytes
    // 2–3 big-endian efs_blocks, and byte 4 the variant. Two bytes keep only the status, because
    // the next two fields are set only when four bytes are there. An unknown variant byte such as
    // 07 leaves variant empty.
    const Case cases[] = {
        {"09", {InitStatus(9), std::nullopt, std::nullopt, std::nullopt}},
        {"0001", {InitStatus(0), std::nullopt, std::nullopt, std::nullopt}},
        {"00050102", {InitStatus(0), 5, 0x0102, std::nullopt}},
        {"0005010201", {InitStatus(0), 5, 0x0102, AdminAppVariant::LPC55}},
        {"0005010207", {InitStatus(0), 5, 0x0102, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Status::parse(from_hex(c.hex)), c.expected) << c.hex;
    // Bytes past the fifth are ignored, and 02 selects NRF52.
    auto longer = Status::parse(from_hex("00ffffff02aabb"));
    EXPECT_EQ(longer.variant, AdminAppVariant::NRF52);
    EXPECT_EQ(longer.efs_blocks, 0xffff);
}

TEST(Retries, PausesBetweenTriesOnly) {
    std::vector<double> pauses;
    // record stands in for the sleep, so the test takes no time and sees every pause.
    auto record = [&](std::chrono::duration<double> d) { pauses.push_back(d.count()); };
    std::vector<std::string> tries;
    // Three tries give two pauses: the wait falls between tries and never after the last one.
    for (const Try& t : Retries(3, 0.5, record))
        tries.push_back(t.to_string());
    EXPECT_EQ(tries, (std::vector<std::string>{"try 1 of 3", "try 2 of 3", "try 3 of 3"}));
    EXPECT_EQ(pauses, (std::vector<double>{0.5, 0.5}));

    pauses.clear();
    int count = 0;
    // Zero tries run no loop body and record no pause.
    for ([[maybe_unused]] const Try& t : Retries(0, 0.5, record))
        ++count;
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(pauses.empty());

    // Try::i counts from zero. The first pass pauses on the way to the second pass, which breaks
    // out, so exactly one pause is recorded.
    for (const Try& t : Retries(8, 0.25, record))
        if (t.i == 1)
            break;
    EXPECT_EQ(pauses, (std::vector<double>{0.25}));
}

TEST(Errors, CategoriesCatchTheirFamilies) {
    // The SPSDK and MCU boot classes derive from the project's categories, so callers can catch
    // KeyError, ValueError, IoError or TimeoutError without knowing where the failure came from.
    EXPECT_THROW(throw SPSDKKeyError("x"), KeyError);
    EXPECT_THROW(throw SPSDKValueError("x"), ValueError);
    EXPECT_THROW(throw SPSDKConnectionError("x"), IoError);
    EXPECT_THROW(throw SPSDKTimeoutError(), TimeoutError);
    EXPECT_THROW(throw McuBootConnectionError("x"), SPSDKError);
    EXPECT_THROW(throw TimeoutException(), CantrelException);
    // Messages get a prefix by family, and SPSDK errors with no text read "Unknown Error".
    // McuBootCommandError's message names the command and the reason but not the numeric status.
    EXPECT_STREQ(SPSDKError().what(), "SPSDK: Unknown Error");
    EXPECT_STREQ(SPSDKKeyError("no such item").what(), "SPSDK: no such item");
    EXPECT_STREQ(SPSDKTimeoutError().what(), "SPSDK: Unknown Error");
    EXPECT_STREQ(McuBootError("bad").what(), "MBoot: bad");
    EXPECT_STREQ(McuBootCommandError("ReadMemory", 10000, "Unknown Command").what(),
                 "MBoot: ReadMemory interrupted -> Unknown Command");
    EXPECT_STREQ(McuBootDataAbortError().what(), "Mboot: Data aborted by sender");
    EXPECT_STREQ(McuBootConnectionError("gone").what(), "MBoot: Connection issue -> gone");
    EXPECT_STREQ(TimeoutException().what(), "The user confirmation request timed out");
    // A connection failure is not a TimeoutError, so the handlers, tried in order, must pass it
    // over to the McuBootError handler.
    try {
        throw McuBootConnectionError("gone");
    } catch (const TimeoutError&) {
        ADD_FAILURE() << "an MCU boot failure is not a time-out";
    } catch (const McuBootError&) {
    }
    CtapError ctap(0x31);
    EXPECT_EQ(ctap.code(), 0x31);
    // what() adds the code in hex and its CTAP name.
    EXPECT_STREQ(ctap.what(), "CTAP error: 0x31 - CTAP2_ERR_PIN_INVALID");
}

// A failure class written elsewhere that only names its category, and the wrapper of
// std::throw_with_nested, must both keep the message.
class LaterError : public ValueError {
  public:
    explicit LaterError(std::string m) : ValueError(std::move(m)) {}
};

TEST(Errors, MessagesSurviveDerivationAndNesting) {
    // The outer exception keeps its own message and still carries the inner IoError, which
    // rethrow_if_nested brings back along with its error number.
    EXPECT_STREQ(LaterError("kept").what(), "kept");
    try {
        try {
            throw IoError("inner", 5);
        } catch (...) {
            std::throw_with_nested(LaterError("outer"));
        }
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "outer");
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "the nested failure was lost";
        } catch (const IoError& inner) {
            EXPECT_STREQ(inner.what(), "inner");
            EXPECT_EQ(inner.error_number(), 5);
        }
    }
    // A copy keeps its prefixed what() even when reached through a base reference, while
    // description() gives the text without the prefix.
    SPSDKValueError copied = SPSDKValueError("bad value");
    const ValueError& as_value = copied;
    EXPECT_STREQ(as_value.what(), "SPSDK: bad value");
    EXPECT_EQ(copied.description(), "bad value");
}

TEST(Bytes, HexEscapeAndUtf8) {
    // to_hex writes lower case. from_hex accepts either case but refuses an odd number of digits
    // or a non-hex digit.
    EXPECT_EQ(to_hex(from_hex("00A0ff")), "00a0ff");
    EXPECT_THROW(from_hex("abc"), ValueError);
    EXPECT_THROW(from_hex("zz"), ValueError);
    // escape_bytes writes a b'...' literal. The quote and the backslash get a backslash, and other
    // bytes outside printable ASCII become \xNN.
    EXPECT_EQ(escape_bytes(to_bytes("a'b\\\x01\xff")), "b'a\\'b\\\\\\x01\\xff'");
    EXPECT_TRUE(
        is_utf8(to_bytes("Gr\xc3\xbc\xc3\x9f"
                         "e \xf0\x9f\x94\x91")));
    // Each input breaks UTF-8 in a different way. escape_bytes keeps the failure message readable.
    for (const char* bad :
         {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\x80"})
        EXPECT_FALSE(is_utf8(to_bytes(bad))) << escape_bytes(to_bytes(bad));
}

}  // namespace

// Text from a key reaches terminals and log files: no byte of it may act on either.
TEST(Bytes, EscapeControlsLeavesNoControlCharacter) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"plain Gr\xc3\xbc\xc3\x9f"
         "e \xf0\x9f\x94\x91 C:\\path",
         "plain Gr\xc3\xbc\xc3\x9f"
         "e \xf0\x9f\x94\x91 C:\\path"},
        {"\x1b[2J", "\\x1b[2J"},                     // C0: clears the screen
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},  // OSC ended by BEL
        {"a\nb\rc\td", "a\\nb\\rc\\td"},             // a forged log record
        {std::string_view("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "2J nel\xc2\x85",
         "csi\\u009b2J nel\\u0085"},       // C1 as UTF-8
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is printable
        {"raw\x9b"
         "2J \xff \xc3",
         "raw\\x9b2J \\xff \\xc3"},  // not UTF-8
        // A name from a link: C1 CSI sequences and a right-to-left override.
        {"X\xc2\x9b"
         "2J\xc2\x9b"
         "31mRED\xe2\x80\xae"
         "evil",
         "X\\u009b2J\\u009b31mRED\\u202eevil"},
        // The other bidirectional formatting characters; U+200D (a joiner) shows as it is.
        {"\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f \xe2\x80\xaa \xe2\x80\xab \xe2\x80\xac "
         "\xe2\x80\xad \xe2\x81\xa6 \xe2\x81\xa7 \xe2\x81\xa8 \xe2\x81\xa9 \xe2\x80\x8d",
         "\\u061c \\u200e \\u200f \\u202a \\u202b \\u202c \\u202d \\u2066 \\u2067 \\u2068 "
         "\\u2069 \xe2\x80\x8d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.text), c.expected) << escape_bytes(to_bytes(c.text));
        // Whatever is escaped counts as holding control characters, and nothing else does.
        EXPECT_EQ(has_control_characters(c.text), c.text != c.expected)
            << escape_bytes(to_bytes(c.text));
    }
    // With the second argument true, newlines are kept as they are, while the escape byte is still
    // escaped.
    EXPECT_EQ(escape_controls("one\ntwo\x1b", true), "one\ntwo\\x1b");
}
