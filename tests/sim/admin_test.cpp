// The admin app's answers, for every command and firmware profile.
#include <gtest/gtest.h>

#include <cbor.h>

#include <thread>

#include "fixture.hpp"
#include "quillbox/errors.hpp"

using namespace sim_test;
using namespace quillbox;
using namespace std::chrono_literals;

namespace {

// The CTAPHID command that carries admin requests; the first payload byte picks the admin command.
constexpr std::uint8_t ADMIN = 0x72;

class Admin : public KeyFixture {
  protected:
    // Every test starts from this description: the fixed UUID is what the identity answers must
    // return, the 300 ms presence timeout is the wait UpdateWithoutTouchIsRefused measures, and
    // the 50 ms reboot delay is how long a factory reset keeps the key off the bus.
    static sim::KeyDescription qb3() {
        sim::KeyDescription description;
        description.uuid = Uuid(0x0123456789ABCDEFull, 0x1122334455667788ull);
        description.user_presence_timeout = 300ms;
        description.reboot_delay = 50ms;
        return description;
    }

    // Puts the admin command byte in front of its data, since the key reads it from the start of
    // the ADMIN payload.
    Message admin(std::uint8_t command, Bytes data = {}) {
        data.insert(data.begin(), command);
        return call(ADMIN, data);
    }

