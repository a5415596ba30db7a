/*
 * Drives AdminApp against a fake Quillbox 3 whose firmware answers come from per-command tables:
 * one for legacy commands and one for admin subcommands sent inside command 0x72. Each test fills
 * a table entry with an answer, a failure code or a vanishing key. It then calls one AdminApp
 * method and checks the result, the exact exception text and the request the fake recorded.
 * Erasing an entry, or answering with failure 0x01, stands for firmware that lacks the command.
 * Depending on the method, the library then gives an absent result, false or an error.
 */
#include <gtest/gtest.h>

#include "ctaphid/log_capture.hpp"
#include "device/fake_firmware.hpp"
#include "quillbox/cantrel/admin_app.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/qb3/device.hpp"

using namespace quillbox;
using namespace quillbox::cantrel;
using Reply = fake::FakeKey::Reply;

namespace {

constexpr const char* PATH = "/dev/hidraw1";

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using fake::hex;

// A Quillbox 3 whose firmware answers from tables the test fills in.
class AdminAppTest : public ::testing::Test {
  protected:
    // platform is declared before firmware, so it is built first and add_key can hand back a
    // reference into it; 0x42B2 is the product id the Quillbox 3 class expects.
    AdminAppTest() : firmware(platform.add_key(PATH, 0x42B2)) {}

    // Opens the device on first use and keeps it, so later table changes are seen through the same
    // connection and the same request history.
    AdminApp& admin() {
        if (!device)
            device = qb3::QB3::open(PATH);
        EXPECT_NE(device, nullptr);
        return device->admin();
    }

    // back() needs at least one recorded request, so call this only after an admin() call has sent
    // something.
    const fake::FakeKey::Request& last_request() { return platform.key(PATH).requests.back(); }
    std::size_t request_count() { return platform.key(PATH).requests.size(); }

