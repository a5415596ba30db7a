#pragma once
// The vocabulary of the secrets app: instructions, tags, credential kinds and algorithms, and
// the records its answers are read into.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/qb3/secrets_wire.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::qb3 {

enum class Instruction : std::uint8_t {
    Put = 0x01,
    Delete = 0x02,
    SetCode = 0x03,
    Reset = 0x04,
    List = 0xA1,
    Calculate = 0xA2,
    Validate = 0xA3,
    CalculateAll = 0xA4,
    SendRemaining = 0xA5,
    VerifyCode = 0xB1,
    VerifyPIN = 0xB2,
    ChangePIN = 0xB3,
    SetPIN = 0xB4,
    GetCredential = 0xB5,
    UpdateCredential = 0xB7,
};

// The card-level instructions; SELECT shares its byte with CalculateAll and differs in P1/P2.
enum class CCIDInstruction : std::uint8_t { Select = 0xA4 };

using AnyInstruction = std::variant<Instruction, CCIDInstruction>;

struct CommandHeader {
    std::uint8_t ins, p1, p2;
    friend bool operator==(const CommandHeader&, const CommandHeader&) = default;
};

// INS, P1 and P2 of an instruction.
CommandHeader encode_command(AnyInstruction instruction);

// The instruction as its set and member name: "Instruction.List", "CCIDInstruction.Select".
std::string instruction_name(AnyInstruction instruction);

enum class Tag : std::uint8_t {
    CredentialId = 0x71,
    NameList = 0x72,
    Key = 0x73,
    Challenge = 0x74,
    Response = 0x75,
    Properties = 0x78,
    Version = 0x79,
    InitialCounter = 0x7A,
    Algorithm = 0x7B,
    Password = 0x80,
    NewPassword = 0x81,
    PINCounter = 0x82,
    PwsLogin = 0x83,
    PwsPassword = 0x84,
    PwsMetadata = 0x85,
    SerialNumber = 0x8F,
};

// The kind is the high nibble of a credential's attribute byte.
enum class Kind : std::uint8_t {
    Hotp = 0x10,
    Totp = 0x20,
    HotpReverse = 0x30,
    Hmac = 0x40,
    NotSet = 0xF0,  // a password-safe entry without a one-time-password part
};

// The algorithm is the low nibble of a credential's attribute byte.
enum class Algorithm : std::uint8_t { Sha1 = 0x01, Sha256 = 0x02, Sha512 = 0x03 };

// "Kind.Totp", "Algorithm.Sha1": for log lines.
std::string to_string(Kind kind);
std::string to_string(Algorithm algorithm);

// The kind of an attribute byte; throws SecretsAppFormatError "Invalid attribute byte".
Kind from_attribute_byte_type(std::uint8_t attribute);
// The kind's name in capitals: "HOTP", "TOTP", "HOTPREVERSE", "HMAC", or "PWS" for NotSet.
std::string from_attribute_byte(std::uint8_t attribute);

inline const std::map<std::string, Kind, std::less<>> STRING_TO_KIND{
    {"HOTP", Kind::Hotp},
    {"TOTP", Kind::Totp},
    {"HOTP_REVERSE", Kind::HotpReverse},
    {"HMAC", Kind::Hmac}};
inline const std::map<std::string, Algorithm, std::less<>> ALGORITHM_TO_KIND{
    {"SHA1", Algorithm::Sha1}, {"SHA256", Algorithm::Sha256}};

// The properties byte of a list entry.
struct ListItemProperties {
    bool touch_required = false;     // bit 0
    bool secret_encryption = false;  // bit 1: protected by the Passwords PIN
    bool pws_data_exist = false;     // bit 2: password-safe fields are stored

    static ListItemProperties from_byte(std::uint8_t byte);
    // The texts of the set bits joined with ",": "touch required,PIN required".
    std::string to_string() const;

    friend bool operator==(const ListItemProperties&, const ListItemProperties&) = default;
};

// One entry of a list answer. The algorithm is not decoded and always reads Sha1.
struct ListItem {
    Kind kind = Kind::NotSet;
    Algorithm algorithm = Algorithm::Sha1;
    Bytes label;
    ListItemProperties properties;

    friend bool operator==(const ListItem&, const ListItem&) = default;
};

// The password-safe fields of a credential.
struct PasswordSafeEntry {
    std::optional<Bytes> login;
    std::optional<SecureBytes> password;
    std::optional<Bytes> metadata;
    // The received properties bytes as lower-case hexadecimal ASCII.
    std::optional<Bytes> properties;
    std::optional<Bytes> name;

    // The entries PwsLogin, PwsPassword, PwsMetadata for the fields that are present, in that
    // order; a present but empty field gives an entry of length 0.
    std::vector<Piece> tlv_encode() const;

    friend bool operator==(const PasswordSafeEntry&, const PasswordSafeEntry&) = default;
};

// The SELECT record; every field may be absent.
struct SelectResponse {
    std::optional<Bytes> version;                      // major, minor, patch
    std::optional<std::uint64_t> pin_attempt_counter;  // absent while no PIN is set
    std::optional<Bytes> salt;
    std::optional<Bytes> challenge;  // present while a passphrase is set
    std::optional<Bytes> algorithm;
    std::optional<Bytes> serial_number;

    // Reads the TLV data of a SELECT answer (last occurrence of a tag wins, unknown tags are
    // ignored). Throws SecretsAppFormatError.
    static SelectResponse parse(ByteView data);

    // "4.11.0"; "unknown" when the version is absent or empty. A version of fewer than three
    // bytes renders only what it has, which no version rule accepts.
    std::string version_str() const;

    // Whether the version is `required` or newer by Semantic Versioning precedence. Throws
    // util::SemVerError when the version is unknown or not a version.
    bool semver_equal_or_newer(std::string_view required) const;

    bool feature_pws_support() const;
    bool feature_extended_list() const;
    bool protocol_v3_separate_pin_and_no_pin_space() const;
    bool protocol_v2_confirm_all_requests_with_pin() const;
    bool feature_old_application_version() const;
    bool feature_active_PIN_authentication() const;
    bool feature_challenge_response_support() const;

    friend bool operator==(const SelectResponse&, const SelectResponse&) = default;
};

}  // namespace quillbox::qb3
