#pragma once
// Failures of the secrets app client. Only a non-success status word of the key raises
// SecretsAppException; arguments refused before sending and answers that cannot be read have
// kinds of their own, so callers can tell "the key said no" from "we could not ask".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillbox/errors.hpp"

namespace quillbox::qb3 {

// The status words of the secrets app (SW1 * 256 + SW2).
enum class SecretsAppExceptionID : std::uint16_t {
    MoreDataAvailable = 0x61FF,
    VerificationFailed = 0x6300,
    UnspecifiedNonpersistentExecutionError = 0x6400,
    UnspecifiedPersistentExecutionError = 0x6500,
    WrongLength = 0x6700,
    LogicalChannelNotSupported = 0x6881,
    SecureMessagingNotSupported = 0x6882,
    CommandChainingNotSupported = 0x6884,
    SecurityStatusNotSatisfied = 0x6982,
    OperationBlocked = 0x6983,
    ConditionsOfUseNotSatisfied = 0x6985,
    IncorrectDataParameter = 0x6A80,
    FunctionNotSupported = 0x6A81,
    NotFound = 0x6A82,
    NotEnoughMemory = 0x6A84,
    IncorrectP1OrP2Parameter = 0x6A86,
    KeyReferenceNotFound = 0x6A88,
    InstructionNotSupportedOrInvalid = 0x6D00,
    ClassNotSupported = 0x6E00,
    UnspecifiedCheckingError = 0x6F00,
    Success = 0x9000,
};

// The member name of a known status word ("SecurityStatusNotSatisfied"), absent otherwise.
std::optional<std::string_view> status_word_name(std::uint16_t sw);

// The key answered with a non-success status word. `code` is the status word as four lower-case
// hexadecimal digits; the text is "SecretsAppException(code={code}/{name})".
class SecretsAppException : public virtual Error {
  public:
    SecretsAppException(std::string code, std::string context);
    SecretsAppException(const SecretsAppException& other);
    SecretsAppException& operator=(const SecretsAppException&) = default;

    // The exchange's failure for a status word, with the context "Received error".
    static SecretsAppException from_status_word(std::uint16_t sw);

    const std::string& code() const noexcept { return code_; }
    const std::string& context() const noexcept { return context_; }
    // The status word of the code, absent when the code is not one of the table.
    std::optional<SecretsAppExceptionID> to_id() const;
    // The status word's name, or "Unknown SW code".
    std::string to_string() const;

  private:
    std::string code_;
    std::string context_;
};

// Offered to callers that run health checks; the client itself never raises it.
class SecretsAppHealthCheckException : public virtual Error {
  public:
    explicit SecretsAppHealthCheckException(std::string message) {
        set_message(std::move(message));
    }
    SecretsAppHealthCheckException(const SecretsAppHealthCheckException& other) : Error(other) {
        set_message(other.message());
    }
    SecretsAppHealthCheckException& operator=(const SecretsAppHealthCheckException&) = default;
};

// Arguments or a key state that an operation refuses before sending anything.
class SecretsAppUsageError : public ValueError {
  public:
    explicit SecretsAppUsageError(std::string message) : ValueError(std::move(message)) {}
};

// Something the key's firmware cannot do (a hash algorithm it does not have).
class SecretsAppNotSupportedError : public ValueError {
  public:
    explicit SecretsAppNotSupportedError(std::string message) : ValueError(std::move(message)) {}
};

// An answer of the key that cannot be read: bad TLV, a short or malformed record, an answer
// that never ends.
class SecretsAppFormatError : public ValueError {
  public:
    explicit SecretsAppFormatError(std::string message) : ValueError(std::move(message)) {}
};

}  // namespace quillbox::qb3
