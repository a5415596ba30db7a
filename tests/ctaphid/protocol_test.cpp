/*
 * Checks CTAPHID framing: encode_message against reports built by hand in the fake, reassembly of
 * those reports through MessageAssembler, refusal of malformed packets, and parsing of the INIT
 * answer.
 */
#include <gtest/gtest.h>

#include "ctaphid/fake_hid.hpp"
#include "quillbox/ctaphid/protocol.hpp"
#include "quillbox/errors.hpp"

using namespace quillbox;
using namespace quillbox::ctaphid;

namespace {

// Each byte is i*7+1 cut to eight bits, so a byte shifted to the wrong offset differs from its
// neighbour; index 37 gives 260, which is stored as 4.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return out;
}

// The library's framing against reports framed by hand, at every size boundary.
TEST(CtaphidFraming, EncodesEverySizeLikeTheHandMadeFraming) {
    // An init report carries 57 payload bytes and each continuation 59, so 57/58 and 116/117 are
    // where a second and a third report start, and 7550 and 7609 fill 128 and 129 reports.
    for (std::size_t size : {0u, 1u, 56u, 57u, 58u, 116u, 117u, 7550u, 7609u}) {
        Bytes payload = pattern(size);
        auto expected = fake::message(0xCAFEF00D, 0x70, payload);
        auto reports = encode_message(0xCAFEF00D, 0x70, payload);
        ASSERT_EQ(reports.size(), expected.size()) << size;
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_EQ(Bytes(reports[i].begin(), reports[i].end()), expected[i])
                << size << " report " << i;
    }
    // 7609 = 57 + 128 * 59 is the largest payload, and one byte more is refused.
    EXPECT_EQ(encode_message(1, 0x70, pattern(7609)).size(), 129u);
    EXPECT_THROW(encode_message(1, 0x70, pattern(7610)), ValueError);
}

TEST(CtaphidFraming, ReassemblesWhatWasFramed) {
    for (std::size_t size : {0u, 57u, 58u, 1000u, 7609u}) {
        Bytes payload = pattern(size);
        auto reports = fake::message(7, 0x72, payload);
        MessageAssembler assembler(parse_packet(reports[0]));
        // Sizes 0 and 57 fit in the init report alone, so the assembler is complete without any
        // add call.
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_FALSE(assembler.complete());
            assembler.add(parse_packet(reports[i]));
        }
        ASSERT_TRUE(assembler.complete());
        EXPECT_EQ(assembler.take(), payload) << size;
    }
}

TEST(CtaphidFraming, RefusesMalformedPackets) {
    EXPECT_THROW(parse_packet(Bytes(63)), ValueError);
    // Announcing one byte more than the layout can carry.
    EXPECT_THROW(MessageAssembler(parse_packet(fake::init_packet(1, 0x72, 7610))), ValueError);

    MessageAssembler assembler(parse_packet(fake::init_packet(1, 0x72, 200, pattern(57))));
    EXPECT_THROW(assembler.add(parse_packet(fake::cont_packet(1, 1, pattern(59)))), ValueError);
    // A report longer than 64 bytes is read for its first 64 only.
    Bytes long_report = fake::init_packet(1, 0x72, 3, Bytes{1, 2, 3});
    // The bytes past the 64th are 0xEE padding; the packet keeps 57 data bytes and the announced
    // length 3.
    long_report.resize(100, 0xEE);
    auto packet = parse_packet(long_report);
    EXPECT_EQ(packet.data.size(), 57u);
    EXPECT_EQ(packet.length, 3);
}

TEST(CtaphidFraming, ReadsTheInitAnswer) {
    auto answer = InitResponse::parse(fake::init_answer(fake::nonce_bytes(1), 0x01020304, 0x0D));
    EXPECT_EQ(answer.channel, 0x01020304u);
    EXPECT_EQ(answer.protocol_version, 2);
    EXPECT_EQ(answer.major, 1);
    EXPECT_EQ(answer.build, 3);
    EXPECT_EQ(answer.capabilities, 0x0D);
    EXPECT_THROW(InitResponse::parse(Bytes(16)), ValueError);
}

}  // namespace
