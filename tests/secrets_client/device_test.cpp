// The client bound to a device object: requests travel as the SECRETS vendor command.

#include <gtest/gtest.h>

#include "device/fake_firmware.hpp"
#include "quillbox/qb3/device.hpp"
#include "scripted_key.hpp"

using namespace quillbox;
using namespace quillbox::qb3;
using namespace quillbox::qb3::testing;
using Reply = fake::FakeKey::Reply;

namespace {

// Vendor command byte the fake firmware answers under; every secrets request must leave the device
// with it.
constexpr std::uint8_t SECRETS_COMMAND = 0x70;

TEST(DeviceTransport, RequestsGoOutAsTheSecretsVendorCommand) {
    fake::FakePlatform platform;
    auto& firmware = platform.add_key("/dev/hidraw1", 0x42B2);
    // Status 90 00 followed by the select record. The assertions below read 04 0B 00 as version
    // 4.11.0 and 82 01 05 as five PIN attempts.
    firmware.apps[SECRETS_COMMAND] = Reply::answer(hex("90 00 79 03 04 0B 00 82 01 05"));
    auto device = QB3::open("/dev/hidraw1");
    ASSERT_TRUE(device);

    SecretsApp app(*device, [](const std::string&) {});
    SelectResponse record = app.select();
    EXPECT_EQ(record.version_str(), "4.11.0");
    EXPECT_EQ(record.pin_attempt_counter, 5u);

    // The fake platform records what the device sent. The last request must be the select request
    // carried unchanged as the payload.
    const auto& requests = platform.key("/dev/hidraw1").requests;
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command, SECRETS_COMMAND);
    EXPECT_EQ(requests.back().payload, hex(SELECT_REQUEST));
}

TEST(DeviceTransport, DeviceFailuresPassUnchanged) {
    fake::FakePlatform platform;
    auto& firmware = platform.add_key("/dev/hidraw1", 0x42B2);
    firmware.apps[SECRETS_COMMAND] = Reply::failure(0x01);  // no secrets app
    auto device = QB3::open("/dev/hidraw1");
    ASSERT_TRUE(device);

    std::vector<std::string> lines;
    SecretsApp app(*device, [&](const std::string& line) { lines.push_back(line); });
    // The firmware's failure reaches the caller as a CtapError with its code, not as a secrets-app
    // exception, and a "Got exception: " line is still logged.
    try {
        app.reset();
        ADD_FAILURE();
    } catch (const CtapError& e) {
        EXPECT_EQ(e.code(), ctap_code::INVALID_COMMAND);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("Got exception: ")) << lines.back();
}

}  // namespace
