// Command framing and the refusals that come before any command runs.
#include <gtest/gtest.h>

#include "secrets_driver.hpp"
#include "sim/core/secrets/apdu.hpp"
#include "sim/core/secrets/status_words.hpp"
#include "sim/core/secrets/tlv.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;
namespace secrets = quillbox::sim::secrets;

namespace {

// A raw command in hex, with spaces allowed for reading, and the status word it must get.
struct FramingCase {
    const char* what;
    const char* hex;
    std::uint16_t sw;
};

TEST(Framing, StatusWordsOfMalformedOrUnknownCommands) {
    const FramingCase cases[] = {
        {"empty", "", 0x6700},
        {"three bytes", "00a404", 0x6700},
        {"short Lc larger than the data", "00a4040008a0000005272101", 0x6700},
        {"short Lc smaller than the data", "00a4040005a0000005272101", 0x6700},
        {"extended Lc of zero", "00a1000000000001", 0x6700},
        {"extended Lc past the end", "00a1000000000501", 0x6700},
        {"class byte", "80a4040007a0000005272101", 0x6E00},
        {"unknown instruction", "00ff0000", 0x6D00},
        {"calculate all", "00a400010a7408000000000000000001", 0x6D00},
        {"parameters of reset", "00040000", 0x6A86},
        {"parameters of list", "00a10100", 0x6A86},
        {"select of another application", "00a4040005a000000308", 0x6A82},
        {"select with a longer identifier", "00a4040008a000000527210101", 0x6A82},
        {"select", "00a4040007a0000005272101", 0x9000},
        {"select in extended form", "00a404000000 07a0000005272101", 0x9000},
        {"list with Le", "00a1000000", 0x9000},
        {"list, extended Le", "00a10000000100", 0x9000},
        {"list with two data bytes", "00a10000020101", 0x6700},
        {"send remaining with nothing left", "00a50000", 0x6985},
    };
    // Each case gets a new driver, so no command from an earlier case, a select included, can
    // shape the answer.
    for (const auto& c : cases) {
        SecretsDriver key;
        std::string hex = c.hex;
        std::erase(hex, ' ');
        EXPECT_EQ(key.raw(from_hex(hex)).sw, c.sw) << c.what;
    }
}

TEST(Framing, ExtendedLengthDataIsRead) {
    SecretsDriver key;
    // Two 200-byte fields make the command data longer than 255 bytes, more than a short Lc can
    // state, so the put must be read in extended length form.
    const Bytes fields = cat({tlv(0x83, std::string(200, 'l')), tlv(0x84, std::string(200, 'p'))});
    ASSERT_EQ(
        key.put("long", PWS_ONLY, to_bytes("58314927365184729361"), 6, 0, std::nullopt, fields),
        0x9000);
    const Bytes got = key.ok(ins::GET_CREDENTIAL, tlv(0x71, "long"));
    EXPECT_EQ(find_tlv(got, 0x84), Bytes(200, 'p'));
}

TEST(Framing, ParsedApduCases) {
    // Header 00a20001, Lc 02, data 7171, then a short Le of 00, which stands for 256.
    const auto case4 = secrets::parse_command_apdu(from_hex("00a2000102717100"));
    EXPECT_EQ(to_hex(case4.data.bytes()), "7171");
    EXPECT_EQ(case4.le, 256u);
    // Extended form: a zero byte, a two-byte Lc of 0002, the data, then a two-byte Le of 0x0010 =
    // 16.
    const auto extended4 = secrets::parse_command_apdu(from_hex("00a20001000002abcd0010"));
    EXPECT_EQ(to_hex(extended4.data.bytes()), "abcd");
    EXPECT_EQ(extended4.le, 16u);
    // Only the four header bytes are given, with no Lc, so there is no data and no Le.
    const auto case1 = secrets::parse_command_apdu(from_hex("0004dead"));
    EXPECT_TRUE(case1.data.empty());
    EXPECT_FALSE(case1.le.has_value());
}

// A 255-byte fragment (length 0xFF) is joined with the next fragment of the same tag, giving 255 +
// 2 = 257. That 2-byte fragment is not full, so the 'd' after it starts a new entry. Tag 0x78 is
// read as one bare byte with no length.
TEST(Tlv, FragmentsJoinOnlyAfterAFullFragment) {
    Bytes data{0x71, 0xFF};
    data.insert(data.end(), 255, 'a');
    data = cat({data, Bytes{0x71, 0x02, 'b', 'c'}, Bytes{0x71, 0x01, 'd'}, Bytes{0x78, 0x02}});
    const auto entries = secrets::decode_tlv(data, std::uint8_t{0x78});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].value.size(), 257u);
    EXPECT_EQ(entries[1].value.bytes(), Bytes{'d'});
    EXPECT_EQ(entries[2].value.bytes(), Bytes{0x02}) << "the bare properties byte";

    Bytes encoded;
    // 300 bytes are split into a full fragment of 255 and one of 45, each with its own tag and
    // length: 2 + 255 + 2 + 45 = 304, with the second tag at index 257.
    secrets::append_tlv(encoded, 0x72, Bytes(300, 'x'));
    EXPECT_EQ(encoded.size(), 2u + 255 + 2 + 45);
    EXPECT_EQ(encoded[257], 0x72);
    EXPECT_EQ(encoded[258], 45);
    Bytes empty;
    secrets::append_tlv(empty, 0x83, {});
    EXPECT_EQ(empty, (Bytes{0x83, 0x00}));
}

TEST(Tlv, TruncatedDataIsRefused) {
    // The three inputs are a tag with no length, a length of 5 with only 3 bytes after it, and a
    // bare 0x78 with no byte after it.
    for (const char* hex : {"71", "7105616263", "7100 78"}) {
        std::string text = hex;
        std::erase(text, ' ');
        try {
            secrets::decode_tlv(from_hex(text), std::uint8_t{0x78});
            ADD_FAILURE() << hex;
        } catch (const secrets::Refusal& refusal) {
            EXPECT_EQ(refusal.status, secrets::sw::INCORRECT_DATA) << hex;
        }
    }
}

}  // namespace
