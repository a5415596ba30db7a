/*
 * Turns the secrets app's wire values into readable names and records. encode_command builds the
 * header bytes for each instruction, and instruction_name and the to_string overloads produce log
 * names. The attribute and property bytes of listings are split by fixed bit masks.
 * SelectResponse::parse reads the SELECT answer's TLV entries into optional fields, and the
 * feature tests then work on that record. Most compare its version, shown as up to three numbers,
 * against a threshold, while the PIN-mode tests look only at whether a challenge was sent.
 */
#include "quillbox/qb3/secrets_types.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "quillbox/qb3/secrets_errors.hpp"
#include "quillbox/util/semver.hpp"

namespace quillbox::qb3 {

namespace {

// The versions that brought features along.
constexpr std::string_view VERSION_PWS_AND_EXTENDED_LIST = "4.11.0";
// Thresholds are compared with >=, except VERSION_CONFIRM_ALL_WITH_PIN, which must match exactly.
constexpr std::string_view VERSION_SEPARATE_PIN_SPACE = "4.10.0";
constexpr std::string_view VERSION_CONFIRM_ALL_WITH_PIN = "4.7.0";
// What an early application reported instead of a version.
const Bytes OLD_APPLICATION_VERSION{'4', '4', '4'};

constexpr std::string_view UNKNOWN_VERSION = "unknown";

// The high nibble of an attribute byte holds the kind, and the low four bits are ignored when
// reading it.
constexpr std::uint8_t KIND_MASK = 0xF0;
constexpr std::uint8_t TOUCH_REQUIRED_BIT = 0x01;
constexpr std::uint8_t SECRET_ENCRYPTION_BIT = 0x02;
constexpr std::uint8_t PWS_DATA_EXIST_BIT = 0x04;

constexpr std::array<std::pair<Instruction, std::string_view>, 15> INSTRUCTION_NAMES{{
    {Instruction::Put, "Put"},
    {Instruction::Delete, "Delete"},
    {Instruction::SetCode, "SetCode"},
    {Instruction::Reset, "Reset"},
    {Instruction::List, "List"},
    {Instruction::Calculate, "Calculate"},
    {Instruction::Validate, "Validate"},
    {Instruction::CalculateAll, "CalculateAll"},
    {Instruction::SendRemaining, "SendRemaining"},
    {Instruction::VerifyCode, "VerifyCode"},
    {Instruction::VerifyPIN, "VerifyPIN"},
    {Instruction::ChangePIN, "ChangePIN"},
    {Instruction::SetPIN, "SetPIN"},
    {Instruction::GetCredential, "GetCredential"},
    {Instruction::UpdateCredential, "UpdateCredential"},
}};

struct KindInfo {
    Kind kind;
    std::string_view member;  // "HotpReverse"
    std::string_view upper;   // "HOTPREVERSE"
};

constexpr std::array<KindInfo, 5> KINDS{{
    {Kind::Hotp, "Hotp", "HOTP"},
    {Kind::Totp, "Totp", "TOTP"},
    {Kind::HotpReverse, "HotpReverse", "HOTPREVERSE"},
    {Kind::Hmac, "Hmac", "HMAC"},
    {Kind::NotSet, "NotSet", "PWS"},
}};

// A kind outside the five listed throws SecretsAppFormatError, so to_string(Kind) on an unlisted
// value throws rather than printing a number.
const KindInfo& kind_info(Kind kind) {
    for (const auto& info : KINDS)
        if (info.kind == kind)
            return info;
    throw SecretsAppFormatError("Invalid attribute byte");
}

}  // namespace

CommandHeader encode_command(AnyInstruction instruction) {
    if (std::holds_alternative<CCIDInstruction>(instruction))
        return {static_cast<std::uint8_t>(std::get<CCIDInstruction>(instruction)), 0x04, 0x00};
    auto ins = std::get<Instruction>(instruction);
    switch (ins) {
        case Instruction::Reset:
            // Reset is the only instruction with these fixed non-zero parameter bytes. Calculate
            // and CalculateAll carry 0x00, 0x01, and every other instruction carries 0x00, 0x00.
            return {static_cast<std::uint8_t>(ins), 0xDE, 0xAD};
        case Instruction::Calculate:
        case Instruction::CalculateAll:
            return {static_cast<std::uint8_t>(ins), 0x00, 0x01};
        default:
            return {static_cast<std::uint8_t>(ins), 0x00, 0x00};
    }
}

std::string instruction_name(AnyInstruction instruction) {
    if (std::holds_alternative<CCIDInstruction>(instruction))
        return "CCIDInstruction.Select";
    auto ins = std::get<Instruction>(instruction);
    for (const auto& [member, name] : INSTRUCTION_NAMES)
        if (member == ins)
            return fmt::format("Instruction.{}", name);
    // An unlisted instruction shows as its byte, for example 10 gives "Instruction.0x0a".
    return fmt::format("Instruction.{:#04x}", static_cast<unsigned>(ins));
}

std::string to_string(Kind kind) {
    return fmt::format("Kind.{}", kind_info(kind).member);
}

std::string to_string(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Sha1:
            return "Algorithm.Sha1";
        case Algorithm::Sha256:
            return "Algorithm.Sha256";
        case Algorithm::Sha512:
            return "Algorithm.Sha512";
    }
    return fmt::format("Algorithm.{:#04x}", static_cast<unsigned>(algorithm));
}

