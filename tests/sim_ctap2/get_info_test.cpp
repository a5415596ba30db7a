// authenticatorGetInfo as a platform reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cbor_writer.hpp"
#include "platform.hpp"

namespace {

using namespace test_platform;
using quillbox::from_hex;
using testing::ElementsAre;

// Reads each element of a CBOR array as an unsigned integer, in order.
std::vector<std::uint64_t> unsigned_list(const cbor_item_t* array) {
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < cbor_array_size(array); ++i)
        values.push_back(as_unsigned(cbor_array_handle(array)[i]));
    return values;
}

// A key made with no options: no PIN is set, so clientPin is false; maxMsgSize (key 5) is 1200,
// protocols (key 6) come as 2 then 1, and key 0x0D, the minimum PIN length, is 4.
TEST(GetInfo, DescribesAFactoryFreshAuthenticator) {
    TestKey authenticator;
    const Answer info = authenticator.client.get_info();

    ASSERT_EQ(info.status, ctap::OK);
    EXPECT_THAT(as_texts(info[1]), ElementsAre("FIDO_2_0", "FIDO_2_1"));
    EXPECT_THAT(as_texts(info[2]), ElementsAre("credProtect", "hmac-secret"));
    EXPECT_EQ(as_bytes(info[3]), from_hex("dcf4f575fd9c4625acc03a189e48801a"));
    const cbor_item_t* options = info[4];
    EXPECT_TRUE(as_bool(map_value(options, cbor_writer::text("rk"))));
    EXPECT_TRUE(as_bool(map_value(options, cbor_writer::text("up"))));
    EXPECT_FALSE(as_bool(map_value(options, cbor_writer::text("plat"))));
    EXPECT_FALSE(as_bool(map_value(options, cbor_writer::text("clientPin"))));
    EXPECT_TRUE(as_bool(map_value(options, cbor_writer::text("pinUvAuthToken"))));
    EXPECT_EQ(as_unsigned(info[5]), 1200u);
    EXPECT_THAT(unsigned_list(info[6]), ElementsAre(2u, 1u));
    EXPECT_EQ(as_unsigned(info[0x0D]), 4u);
    EXPECT_EQ(as_unsigned(info[0x0E]), 0x00010800u);
}

// Re-encoding the parsed answer canonically must give back the exact bytes sent, so key order and
// integer widths are those of canonical CBOR.
TEST(GetInfo, IsEncodedCanonically) {
    TestKey authenticator;
    const Answer info = authenticator.client.get_info();
    EXPECT_EQ(cbor_writer::canonical(info.body.get()), info.raw_body);
}

TEST(GetInfo, FollowsTheOptionsAndThePinState) {
    // Each option shows in its key: the aaguid given as upper-case hex reads back as the same 16
    // bytes, firmware_version under 0x0E, max_msg_size under 5, and only protocol 1.
    TestKey authenticator({{"pin", "1234"},
                           {"aaguid", "00112233445566778899AABBCCDDEEFF"},
                           {"firmware_version", 7},
                           {"max_msg_size", 2048},
                           {"pin_protocols", {1}}});
    const Answer info = authenticator.client.get_info();

    EXPECT_TRUE(pin_reported_set(authenticator.client));
    EXPECT_EQ(as_bytes(info[3]), from_hex("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(as_unsigned(info[0x0E]), 7u);
    EXPECT_EQ(as_unsigned(info[5]), 2048u);
    EXPECT_THAT(unsigned_list(info[6]), ElementsAre(1u));

    // The answer follows the PIN as it changes, not the options it started from.
    authenticator.key.up = std::chrono::seconds(1);
    // After the reset no PIN is reported; setting one with protocol 1 brings the report back.
    ASSERT_EQ(authenticator.client.reset(), ctap::OK);
    EXPECT_FALSE(pin_reported_set(authenticator.client));
    ASSERT_EQ(authenticator.client.set_pin(1, "5678"), ctap::OK);
    EXPECT_TRUE(pin_reported_set(authenticator.client));
}

}  // namespace
