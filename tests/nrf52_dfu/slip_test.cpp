// SLIP framing as the serial DFU uses it.
#include <gtest/gtest.h>

#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/slip.hpp"

using namespace quillbox;
using cantrel::nrf52::Slip;

namespace {

// Every message the bytes finish, in order.
std::vector<Bytes> decode_all(const Bytes& wire) {
    // decode_add_byte appends to decoded and returns true when a message ends. The finished
    // message is copied out and decoded is cleared so the next message starts empty.
    std::vector<Bytes> messages;
    Bytes decoded;
    // One state is carried across all bytes, so a message's bytes and the next message's bytes are
    // read as one stream.
    auto state = Slip::SLIP_STATE_DECODING;
    for (auto byte : wire) {
        if (Slip::decode_add_byte(byte, decoded, state)) {
            messages.push_back(decoded);
            decoded.clear();
        }
    }
    return messages;
}

TEST(Slip, EscapesBothSpecialBytesAndEndsTheMessage) {
    // 0xC0 becomes DB DC, 0xDB becomes DB DD, other bytes pass unchanged, and a final C0 ends the
    // message.
    EXPECT_EQ(Slip::encode(Bytes{0xC0, 0xDB, 0x01}), (Bytes{0xDB, 0xDC, 0xDB, 0xDD, 0x01, 0xC0}));
    EXPECT_EQ(Slip::encode(Bytes{}), Bytes{0xC0});
}

TEST(Slip, DecodesWhatItEncodes) {
    Bytes every_value;
    for (int i = 0; i < 256; ++i)
        every_value.push_back(static_cast<std::uint8_t>(i));
    // All 256 values include both special bytes. The second message, appended to the same wire,
    // checks that decoding starts afresh after the first end byte.
    auto wire = Slip::encode(every_value);
    auto more = Slip::encode(Bytes{0x60, 0x09});
    wire.insert(wire.end(), more.begin(), more.end());
    EXPECT_EQ(decode_all(wire), (std::vector<Bytes>{every_value, {0x60, 0x09}}));
}

TEST(Slip, DropsAFrameWithABadEscapeUpToItsEnd) {
    // DB followed by 0x41 is no valid escape, so the bytes up to the next C0 are dropped and only
    // the following frame {0x07} comes out.
    EXPECT_EQ(decode_all({0xDB, 0x41, 0x05, 0xC0, 0x07, 0xC0}), (std::vector<Bytes>{{0x07}}));
}

TEST(Slip, AnEndAloneIsAnEmptyMessage) {
    // A lone end byte yields one empty message, not zero messages.
    EXPECT_EQ(decode_all({0xC0}), (std::vector<Bytes>{Bytes{}}));
}

}  // namespace
