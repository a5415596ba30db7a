// The authenticator inside a whole virtual key: reached through the key's CTAPHID framing by
// libfido2 over the HID seam and by the library's CTAPHID client, with the key's own power and
// touch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform.hpp"
#include "quillbox/fido2/device.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/device.hpp"
#include "sim/core/simulator.hpp"

namespace {

using namespace test_platform;
using namespace std::chrono_literals;

constexpr std::uint8_t CTAPHID_CBOR = 0x10;

// Hands the test platform's requests to the key over CTAPHID instead of to the applet itself.
class ThroughTheKey : public quillbox::sim::Applet {
  public:
    explicit ThroughTheKey(const std::string& path) : path_(path) {}
    quillbox::Bytes handle(const quillbox::Bytes& request, quillbox::sim::KeyContext&) override {
        if (!key_)
            key_ = quillbox::qb3::QB3::open(path_);
        return key_->call(CTAPHID_CBOR, "CBOR", std::nullopt, request);
    }
    // The key was unplugged: the next request opens it again.
    void power_cycle() override { key_.reset(); }

  private:
    std::string path_;
    std::unique_ptr<quillbox::qb3::QB3> key_;
};

quillbox::sim::KeyDescription with_pin() {
    quillbox::sim::KeyDescription description;
    description.fido2 = {{"pin", "1234"}};
    return description;
}

class VirtualKey : public testing::Test {
  protected:
    VirtualKey()
        : key(simulator.add_key(with_pin())),
          scoped(simulator.platform()),
          path(key.device().value().path),
          applet(path),
          client(applet, unused_context) {}

    quillbox::sim::Simulator simulator;
    quillbox::sim::VirtualKey& key;
    quillbox::platform::ScopedPlatform scoped;
    std::string path;
    ThroughTheKey applet;
    FakeKey unused_context;
    Client client;
};

TEST_F(VirtualKey, LibFido2ReadsTheScenariosPinState) {
    const auto fido = quillbox::fido2::Fido2Device::open(path);
    EXPECT_THAT(fido->info().versions, testing::ElementsAre("FIDO_2_0", "FIDO_2_1"));
    EXPECT_EQ(fido->info().client_pin(), true);
    EXPECT_THAT(fido->info().pin_protocols, testing::ElementsAre(2, 1));
}

TEST_F(VirtualKey, UnplugEndsTheMismatchBlockButKeepsThePin) {
    for (int i = 0; i < 3; ++i)
        client.get_token(2, "0000");
    ASSERT_EQ(client.retries(), std::make_pair(std::uint64_t{5}, true));

    key.unplug();
    applet.power_cycle();
    key.plug();
    EXPECT_EQ(client.retries(), std::make_pair(std::uint64_t{5}, false));
    EXPECT_EQ(client.change_pin(1, "1234", "5678"), ctap::OK);
    EXPECT_EQ(client.retries().first, 8u);
}

TEST_F(VirtualKey, ResetsOnlySoonAfterPlugging) {
    key.set_power_up_age(11s);
    EXPECT_EQ(client.reset(), ctap::NOT_ALLOWED);
    EXPECT_TRUE(pin_reported_set(client));

    key.set_power_up_age(1s);
    EXPECT_EQ(client.reset(), ctap::OK);
    EXPECT_FALSE(pin_reported_set(client));
}

// The key's touch behaviour decides how a reset without a touch is answered.
TEST_F(VirtualKey, ResetWithoutTouchTellsRefusalFromTimeOut) {
    key.set_touch(quillbox::sim::TouchPolicy::refused());
    EXPECT_EQ(client.reset(), ctap::OPERATION_DENIED);

    key.set_touch(quillbox::sim::TouchPolicy::never());
    key.set_user_presence_timeout(200ms);
    EXPECT_EQ(client.reset(), ctap::USER_ACTION_TIMEOUT);
    EXPECT_TRUE(pin_reported_set(client));
}

}  // namespace
