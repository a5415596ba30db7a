#pragma once
// A test platform that talks CTAP2 to the virtual authenticator in process: it builds requests
// with its own CBOR writer and PIN protocol code, and reads answers with plain libcbor.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <cbor.h>
#include <nlohmann/json.hpp>

#include "platform_crypto.hpp"
#include "sim/core/applet.hpp"

namespace test_platform {

namespace ctap {
constexpr std::uint8_t GET_INFO = 0x04;
constexpr std::uint8_t CLIENT_PIN = 0x06;
constexpr std::uint8_t RESET = 0x07;

constexpr std::uint8_t OK = 0x00;
constexpr std::uint8_t INVALID_COMMAND = 0x01;
constexpr std::uint8_t INVALID_PARAMETER = 0x02;
constexpr std::uint8_t INVALID_LENGTH = 0x03;
constexpr std::uint8_t CBOR_UNEXPECTED_TYPE = 0x11;
constexpr std::uint8_t INVALID_CBOR = 0x12;
constexpr std::uint8_t MISSING_PARAMETER = 0x14;
constexpr std::uint8_t OPERATION_DENIED = 0x27;
constexpr std::uint8_t USER_ACTION_TIMEOUT = 0x2F;
constexpr std::uint8_t NOT_ALLOWED = 0x30;
constexpr std::uint8_t PIN_INVALID = 0x31;
constexpr std::uint8_t PIN_BLOCKED = 0x32;
constexpr std::uint8_t PIN_AUTH_INVALID = 0x33;
constexpr std::uint8_t PIN_AUTH_BLOCKED = 0x34;
constexpr std::uint8_t PIN_NOT_SET = 0x35;
constexpr std::uint8_t PIN_POLICY_VIOLATION = 0x37;
constexpr std::uint8_t INVALID_SUBCOMMAND = 0x3E;
constexpr std::uint8_t UNAUTHORIZED_PERMISSION = 0x40;
}  // namespace ctap

// A key whose touch and uptime the test sets.
class FakeKey : public quillbox::sim::KeyContext {
  public:
    using TouchOutcome = quillbox::sim::TouchOutcome;

    TouchOutcome touch = TouchOutcome::given;
    std::chrono::milliseconds up{0};
    int touches_asked = 0;

    TouchOutcome request_touch() override {
        ++touches_asked;
        return touch;
    }
    std::chrono::milliseconds uptime() const override { return up; }
};

struct CborDeleter {
    void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using CborHandle = std::unique_ptr<cbor_item_t, CborDeleter>;

// The answer of one command: its status and, when it has one, its CBOR.
struct Answer {
    std::uint8_t status;
    Bytes raw_body;
    CborHandle body;

    // The value under an integer or text key of the answer map; null when absent.
    const cbor_item_t* operator[](std::int64_t key) const;
    const cbor_item_t* operator[](std::string_view key) const;
};

const cbor_item_t* map_value(const cbor_item_t* map, const Bytes& encoded_key);
std::uint64_t as_unsigned(const cbor_item_t* item);
Bytes as_bytes(const cbor_item_t* item);
std::vector<std::string> as_texts(const cbor_item_t* array);
bool as_bool(const cbor_item_t* item);

// One agreement on a shared secret (getKeyAgreement, then the platform's half).
struct Session {
    PlatformProtocol protocol;
    Bytes platform_key;  // encoded COSE_Key

    Bytes new_pin_enc(std::string_view pin) const;
    Bytes pin_hash_enc(std::string_view pin) const;
};

// A PIN padded to 64 bytes with zeros (longer PINs to whole AES blocks).
Bytes padded_pin(std::string_view pin);

struct TokenAnswer {
    std::uint8_t status;
    Bytes token;  // decrypted, when the status is OK
};

class Client {
  public:
    Client(quillbox::sim::Applet& applet, quillbox::sim::KeyContext& key)
        : applet_(applet), key_(key) {}

    Answer send(const Bytes& request);
    Answer send(std::uint8_t command, const Bytes& parameters = {});
    // authenticatorClientPIN with a parameter map.
    Answer client_pin(std::vector<std::pair<std::int64_t, Bytes>> parameters);

    Answer get_info() { return send(ctap::GET_INFO); }
    std::uint8_t reset() { return send(ctap::RESET).status; }

    // {pinRetries, powerCycleState}
    std::pair<std::uint64_t, bool> retries();
    Session session(int protocol);

    std::uint8_t set_pin(int protocol, std::string_view pin);
    std::uint8_t change_pin(int protocol, std::string_view old_pin, std::string_view new_pin);
    // getPinToken, or getPinUvAuthTokenUsingPinWithPermissions when permissions are given.
    TokenAnswer get_token(int protocol, std::string_view pin,
                          std::optional<std::uint64_t> permissions = {});

  private:
    quillbox::sim::Applet& applet_;
    quillbox::sim::KeyContext& key_;
};

// A virtual authenticator made from its options, in a fake key, with a client in front.
struct TestKey {
    explicit TestKey(const nlohmann::json& options = nullptr);
    FakeKey key;
    std::shared_ptr<quillbox::sim::Applet> applet;
    Client client;
};

// The "clientPin" option of getInfo.
bool pin_reported_set(Client& client);

}  // namespace test_platform