    fake::FakePlatform platform;
    fake::Firmware& firmware;
    std::unique_ptr<qb3::QB3> device;
};

// Turns a call's outcome into text: the message of a Failure, a marked message for any other
// std::exception, or "no failure". One string comparison then checks both the kind of failure and
// its wording.
template <class Failure, class Call>
std::string failure_text(Call call) {
    try {
        call();
    } catch (const Failure& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong kind of failure: ") + e.what();
    }
    return "no failure";
}

TEST_F(AdminAppTest, ReadsPackedAndTextVersions) {
    struct Case {
        Bytes answer;
        std::string text;
        bool complete;
    };
    // Packed four-byte answers give versions that are not complete, while text answers give
    // complete ones; every read sends command 0x61 with payload 01.
    const Case cases[] = {
        {hex("00400041"), "v1.1.1", false},
        {to_bytes("1.1.1"), "v1.1.1", true},
        {hex("00400202"), "v1.8.2", false},
        {to_bytes("1.9.0-rc.1+git"), "v1.9.0-rc.1+git", true},
    };
    for (const auto& c : cases) {
        firmware.legacy[0x61] = Reply::answer(c.answer);
        Version version = admin().version();
        EXPECT_EQ(version.to_string(), c.text);
        EXPECT_EQ(version.complete(), c.complete) << c.text;
        EXPECT_EQ(last_request().command, 0x61);
        EXPECT_EQ(last_request().payload, Bytes{0x01});
    }
    // A packed answer and a text answer naming the same version compare equal, although only one
    // of them is complete.
    firmware.legacy[0x61] = Reply::answer(hex("00400041"));
    Version packed = admin().version();
    firmware.legacy[0x61] = Reply::answer(to_bytes("1.1.1"));
    EXPECT_EQ(packed, admin().version());

    firmware.legacy[0x61] = Reply::answer(to_bytes("1.1"));
    EXPECT_EQ(failure_text<ValueError>([&] { admin().version(); }),
              "Invalid firmware version: 1.1");
    // Bytes that are not UTF-8 are shown escaped in the message, with 0x31 printed as the
    // character 1.
    firmware.legacy[0x61] = Reply::answer(hex("ff fe 31"));
    EXPECT_EQ(failure_text<ValueError>([&] { admin().version(); }),
              "Invalid firmware version: b'\\xff\\xfe1'");
    // Without a table entry, the version read fails as unsupported instead of returning nothing.
    firmware.legacy.erase(0x61);
    EXPECT_EQ(failure_text<CantrelException>([&] { admin().version(); }),
              "The device does not support the VERSION command");
}

TEST_F(AdminAppTest, ReadsStatusAnswersOfEveryLength) {
    struct Case {
        std::optional<Bytes> answer;  // absent: the firmware does not know STATUS
        Status expected;
    };
    // Answers of one, four, five and seven bytes. Fields beyond the answer stay absent. A fifth
    // byte 07 gives no variant, while 02 followed by two more bytes gives NRF52, and the trailing
    // 99 99 are dropped.
    const Case cases[] = {
        {std::nullopt, Status{}},
        {hex("09"), Status{InitStatus(0x09), std::nullopt, std::nullopt, std::nullopt}},
        {hex("00 05 0102"), Status{InitStatus(0), 5, 0x0102, std::nullopt}},
        {hex("00 05 0102 07"), Status{InitStatus(0), 5, 0x0102, std::nullopt}},
        {hex("20 ff ffff 02 99 99"), Status{InitStatus(0x20), 255, 0xFFFF, AdminAppVariant::NRF52}},
    };
    for (const auto& c : cases) {
        // Failure 0x01 is the invalid-command case, which makes status() return a default Status
        // rather than throw.
        firmware.admin[0x80] = c.answer ? Reply::answer(*c.answer) : Reply::failure(0x01);
        EXPECT_EQ(admin().status(), c.expected);
        // Admin subcommands go out as command 0x72, with the subcommand as the first payload byte.
        EXPECT_EQ(last_request().command, 0x72);
        EXPECT_EQ(last_request().payload, Bytes{0x80});
    }
    // An empty answer differs from a refused command: it raises an error instead of giving a
    // default Status.
    firmware.admin[0x80] = Reply::answer({});
    EXPECT_EQ(failure_text<ValueError>([&] { admin().status(); }),
              "The device returned an empty status");
    // Failures other than "invalid command" are passed on.
    firmware.admin[0x80] = Reply::failure(0x02);
    EXPECT_EQ(failure_text<CtapError>([&] { admin().status(); }),
              "CTAP error: 0x02 - CTAP1_ERR_INVALID_PARAMETER");
}

TEST_F(AdminAppTest, ReadsUuidAnswersOfEveryLength) {
    // Both an unknown command and an empty answer give no UUID; 16 bytes print as 32 hex digits.
    firmware.legacy.erase(0x62);
    EXPECT_EQ(admin().uuid(), std::nullopt);
    firmware.legacy[0x62] = Reply::answer({});
    EXPECT_EQ(admin().uuid(), std::nullopt);
    firmware.legacy[0x62] = Reply::answer(hex("00000000000000000000000000000001"));
    ASSERT_TRUE(admin().uuid().has_value());
    EXPECT_EQ(admin().uuid()->to_string(), "00000000000000000000000000000001");
    // device was opened by the admin() calls above, and its uuid() agrees with the admin app's.
    EXPECT_EQ(device->uuid(), admin().uuid());
    // Lengths on each side of 16 are refused, and the message names the length.
    for (std::size_t length : {1u, 15u, 17u}) {
        firmware.legacy[0x62] = Reply::answer(Bytes(length, 0xAB));
        EXPECT_EQ(failure_text<ValueError>([&] { admin().uuid(); }),
                  "UUID response has invalid length " + std::to_string(length));
    }
}

TEST_F(AdminAppTest, ChecksAnswerLengths) {
    // The LOCKED answer must be exactly one byte: 1 reads as locked and 0 as unlocked.
    firmware.legacy[0x63] = Reply::answer({1});
    EXPECT_TRUE(admin().is_locked());
    firmware.legacy[0x63] = Reply::answer({0});
    EXPECT_FALSE(admin().is_locked());
    firmware.legacy[0x63] = Reply::answer({1, 0});
    EXPECT_EQ(failure_text<ValueError>([&] { admin().is_locked(); }),
              "The response for the CTAPHID LOCKED command has an unexpected length (expected: 1, "
              "actual: 2)");

    // RNG_LEN is compared with 57 here; an answer of 56 bytes fails, and the message names both
    // lengths.
    firmware.legacy[0x60] = Reply::answer(Bytes(RNG_LEN, 0x5A));
    EXPECT_EQ(admin().rng(), Bytes(57, 0x5A));
    firmware.legacy[0x60] = Reply::answer(Bytes(56, 0x5A));
    EXPECT_EQ(failure_text<ValueError>([&] { admin().rng(); }),
              "The response for the CTAPHID RNG command has an unexpected length (expected: 57, "
              "actual: 56)");
    firmware.legacy.erase(0x60);
    EXPECT_EQ(failure_text<CantrelException>([&] { admin().rng(); }),
              "The device does not support the RNG command");

    // Admin commands travel inside ADMIN, so a length failure names ADMIN.
    firmware.admin[0x83] = Reply::answer({0, 0});
    EXPECT_EQ(failure_text<ValueError>([&] { admin().set_config("a", "b"); }),
              "The response for the CTAPHID ADMIN command has an unexpected length (expected: 1, "
              "actual: 2)");

    // se050_tests returns the raw answer, or nothing when the subcommand is missing.
    firmware.admin[0x81] = Reply::answer(hex("0102"));
    EXPECT_EQ(admin().se050_tests(), hex("0102"));
    firmware.admin.erase(0x81);
    EXPECT_EQ(admin().se050_tests(), std::nullopt);
}

TEST_F(AdminAppTest, RebootsIntoFirmwareAndBootloader) {
    fake::LogCapture log;
    // The key restarts before it answers and leaves the bus.
    firmware.legacy[0x53] = Reply::vanish();
    // reboot() returns true although no answer came; the lost connection is only logged, under a
    // logger named after the device path.
    EXPECT_TRUE(admin().reboot());
    EXPECT_EQ(last_request().command, 0x53);
    EXPECT_TRUE(log.contains("ignoring OSError after reboot"));
    EXPECT_TRUE(log.contains("quillbox.cantrel./dev/hidraw1"));
}

TEST_F(AdminAppTest, RebootIntoTheBootloaderNeedsATouch) {
    struct Case {
        Reply reply;
        std::string outcome;
    };
    // Each case builds its own platform and key at /dev/hidraw5, so each one starts with an unused
    // key and an empty request history.
    const std::vector<Case> cases = {
        {Reply::answer({}), "true"},
        {Reply::vanish(), "true"},
        // The key waits for a touch (keep-alives), then gives up with "invalid length".
        {Reply::failure(0x03).after_keepalives({2, 2, 2}),
         "The user confirmation request timed out"},
        {Reply::failure(0x02), "CTAP error: 0x02 - CTAP1_ERR_INVALID_PARAMETER"},
    };
    for (const auto& c : cases) {
        fake::FakePlatform fresh;
        auto& fw = fresh.add_key("/dev/hidraw5", 0x42B2);
        fw.legacy[0x51] = c.reply;
        auto key = qb3::QB3::open("/dev/hidraw5");
        ASSERT_NE(key, nullptr);
        std::string outcome;
        try {
            // Only timeout and CTAP errors are caught here; any other exception fails the test.
            outcome = key->admin().reboot(BootMode::BOOTROM) ? "true" : "false";
        } catch (const TimeoutException& e) {
            outcome = e.what();
        } catch (const CtapError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        // Bootloader mode is requested with legacy command 0x51, unlike the plain reboot, which
        // uses 0x53.
        EXPECT_EQ(fresh.key("/dev/hidraw5").requests.back().command, 0x51);
    }
}

TEST_F(AdminAppTest, ReadsAndWritesConfiguration) {
    // A get_config answer is a status byte, 0 for success, followed by the value text; the request
    // is subcommand 0x82 followed by the key name.
    firmware.admin[0x82] = Reply::answer(Bytes{0x00} + to_bytes("true"));
    EXPECT_EQ(admin().get_config("fido.disable_skip_up_timeout"), "true");
    EXPECT_EQ(last_request().payload, Bytes{0x82} + to_bytes("fido.disable_skip_up_timeout"));
    EXPECT_TRUE(admin().has_config("fido.disable_skip_up_timeout"));

    struct Case {
        std::optional<Bytes> answer;
        std::string get_failure;
        bool has;
    };
    // Known status codes are printed by name and unknown ones as hex. An empty answer and a
    // refused command give the same message, and has_config is false in every case.
    const Case cases[] = {
        {Bytes{5}, "Failed to get config value: ConfigStatus.INVALID_KEY", false},
        {Bytes{1, 0x41}, "Failed to get config value: ConfigStatus.READ_FAILED", false},
        {Bytes{0x2A}, "Failed to get config value: unknown error 2a", false},
        {Bytes{}, "The device returned an empty response", false},
        {std::nullopt, "The device returned an empty response", false},
    };
    for (const auto& c : cases) {
        firmware.admin[0x82] = c.answer ? Reply::answer(*c.answer) : Reply::failure(0x01);
        std::string text;
        try {
            admin().get_config("x");
        } catch (const Error& e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.get_failure);
        EXPECT_EQ(admin().has_config("x"), c.has);
    }

    // set_config sends subcommand 0x83 followed by a CBOR map and reads a one-byte status, where 6
    // gives the invalid-value message.
    firmware.admin[0x83] = Reply::answer({0});
    admin().set_config("fido.x", "true");
    // {"key": "fido.x", "value": "true"} in CBOR.
    EXPECT_EQ(last_request().payload,
              hex("83 a2 636b6579 66666964 6f2e78 6576616c7565 6474727565"));
    firmware.admin[0x83] = Reply::answer({6});
    EXPECT_EQ(failure_text<CantrelException>([&] { admin().set_config("fido.x", "maybe"); }),
              "Failed to set config value: ConfigStatus.INVALID_VALUE");
    firmware.admin.erase(0x83);
    EXPECT_THROW(admin().set_config("fido.x", "true"), CantrelException);
}

// A hand-made CBOR writer for the field list, independent of the library's decoder.
Bytes text(std::string_view s) {
    Bytes out(1 + s.size());
    // Writes a CBOR text string: 0x60 marks major type 3 and the length sits in the low five bits,
    // which is correct only for strings of at most 23 bytes.
    out[0] = static_cast<std::uint8_t>(0x60 | s.size());
    std::copy(s.begin(), s.end(), out.begin() + 1);
    return out;
}
// Builds a CBOR map of five pairs (0xA5) with keys n, c, r, d and t. 0xF5 and 0xF4 are CBOR true
// and false. type is written as a single byte, which is a direct unsigned integer only for values
// up to 23.
Bytes field(std::string_view name, bool c, bool r, bool d, std::uint8_t type) {
    return Bytes{0xA5} + text("n") + text(name) + text("c") +
           Bytes{static_cast<std::uint8_t>(c ? 0xF5 : 0xF4)} + text("r") +
           Bytes{static_cast<std::uint8_t>(r ? 0xF5 : 0xF4)} + text("d") +
           Bytes{static_cast<std::uint8_t>(d ? 0xF5 : 0xF4)} + text("t") + Bytes{type};
}

TEST_F(AdminAppTest, ListsConfigurationFields) {
    // Firmware without the command, or with an empty answer: the built-in two.
    for (auto reply : {Reply::failure(0x01), Reply::answer({})}) {
        firmware.admin[0x86] = reply;
        auto fields = admin().list_available_fields();
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0], (ConfigField{"fido.disable_skip_up_timeout", false, false, false,
                                          ConfigFieldType::BOOL}));
        EXPECT_EQ(fields[1], (ConfigField{"pgpcell.use_se050_backend", true, true, true,
                                          ConfigFieldType::BOOL}));
    }