    // The error code when the answer is CTAPHID ERROR, else absent.
    static std::optional<std::uint8_t> error_of(const Message& answer) {
        if (answer.command != ERROR)
            return std::nullopt;
        // at(0) throws if an ERROR answer has no payload, rather than reading past it.
        return answer.payload.at(0);
    }
};

// Builds the CBOR map {"key": key, "value": value} that admin command 0x83 takes; cbor_move hands
// each built string to the map, so freeing the map with cbor_decref frees them too.
Bytes set_config_request(const std::string& key, const std::string& value) {
    cbor_item_t* map = cbor_new_definite_map(2);
    cbor_map_add(map,
                 {cbor_move(cbor_build_string("key")), cbor_move(cbor_build_string(key.c_str()))});
    cbor_map_add(
        map, {cbor_move(cbor_build_string("value")), cbor_move(cbor_build_string(value.c_str()))});
    unsigned char* buffer = nullptr;
    size_t size = 0;
    // The return value is the number of bytes written, while size is the buffer's capacity, so
    // only length bytes are copied before the buffer is freed.
    size_t length = cbor_serialize_alloc(map, &buffer, &size);
    Bytes out(buffer, buffer + length);
    free(buffer);
    cbor_decref(&map);
    return out;
}

// The profile is fixed when the key is added, so each case builds its own simulator; the status
// answer is cut to five, four or one byte, with init_status 0x09 always first.
TEST_F(Admin, StatusFollowsTheProfile) {
    struct Case {
        sim::FirmwareProfile profile;
        Bytes expected;
    };
    for (const auto& c : std::vector<Case>{
             {sim::FirmwareProfile::Current, {0x09, 60, 0x03, 0xEC, 0x01}},
             {sim::FirmwareProfile::ShortStatus4, {0x09, 60, 0x03, 0xEC}},
             {sim::FirmwareProfile::ShortStatus1, {0x09}},
         }) {
        sim::Simulator simulator;
        auto description = qb3();
        description.init_status = 0x09;
        description.profile = c.profile;
        auto& key = simulator.add_key(description);
        // While scoped is alive, the platform HID calls go to this simulator's keys.
        platform::ScopedPlatform scoped(simulator.platform());
        auto device = platform::current().hid->open(key.device()->path);
        Host host(*device);
        auto answer = host.transact(host.init(), ADMIN, {0x80});
        EXPECT_EQ(answer.command, ADMIN);
        EXPECT_EQ(answer.payload, c.expected) << to_string(c.profile);
    }
}

// With NoStatus and this list, 0x80, 0x86 and 0x62 are unknown to the admin app; 0x62 is refused
// even as a top-level CTAPHID command, an empty ADMIN payload gives 0x03, and the version query
// still answers.
TEST_F(Admin, OldFirmwareDoesNotKnowEveryCommand) {
    auto description = qb3();
    description.profile = sim::FirmwareProfile::NoStatus;
    description.unknown_admin_commands = {0x86, 0x62};
    add(description);
    EXPECT_EQ(error_of(admin(0x80)), 0x01);
    EXPECT_EQ(error_of(admin(0x86)), 0x01);
    EXPECT_EQ(error_of(call(0x62)), 0x01);
    EXPECT_EQ(error_of(admin(0x99)), 0x01);
    EXPECT_EQ(error_of(call(ADMIN)), 0x03);  // no command byte at all
    EXPECT_EQ(call(0x61, {0x01}).payload, to_bytes("1.8.2"));
}

// Byte 4 of the status answer is the reported variant byte as given, not one derived from the
// variant.
TEST_F(Admin, StatusReportsVariantAndRawVariantByte) {
    auto description = qb3();
    description.variant = cantrel::AdminAppVariant::NRF52;
    description.reported_variant = 7;
    add(description);
    EXPECT_EQ(admin(0x80).payload.at(4), 7);
}

// The UUID comes back high half first, via both the top-level and the admin command; 0x60 is
// checked only for its length and for two calls differing.
TEST_F(Admin, IdentityAndVersion) {
    add(qb3());
    EXPECT_EQ(call(0x62).payload, from_hex("0123456789ABCDEF1122334455667788"));
    EXPECT_EQ(admin(0x62).payload, from_hex("0123456789ABCDEF1122334455667788"));
    EXPECT_EQ(call(0x61, {0x01}).payload, to_bytes("1.8.2"));
    // Both packed answers here fit major << 22 | minor << 6 | patch: 1.8.2 gives 0x400000 + 0x200
    // + 2 = 0x00400202, and 1.1.1 below gives 0x00400041.
    EXPECT_EQ(call(0x61).payload, from_hex("00400202"));  // no data: the packed number
    EXPECT_EQ(call(0x63).payload, Bytes{0x00});
    EXPECT_EQ(call(0x60).payload.size(), 57u);
    EXPECT_NE(call(0x60).payload, call(0x60).payload);
    auto se050 = admin(0x81);
    EXPECT_EQ(se050.command, ADMIN);
    EXPECT_GT(se050.payload.size(), 4u);
}

// Each case builds its own simulator; a key without a UUID also has an empty serial number and
// answers 0x62 with no bytes.
TEST_F(Admin, VersionAndUuidVariants) {
    struct Case {
        Version version;
        sim::VersionFormat format;
        bool has_uuid;
        Bytes version_answer;
    };
    for (const auto& c : std::vector<Case>{
             {Version(1, 1, 1), sim::VersionFormat::Packed, false, from_hex("00400041")},
             {Version::from_str("1.9.0-rc.1"), sim::VersionFormat::Text, true,
              to_bytes("1.9.0-rc.1")},
         }) {
        sim::Simulator simulator;
        auto description = qb3();
        description.firmware = c.version;
        description.version_format = c.format;
        description.has_uuid = c.has_uuid;
        auto& key = simulator.add_key(description);
        EXPECT_EQ(key.device()->serial_number.empty(), !c.has_uuid);
        platform::ScopedPlatform scoped(simulator.platform());
        auto device = platform::current().hid->open(key.device()->path);
        Host host(*device);
        auto cid = host.init();
        EXPECT_EQ(host.transact(cid, 0x61, {0x01}).payload, c.version_answer);
        EXPECT_EQ(host.transact(cid, 0x62, {}).payload.size(), c.has_uuid ? 16u : 0u);
    }
}

// On this model the admin status gives 2 in the variant byte, 0x81 and the 0x70 APDU channel are
// unknown, and resetting "secrets" answers 0x02, the same status that "piv" gets on the default
// key.
TEST_F(Admin, PasskeyHasNoSecureElementNorSecretsApp) {
    auto description = qb3();
    description.model = Model::QBPK;
    description.variant = cantrel::AdminAppVariant::NRF52;
    add(description);
    EXPECT_EQ(key_->device()->product_id, 0x42F3);
    EXPECT_EQ(admin(0x80).payload.at(4), 2);
    EXPECT_EQ(error_of(admin(0x81)), 0x01);
    EXPECT_EQ(error_of(call(0x70, {0x00, 0xA4, 0x04, 0x00})), 0x01);
    EXPECT_EQ(admin(0x85, to_bytes("secrets")).payload, Bytes{0x02});
}

// The field list is a CBOR array of three maps, the first with five entries.
TEST_F(Admin, Configuration) {
    add(qb3());
    auto fields = admin(0x86).payload;
    cbor_load_result result{};
    cbor_item_t* list = cbor_load(fields.data(), fields.size(), &result);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(cbor_isa_array(list));
    ASSERT_EQ(cbor_array_size(list), 3u);
    cbor_item_t* first = cbor_array_get(list, 0);
    ASSERT_TRUE(cbor_isa_map(first));
    EXPECT_EQ(cbor_map_size(first), 5u);
    // cbor_array_get returns its element with an extra reference, so that element is released on
    // its own before the list.
    cbor_decref(&first);
    cbor_decref(&list);

    // A get answer is the status byte 0 followed by the value's text; the explicit length keeps
    // the leading NUL in the string.
    EXPECT_EQ(admin(0x82, to_bytes("fido.disable_skip_up_timeout")).payload,
              to_bytes(std::string("\0false", 6)));
    EXPECT_EQ(admin(0x82, to_bytes("no.such")).payload, Bytes{5});
    // Bytes that are not valid UTF-8 are a malformed request (3), while a well-formed unknown key
    // gives 5.
    EXPECT_EQ(admin(0x82, {0xff, 0xfe}).payload, Bytes{3});

    struct Case {
        std::string key, value;
        std::uint8_t status;
    };
    // Set statuses: 0 stored, 6 value refused, 5 unknown key; brightness takes 0 to 255, so 256,
    // -1 and an empty value give 6.
    for (const auto& c : std::vector<Case>{
             {"fido.disable_skip_up_timeout", "true", 0},
             {"fido.disable_skip_up_timeout", "yes", 6},
             {"admin.led_brightness", "0", 0},
             {"admin.led_brightness", "255", 0},
             {"admin.led_brightness", "256", 6},
             {"admin.led_brightness", "-1", 6},
             {"admin.led_brightness", "", 6},
             {"no.such", "true", 5},
         })
        EXPECT_EQ(admin(0x83, set_config_request(c.key, c.value)).payload, Bytes{c.status})
            << c.key << "=" << c.value;
    // The last stored value wins: "true" was set, and the refused "yes" after it left it
    // unchanged.
    EXPECT_EQ(admin(0x82, to_bytes("fido.disable_skip_up_timeout")).payload,
              to_bytes(std::string("\0true", 5)));
    EXPECT_EQ(admin(0x83, {0xA1, 0x61}).payload, Bytes{3});  // truncated CBOR
    EXPECT_EQ(admin(0x83, {0x01}).payload, Bytes{3});        // not a map
}

// Setting this key waits for a touch: refused gives status 2, given stores it.
TEST_F(Admin, ConfirmedConfigurationNeedsATouch) {
    add(qb3());
    key_->set_touch(sim::TouchPolicy::refused());
    EXPECT_EQ(admin(0x83, set_config_request("pgpcell.use_se050_backend", "true")).payload,
              Bytes{2});
    key_->set_touch(sim::TouchPolicy::given());
    EXPECT_EQ(admin(0x83, set_config_request("pgpcell.use_se050_backend", "true")).payload,
              Bytes{0});
}

// Resetting "piv" answers 2, a name that is not valid UTF-8 answers 3, a refused touch answers 1,
// and only with a touch does the reset give 0.
TEST_F(Admin, FactoryResetOfOneApp) {
    add(qb3());
    EXPECT_EQ(admin(0x85, to_bytes("piv")).payload, Bytes{0x02});
    EXPECT_EQ(admin(0x85, {0xC3, 0x28}).payload, Bytes{0x03});
    key_->set_touch(sim::TouchPolicy::refused());
    EXPECT_EQ(admin(0x85, to_bytes("secrets")).payload, Bytes{0x01});
    key_->set_touch(sim::TouchPolicy::given());
    EXPECT_EQ(admin(0x85, to_bytes("secrets")).payload, Bytes{0x00});
    EXPECT_EQ(admin(0x85, to_bytes("fido")).payload, Bytes{0x00});
}

// With no touch the full reset answers 1; with a touch the key restarts without answering and
// comes back with its preset brightness of 7 gone.
TEST_F(Admin, FactoryResetNeedsATouchThenRestartsTheKey) {
    auto description = qb3();
    description.config = {{"admin.led_brightness", "7"}};
    add(description);
    key_->set_touch(sim::TouchPolicy::never());
    EXPECT_EQ(admin(0x84).payload, Bytes{0x01});
    key_->set_touch(sim::TouchPolicy::given());
    auto cid = host_->init();
    host_->send_message(cid, ADMIN, {0x84});
    EXPECT_THROW(host_->receive(cid), IoError);  // the key leaves the bus without answering
    // Polls up to 100 × 10 ms for the key to come back after its 50 ms reboot delay.
    for (int i = 0; i < 100 && !key_->device(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(key_->device());
    // The old handle went with the restarted key, so both the device and the host are opened
    // again.
    device_ = open_key();
    host_ = std::make_unique<Host>(*device_);
    // The literal is split after \0 so that 255 is not read as part of an octal escape; the four
    // bytes are status 0 then "255".
    EXPECT_EQ(admin(0x82, to_bytes("admin.led_brightness")).payload, to_bytes(std::string("\0"
                                                                                          "255",
                                                                                          4)));
}

// With touch never given, UPDATE waits out the whole 300 ms presence timeout before ERROR 0x03; a
// refused touch fails the same way, and in both cases the key stays in firmware mode.
TEST_F(Admin, UpdateWithoutTouchIsRefused) {
    add(qb3());
    key_->set_touch(sim::TouchPolicy::never());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(call(0x51)), 0x03);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    key_->set_touch(sim::TouchPolicy::refused());
    EXPECT_EQ(error_of(admin(0x51)), 0x03);
    EXPECT_EQ(key_->mode(), sim::KeyMode::Firmware);
}

}  // namespace

namespace {

// The secrets app reached through the key: whether its SELECT record says a PIN is set.
bool secrets_pin_set(Host& host, std::uint32_t cid) {
    // Sends a SELECT APDU with the secrets app AID over CTAPHID command 0x70.
    auto answer = host.transact(
        cid, 0x70, {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x05, 0x27, 0x21, 0x01});
    EXPECT_GE(answer.payload.size(), 2u);
    EXPECT_EQ(answer.payload[0], 0x90);
    // The answer starts with status 0x90, then tag-length-value records from offset 2; each step
    // skips 2 + length bytes, and at + 1 < size keeps the length byte in range. Finding tag 0x82
    // means a PIN is set.
    for (std::size_t at = 2; at + 1 < answer.payload.size(); at += 2 + answer.payload[at + 1])
        if (answer.payload[at] == 0x82)
            return true;
    return false;
}

void set_secrets_pin(Host& host, std::uint32_t cid) {
    // The APDU's data is a single record, tag 0x80 of length 4 holding "1234".
    auto answer =
        host.transact(cid, 0x70, {0x00, 0xB4, 0x00, 0x00, 0x06, 0x80, 0x04, '1', '2', '3', '4'});
    ASSERT_EQ(answer.payload.at(0), 0x90);
}

// Both a reset of the secrets app alone and a full factory reset must clear a PIN set through the
// APDU channel.
TEST_F(Admin, FactoryResetsForgetWhatTheAppsStored) {
    add(qb3());
    auto cid = host_->init();
    set_secrets_pin(*host_, cid);
    ASSERT_TRUE(secrets_pin_set(*host_, cid));
    EXPECT_EQ(host_->transact(cid, ADMIN, {0x85, 's', 'e', 'c', 'r', 'e', 't', 's'}).payload,
              Bytes{0x00});
    EXPECT_FALSE(secrets_pin_set(*host_, cid));

    set_secrets_pin(*host_, cid);
    host_->send_message(cid, ADMIN, {0x84});
    EXPECT_THROW(host_->receive(cid), IoError);
    // Waits for the key to return after the reset, as in the full-reset test above.
    for (int i = 0; i < 100 && !key_->device(); ++i)
        std::this_thread::sleep_for(10ms);
    device_ = open_key();
    host_ = std::make_unique<Host>(*device_);
    EXPECT_FALSE(secrets_pin_set(*host_, host_->init()));
}

// State a scenario presets is stored state too: a factory reset must not bring it back.
TEST_F(Admin, FactoryResetForgetsPresetState) {
    // The PIN is preset in the description, not set over the wire, and the per-app reset must
    // clear it as well.
    auto description = qb3();
    description.secrets = {{"pin", "123456"}};
    add(description);
    auto cid = host_->init();
    ASSERT_TRUE(secrets_pin_set(*host_, cid));
    EXPECT_EQ(host_->transact(cid, ADMIN, {0x85, 's', 'e', 'c', 'r', 'e', 't', 's'}).payload,
              Bytes{0x00});
    EXPECT_FALSE(secrets_pin_set(*host_, cid));
}

}  // namespace