Kind from_attribute_byte_type(std::uint8_t attribute) {
    return kind_info(static_cast<Kind>(attribute & KIND_MASK)).kind;
}

std::string from_attribute_byte(std::uint8_t attribute) {
    return std::string(kind_info(from_attribute_byte_type(attribute)).upper);
}

ListItemProperties ListItemProperties::from_byte(std::uint8_t byte) {
    // Example: byte 0x05 gives touch required and PWS data present, without secret encryption.
    // Bits above 0x04 are ignored.
    return {(byte & TOUCH_REQUIRED_BIT) != 0, (byte & SECRET_ENCRYPTION_BIT) != 0,
            (byte & PWS_DATA_EXIST_BIT) != 0};
}

std::string ListItemProperties::to_string() const {
    std::vector<std::string_view> texts;
    if (touch_required)
        texts.push_back("touch required");
    if (secret_encryption)
        texts.push_back("PIN required");
    if (pws_data_exist)
        texts.push_back("PWS data available");
    // The texts are joined with a bare comma, as in "touch required,PWS data available", and the
    // result is empty when no bit is set.
    return fmt::format("{}", fmt::join(texts, ","));
}

std::vector<Piece> PasswordSafeEntry::tlv_encode() const {
    std::vector<Piece> pieces;
    // Pieces come in the order login, password, metadata. Absent fields are left out, so an entry
    // with none of them yields no pieces.
    if (login)
        pieces.emplace_back(Tlv(Tag::PwsLogin, *login));
    if (password)
        pieces.emplace_back(Tlv(Tag::PwsPassword, *password));
    if (metadata)
        pieces.emplace_back(Tlv(Tag::PwsMetadata, *metadata));
    return pieces;
}

SelectResponse SelectResponse::parse(ByteView data) {
    std::map<std::uint8_t, SecureBytes> fields;
    for (auto& entry : tlv_decode(data))
        fields[entry.tag] = std::move(entry.value);
    auto field = [&](Tag tag) -> std::optional<Bytes> {
        auto it = fields.find(static_cast<std::uint8_t>(tag));
        if (it == fields.end())
            return std::nullopt;
        return it->second.bytes();
    };

    SelectResponse record;
    record.version = field(Tag::Version);
    record.salt = field(Tag::CredentialId);
    record.challenge = field(Tag::Challenge);
    record.algorithm = field(Tag::Algorithm);
    record.serial_number = field(Tag::SerialNumber);
    if (auto counter = field(Tag::PINCounter)) {
        std::uint64_t value = 0;
        // The counter is big-endian of any length, so bytes 01 02 give 258, and an empty field
        // gives 0. The check before each shift throws once the value would need more than eight
        // bytes, while leading zero bytes still fit.
        for (auto byte : *counter) {
            if (value > (UINT64_MAX >> 8))
                throw SecretsAppFormatError("The PIN counter of the secrets app is out of range");
            value = value << 8 | byte;
        }
        record.pin_attempt_counter = value;
    }
    return record;
}

std::string SelectResponse::version_str() const {
    if (!version || version->empty())
        return std::string(UNKNOWN_VERSION);
    // Each of the first three bytes prints as a decimal number, so bytes 04 0B 00 give "4.11.0".
    // Further bytes are dropped, and an absent or empty version gives "unknown".
    auto shown = ByteView(*version).first(std::min<std::size_t>(version->size(), 3));
    return fmt::format("{}", fmt::join(shown, "."));
}

bool SelectResponse::semver_equal_or_newer(std::string_view required) const {
    return util::SemVer::parse(version_str()) >= util::SemVer::parse(required);
}

bool SelectResponse::feature_pws_support() const {
    return semver_equal_or_newer(VERSION_PWS_AND_EXTENDED_LIST);
}

bool SelectResponse::feature_extended_list() const {
    return semver_equal_or_newer(VERSION_PWS_AND_EXTENDED_LIST);
}

bool SelectResponse::protocol_v3_separate_pin_and_no_pin_space() const {
    return semver_equal_or_newer(VERSION_SEPARATE_PIN_SPACE);
}

bool SelectResponse::protocol_v2_confirm_all_requests_with_pin() const {
    // This is string equality, so only a record showing exactly 4.7.0 counts, not later versions.
    return version_str() == VERSION_CONFIRM_ALL_WITH_PIN;
}

bool SelectResponse::feature_old_application_version() const {
    // Compares the raw version bytes, not version_str.
    return version == OLD_APPLICATION_VERSION;
}

bool SelectResponse::feature_active_PIN_authentication() const {
    // This test and the next are exact opposites, both decided only by whether SELECT returned a
    // challenge.
    return !challenge.has_value();
}

bool SelectResponse::feature_challenge_response_support() const {
    return challenge.has_value();
}

}  // namespace quillbox::qb3
