/*
 * Maps the secrets app's status words to names and builds the exception texts from them. A status
 * word travels as a four-digit hexadecimal code string. parse_code turns that text back into a
 * number and status_word_name looks the number up in STATUS_WORDS. describe joins the two, so an
 * unparsable or unlisted code reads as "Unknown SW code". from_status_word writes the code in
 * lower case, and the constructor, to_id and to_string all read it back through the same parse.
 */
#include "quillbox/qb3/secrets_errors.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace quillbox::qb3 {

namespace {

using enum SecretsAppExceptionID;

// Only the exact values listed have names. 0x61FF is named, while another 61xx word such as 0x6110
// is not.
constexpr std::array<std::pair<SecretsAppExceptionID, std::string_view>, 21> STATUS_WORDS{{
    {MoreDataAvailable, "MoreDataAvailable"},
    {VerificationFailed, "VerificationFailed"},
    {UnspecifiedNonpersistentExecutionError, "UnspecifiedNonpersistentExecutionError"},
    {UnspecifiedPersistentExecutionError, "UnspecifiedPersistentExecutionError"},
    {WrongLength, "WrongLength"},
    {LogicalChannelNotSupported, "LogicalChannelNotSupported"},
    {SecureMessagingNotSupported, "SecureMessagingNotSupported"},
    {CommandChainingNotSupported, "CommandChainingNotSupported"},
    {SecurityStatusNotSatisfied, "SecurityStatusNotSatisfied"},
    {OperationBlocked, "OperationBlocked"},
    {ConditionsOfUseNotSatisfied, "ConditionsOfUseNotSatisfied"},
    {IncorrectDataParameter, "IncorrectDataParameter"},
    {FunctionNotSupported, "FunctionNotSupported"},
    {NotFound, "NotFound"},
    {NotEnoughMemory, "NotEnoughMemory"},
    {IncorrectP1OrP2Parameter, "IncorrectP1OrP2Parameter"},
    {KeyReferenceNotFound, "KeyReferenceNotFound"},
    {InstructionNotSupportedOrInvalid, "InstructionNotSupportedOrInvalid"},
    {ClassNotSupported, "ClassNotSupported"},
    {UnspecifiedCheckingError, "UnspecifiedCheckingError"},
    {Success, "Success"},
}};

constexpr std::string_view UNKNOWN_SW = "Unknown SW code";

// The status word of a code text: exactly four hexadecimal digits.
std::optional<std::uint16_t> parse_code(std::string_view code) {
    std::uint16_t sw = 0;
    if (code.size() != 4)
        return std::nullopt;
    // from_chars accepts upper- or lower-case digits but no sign or 0x prefix. The end check
    // rejects trailing junk such as "6a8z".
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), sw, 16);
    if (error != std::errc() || end != code.data() + code.size())
        return std::nullopt;
    return sw;
}

std::string describe(std::string_view code) {
    auto sw = parse_code(code);
    auto name = sw ? status_word_name(*sw) : std::nullopt;
    return std::string(name.value_or(UNKNOWN_SW));
}

}  // namespace

std::optional<std::string_view> status_word_name(std::uint16_t sw) {
    for (const auto& [id, name] : STATUS_WORDS)
        if (static_cast<std::uint16_t>(id) == sw)
            return name;
    return std::nullopt;
}

SecretsAppException::SecretsAppException(std::string code, std::string context)
    : code_(std::move(code)), context_(std::move(context)) {
    // Example: code "6982" gives the text
    // SecretsAppException(code=6982/SecurityStatusNotSatisfied). The context is not part of the
    // text.
    set_message(fmt::format("SecretsAppException(code={}/{})", code_, describe(code_)));
}

SecretsAppException::SecretsAppException(const SecretsAppException& other)
    : Error(other), code_(other.code_), context_(other.context_) {
    set_message(other.message());
}

SecretsAppException SecretsAppException::from_status_word(std::uint16_t sw) {
    // Example: 0x6A82 becomes "6a82", zero-padded to four digits, so parse_code can always read it
    // back.
    return SecretsAppException(fmt::format("{:04x}", sw), "Received error");
}

std::optional<SecretsAppExceptionID> SecretsAppException::to_id() const {
    auto sw = parse_code(code_);
    // A code that parses but is not in the table, such as "6a00", gives no id rather than an enum
    // value outside the listed members.
    if (!sw || !status_word_name(*sw))
        return std::nullopt;
    return static_cast<SecretsAppExceptionID>(*sw);
}

std::string SecretsAppException::to_string() const {
    return describe(code_);
}

}  // namespace quillbox::qb3
