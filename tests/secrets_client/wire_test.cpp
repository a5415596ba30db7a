// Request framing and answer splitting, without a key.

#include <gtest/gtest.h>

#include "quillbox/qb3/secrets_errors.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillbox/qb3/secrets_wire.hpp"
#include "scripted_key.hpp"

using namespace quillbox;
using namespace quillbox::qb3;
using namespace quillbox::qb3::testing;

namespace {

// Each instruction maps to its INS, P1 and P2 bytes; CalculateAll and Select share INS A4 and
// differ only in P1 and P2. instruction_name prefixes the enum name, as in the log line the
// SetCode test reads.
TEST(Command, HeaderOfEveryInstruction) {
    struct Case {
        AnyInstruction instruction;
        CommandHeader header;
        const char* name;
    };
    // Reset alone carries nonzero P1 and P2 (DE AD), and Calculate and CalculateAll set P2 to 01.
    const Case cases[] = {
        {Instruction::Put, {0x01, 0x00, 0x00}, "Instruction.Put"},
        {Instruction::Delete, {0x02, 0x00, 0x00}, "Instruction.Delete"},
        {Instruction::SetCode, {0x03, 0x00, 0x00}, "Instruction.SetCode"},
        {Instruction::Reset, {0x04, 0xDE, 0xAD}, "Instruction.Reset"},
        {Instruction::List, {0xA1, 0x00, 0x00}, "Instruction.List"},
        {Instruction::Calculate, {0xA2, 0x00, 0x01}, "Instruction.Calculate"},
        {Instruction::Validate, {0xA3, 0x00, 0x00}, "Instruction.Validate"},
        {Instruction::CalculateAll, {0xA4, 0x00, 0x01}, "Instruction.CalculateAll"},
        {Instruction::SendRemaining, {0xA5, 0x00, 0x00}, "Instruction.SendRemaining"},
        {Instruction::VerifyCode, {0xB1, 0x00, 0x00}, "Instruction.VerifyCode"},
        {Instruction::VerifyPIN, {0xB2, 0x00, 0x00}, "Instruction.VerifyPIN"},
        {Instruction::ChangePIN, {0xB3, 0x00, 0x00}, "Instruction.ChangePIN"},
        {Instruction::SetPIN, {0xB4, 0x00, 0x00}, "Instruction.SetPIN"},
        {Instruction::GetCredential, {0xB5, 0x00, 0x00}, "Instruction.GetCredential"},
        {Instruction::UpdateCredential, {0xB7, 0x00, 0x00}, "Instruction.UpdateCredential"},
        {CCIDInstruction::Select, {0xA4, 0x04, 0x00}, "CCIDInstruction.Select"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_command(c.instruction), c.header) << c.name;
        EXPECT_EQ(instruction_name(c.instruction), c.name);
    }
}

// Trace for 300 bytes: class 00, INS 04, P1 DE, P2 AD, then the three-byte length 00 01 2C because
// 300 = 0x012C exceeds 255; up to 255 one length byte is used, and with no data there is no length
// byte. No byte follows the data.
TEST(Apdu, LengthFieldFollowsTheDataSize) {
    struct Case {
        std::size_t data_size;
        const char* header;  // what precedes the data
    };
    const Case cases[] = {
        {0, "00 04 DE AD"},
        {1, "00 04 DE AD 01"},
        {255, "00 04 DE AD FF"},
        {256, "00 04 DE AD 00 01 00"},
        {300, "00 04 DE AD 00 01 2C"},
        {65535, "00 04 DE AD 00 FF FF"},
    };
    for (const auto& c : cases) {
        Bytes data(c.data_size, 0x5A);
        Bytes expected = hex(c.header);
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(iso7816_compose(0x04, 0xDE, 0xAD, data).bytes(), expected) << c.data_size;
    }
    // 65536 does not fit two length bytes and is refused with ValueError.
    EXPECT_THROW(iso7816_compose(0x01, 0, 0, Bytes(65536)), ValueError);
}

TEST(TlvEncoding, FramesEachPieceOnItsOwn) {
    Bytes long_value(300);
    for (std::size_t i = 0; i < long_value.size(); ++i)
        long_value[i] = static_cast<std::uint8_t>(i);
    // A 300-byte value is split into a 255-byte fragment and a 45-byte one (0x2D), each with its
    // own 71 tag and one length byte.
    Bytes expected_long = hex("71 FF");
    expected_long.insert(expected_long.end(), long_value.begin(), long_value.begin() + 255);
    expected_long.push_back(0x71);
    expected_long.push_back(0x2D);
    expected_long.insert(expected_long.end(), long_value.begin() + 255, long_value.end());

    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        Bytes expected;
    };
    // Tlv pieces are written as tag, one length byte and value; RawBytes pieces are copied as they
    // are; order is kept and a repeated tag stays two entries.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"empty value", {Tlv(Tag::Key, ByteView{})}, hex("73 00")},
        {"raw piece", {RawBytes{{0x78, 0x02}}}, hex("78 02")},
        {"same tag twice stays two entries",
         {Tlv(Tag::CredentialId, b("ab")), Tlv(Tag::CredentialId, b("cd"))},
         hex("71 02 61 62 71 02 63 64")},
        {"mixed, in order",
         {Tlv(Tag::CredentialId, b("x")), RawBytes{{0x78, 0x00}},
          Tlv(Tag::InitialCounter, hex("00000001"))},
         hex("71 01 78 78 00 7A 04 00 00 00 01")},
        {"300 bytes in two fragments", {Tlv(Tag::CredentialId, long_value)}, expected_long},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_pieces(c.pieces).bytes(), c.expected) << c.what;

    Bytes exactly_255(255, 0x11);
    auto encoded = encode_pieces({Tlv(Tag::Key, exactly_255)});
    // 257 = tag + length + 255, so a value of exactly 255 bytes gets no empty second fragment.
    EXPECT_EQ(encoded.size(), 257u) << "a 255-byte value is one fragment";
}