    // 0x83 opens a three-element array; type 1 reads as U8, while 0 and the unknown 7 both read as
    // BOOL.
    firmware.admin[0x86] =
        Reply::answer(Bytes{0x83} + field("a.b", true, false, true, 1) +
                      field("c", false, true, false, 7) + field("d", false, false, false, 0));
    auto fields = admin().list_available_fields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], (ConfigField{"a.b", true, false, true, ConfigFieldType::U8}));
    EXPECT_EQ(fields[1].ty, ConfigFieldType::BOOL);  // type 7 is unknown: Bool
    EXPECT_EQ(fields[2].ty, ConfigFieldType::BOOL);

    // Each answer breaks one rule of the expected shape; 0xFF is the CBOR break code, which cannot
    // start an item.
    const Bytes broken[] = {
        field("a", true, true, true, 0),                          // a map, not an array
        Bytes{0x81, 0xA1} + text("n") + text("a"),                // a field without its flags
        Bytes{0x81} + text("x"),                                  // an element that is not a map
        Bytes{0x82} + field("a", true, true, true, 0),            // one element short
        Bytes{0x81, 0xA5} + text("n") + Bytes{0x01} + text("c"),  // a name that is not text
        Bytes{0xFF, 0xFF},
    };
    for (const auto& answer : broken) {
        firmware.admin[0x86] = Reply::answer(answer);
        EXPECT_THROW(admin().list_available_fields(), ValueError) << to_hex(answer);
    }
}