// The decoder appends a same-tag entry to the previous one only when that previous fragment was
// exactly 255 bytes: here 255 + 2 join into 257 bytes, while 72 01 DD starts a new entry because
// the 2-byte fragment before it was short.
TEST(TlvDecoding, JoinsOnlyAfterAFull255ByteFragment) {
    Bytes full(255, 0xAA);
    Bytes data = hex("72 FF");
    data.insert(data.end(), full.begin(), full.end());
    data.insert(data.end(), {0x72, 0x02, 0xBB, 0xCC});  // continues the full fragment
    data.insert(data.end(), {0x72, 0x01, 0xDD});        // a new entry: previous was short
    data.insert(data.end(), {0x73, 0x00});

    auto entries = tlv_decode(data);
    ASSERT_EQ(entries.size(), 3u);
    Bytes joined = full;
    joined.insert(joined.end(), {0xBB, 0xCC});
    EXPECT_EQ(entries[0], Tlv(0x72, joined));
    EXPECT_EQ(entries[1], Tlv(0x72, hex("DD")));
    EXPECT_EQ(entries[2], Tlv(0x73, ByteView{}));

    // A full fragment followed by another tag is no continuation.
    Bytes other = hex("72 FF");
    other.insert(other.end(), full.begin(), full.end());
    other.insert(other.end(), {0x71, 0x01, 0x01});
    // Joining also needs the same tag, so 71 after a full 72 fragment gives two entries.
    EXPECT_EQ(tlv_decode(other).size(), 2u);
}

TEST(TlvDecoding, TwoListEntriesOfFiveAndSevenBytes) {
    // Both values are under 255 bytes, so the two 72 entries stay apart, with 5 and 7 bytes.
    auto entries = tlv_decode(hex("72 05 21 61 62 63 64 72 07 F1 61 62 63 64 65 66"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].value.size(), 5u);
    EXPECT_EQ(entries[1].value.size(), 7u);
}

TEST(TlvDecoding, RefusesBrokenAnswers) {
    // Refused: a tag without a length byte, a length of 3 with 2 bytes, a trailing tag with no
    // length, and a length of 255 with one byte. Empty input decodes to an empty list.
    const char* broken[] = {"72", "72 03 01 02", "72 01 01 73", "72 FF 00"};
    for (const char* data : broken)
        EXPECT_THROW(tlv_decode(hex(data)), SecretsAppFormatError) << data;
    EXPECT_TRUE(tlv_decode({}).empty());
}

TEST(Kinds, AttributeBytes) {
    struct Case {
        std::uint8_t attribute;
        Kind kind;
        const char* name;
    };
    // In these cases the kind follows the high four bits of the byte: 0x21 and 0x2F both give
    // TOTP, F gives NotSet named "PWS", and high bits 0, 5 and E are refused.
    const Case cases[] = {
        {0x11, Kind::Hotp, "HOTP"},
        {0x21, Kind::Totp, "TOTP"},
        {0x32, Kind::HotpReverse, "HOTPREVERSE"},
        {0x41, Kind::Hmac, "HMAC"},
        {0xF1, Kind::NotSet, "PWS"},
        {0x2F, Kind::Totp, "TOTP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_attribute_byte_type(c.attribute), c.kind) << int(c.attribute);
        EXPECT_EQ(from_attribute_byte(c.attribute), c.name);
    }
    for (std::uint8_t bad : {0x00, 0x01, 0x51, 0xE1}) {
        try {
            from_attribute_byte_type(bad);
            ADD_FAILURE() << int(bad);
        } catch (const SecretsAppFormatError& e) {
            EXPECT_STREQ(e.what(), "Invalid attribute byte");
        }
    }
    // STRING_TO_KIND spells the reverse kind HOTP_REVERSE, while from_attribute_byte gives
    // HOTPREVERSE, and it has no PWS entry.
    EXPECT_EQ(STRING_TO_KIND.at("HOTP_REVERSE"), Kind::HotpReverse);
    EXPECT_EQ(ALGORITHM_TO_KIND.at("SHA256"), Algorithm::Sha256);
    EXPECT_FALSE(STRING_TO_KIND.contains("PWS"));
}

TEST(ListItemProperties, BitsAndText) {
    struct Case {
        std::uint8_t byte;
        const char* text;
    };
    // Bit 0x01 is touch, 0x02 PIN and 0x04 PWS data; set bits are joined by a comma with no blank,
    // in that order, and bits above 0x04 are ignored.
    const Case cases[] = {
        {0x00, ""},
        {0x01, "touch required"},
        {0x02, "PIN required"},
        {0x04, "PWS data available"},
        {0x07, "touch required,PIN required,PWS data available"},
        {0xF8, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListItemProperties::from_byte(c.byte).to_string(), c.text) << int(c.byte);
}

TEST(PasswordSafeEntry, EncodesPresentFieldsInOrder) {
    // Fields are encoded in the fixed order login (83), password (84), metadata (85), whatever the
    // order of assignment; an empty login still yields 83 00, while an unset field yields nothing.
    PasswordSafeEntry entry;
    entry.metadata = b("note");
    entry.login = Bytes{};
    entry.password = SecureBytes(std::string_view("pw"));
    EXPECT_EQ(encode_pieces(entry.tlv_encode()).bytes(),
              hex("83 00 84 02 70 77 85 04 6E 6F 74 65"));
    // With every field unset there are no pieces at all.
    EXPECT_TRUE(PasswordSafeEntry{}.tlv_encode().empty());
}

}  // namespace