TEST_F(AdminAppTest, FactoryResetsTheKey) {
    struct Case {
        Reply reply;
        std::string outcome;
    };
    // Status 0 succeeds and a refused command gives false. Status 1 means no touch confirmation,
    // and other codes show in hex. A vanishing key counts as success for EIO but not for EACCES.
    const std::vector<Case> cases = {
        {Reply::answer({0}), "true"},
        {Reply::failure(0x01), "false"},
        {Reply::answer({1}),
         "Failed to factory reset the device: Operation was not confirmed with touch"},
        {Reply::answer({0x2A}), "Unknown error 2a"},
        {Reply::vanish(EIO), "true"},
        {Reply::vanish(EACCES), "device vanished"},
    };
    for (const auto& c : cases) {
        fake::FakePlatform fresh;
        fresh.add_key("/dev/hidraw5", 0x42B2).admin[0x84] = c.reply;
        auto key = qb3::QB3::open("/dev/hidraw5");
        std::string outcome;
        try {
            outcome = key->admin().factory_reset() ? "true" : "false";
        } catch (const Error& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST_F(AdminAppTest, FactoryResetsOneApplication) {
    // The app reset request is subcommand 0x85 followed by the application name.
    firmware.admin[0x85] = Reply::answer({0});
    EXPECT_TRUE(admin().factory_reset_app("secrets"));
    EXPECT_EQ(last_request().payload, Bytes{0x85} + to_bytes("secrets"));

    firmware.admin[0x85] = Reply::answer({2});
    EXPECT_EQ(failure_text<CantrelException>([&] { admin().factory_reset_app("fido"); }),
              "Failed to factory reset the application: The application does not support factory "
              "reset through "
              "quillcli");
    firmware.admin[0x85] = Reply::answer({3});
    EXPECT_EQ(failure_text<CantrelException>([&] { admin().factory_reset_app("fido"); }),
              "Failed to factory reset the application: The application name must be utf-8");

    // A name with bytes outside ASCII is refused before anything is sent, so the request count
    // stays the same.
    std::size_t sent = request_count();
    EXPECT_THROW(admin().factory_reset_app("p\xC3\xA4sswords"), ValueError);
    EXPECT_EQ(request_count(), sent);

    firmware.admin.erase(0x85);
    // Without the subcommand, factory_reset_app returns false instead of throwing.
    EXPECT_FALSE(admin().factory_reset_app("secrets"));
}

TEST(ConfigFieldType, ValidatesValues) {
    struct Case {
        ConfigFieldType type;
        const char* value;
        bool valid;
    };
    // U8 takes only plain decimal digits from 0 to 255, with no sign; BOOL takes only lowercase
    // true and false.
    const Case cases[] = {
        {ConfigFieldType::U8, "0", true},       {ConfigFieldType::U8, "255", true},
        {ConfigFieldType::U8, "256", false},    {ConfigFieldType::U8, "-1", false},
        {ConfigFieldType::U8, "", false},       {ConfigFieldType::U8, "1a", false},
        {ConfigFieldType::U8, "+5", false},     {ConfigFieldType::U8, "1000", false},
        {ConfigFieldType::BOOL, "true", true},  {ConfigFieldType::BOOL, "false", true},
        {ConfigFieldType::BOOL, "True", false}, {ConfigFieldType::BOOL, "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_value(c.type, c.value), c.valid) << c.value;
    EXPECT_EQ(to_string(ConfigFieldType::BOOL), "Bool");
    EXPECT_EQ(to_string(ConfigFieldType::U8), "u8");
}

}  // namespace
