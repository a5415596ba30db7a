/*
 * Turns failures into the sentences the companion prints. failure_text picks the wording by the
 * exception's dynamic type: secrets-app exceptions first, then CTAP errors, then anything else by
 * its own what(). Secrets exceptions get a sentence from status_words with the status code and its
 * name after it. CTAP errors get a sentence from ctap_words with the code in hex and its name,
 * unless the error already carries a message of its own.
 */
#include "cli/failure_text.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

using qb3::SecretsAppExceptionID;

// Maps a CTAP status byte to a sentence. Any code not listed falls to a general refusal, so an
// unknown code still reads as words.
std::string_view ctap_words(std::uint8_t code) {
    switch (code) {
        case ctap_code::INVALID_COMMAND:
            return "The key does not know this command";
        case ctap_code::INVALID_PARAMETER:
            return "The key refused a value of the request";
        case ctap_code::INVALID_LENGTH:
            return "The key refused the length of the request";
        case ctap_code::TIMEOUT:
            return "The key gave up waiting for the rest of the request";
        case ctap_code::CHANNEL_BUSY:
            return "The key is busy with another program; try again in a moment";
        case 0x27:  // CTAP2_ERR_OPERATION_DENIED
            return "The key refused the operation (it was not confirmed by a touch)";
        case 0x2D:  // CTAP2_ERR_KEEPALIVE_CANCEL
            return "The request was cancelled";
        case 0x2F:  // CTAP2_ERR_USER_ACTION_TIMEOUT
            return "The key was not touched in time";
        case ctap_code::NOT_ALLOWED:
            return "The key does not allow this now";
        case ctap_code::PIN_INVALID:
            return "Wrong PIN";
        case ctap_code::PIN_BLOCKED:
            return "The PIN is blocked after too many wrong entries";
        case ctap_code::PIN_AUTH_INVALID:
            return "The key refused the PIN's proof";
        case ctap_code::PIN_AUTH_BLOCKED:
            return "Too many wrong PINs in a row; plug the key in again before the next try";
        case ctap_code::PIN_NOT_SET:
            return "The key has no PIN";
        case ctap_code::PIN_REQUIRED:
            return "The key wants its PIN first";
        case ctap_code::PIN_POLICY_VIOLATION:
            return "The key refused the PIN: it does not meet the key's rules";
        default:
            return "The key refused the request";
    }
}

}  // namespace

// An exception whose status has no ID, and any ID not listed, both get the general refusal.
// Several IDs share one sentence where the user cannot act on the difference.
std::string_view status_words(const qb3::SecretsAppException& failure) {
    const auto id = failure.to_id();
    if (!id)
        return "The key's secrets app refused the request";
    switch (*id) {
        case SecretsAppExceptionID::NotEnoughMemory:
            return "The key has no room for another credential";
        case SecretsAppExceptionID::NotFound:
            return "The key has no such credential";
        case SecretsAppExceptionID::VerificationFailed:
            return "The key refused the PIN";
        case SecretsAppExceptionID::OperationBlocked:
            return "The PIN is blocked after too many wrong entries";
        case SecretsAppExceptionID::SecurityStatusNotSatisfied:
            return "The key wants the Passwords PIN first";
        case SecretsAppExceptionID::ConditionsOfUseNotSatisfied:
            return "The key refused: a condition was not met (a touch it waited for, perhaps)";
        case SecretsAppExceptionID::IncorrectDataParameter:
            return "The key refused the data of the request";
        case SecretsAppExceptionID::WrongLength:
            return "The key refused the length of the request";
        case SecretsAppExceptionID::FunctionNotSupported:
        case SecretsAppExceptionID::InstructionNotSupportedOrInvalid:
        case SecretsAppExceptionID::ClassNotSupported:
        case SecretsAppExceptionID::IncorrectP1OrP2Parameter:
            return "The key's secrets app does not support this request";
        case SecretsAppExceptionID::UnspecifiedNonpersistentExecutionError:
        case SecretsAppExceptionID::UnspecifiedPersistentExecutionError:
        case SecretsAppExceptionID::UnspecifiedCheckingError:
            return "The key's secrets app failed while it carried out the request";
        default:
            return "The key's secrets app refused the request";
    }
}

// An empty words argument falls back to status_words. Passing an empty view therefore gives the
// default sentence, never a bare code.
std::string secrets_failure_text(const qb3::SecretsAppException& failure, std::string_view words) {
    return fmt::format("{} (code {}/{})", words.empty() ? status_words(failure) : words,
                       failure.code(), failure.to_string());
}

// dynamic_cast works on the std::exception reference because std::exception is polymorphic. The
// secrets check comes first, so a secrets exception always gets status wording.
std::string failure_text(const std::exception& failure) {
    if (const auto* secrets = dynamic_cast<const qb3::SecretsAppException*>(&failure))
        return secrets_failure_text(*secrets);
    if (const auto* ctap = dynamic_cast<const CtapError*>(&failure)) {
        // A failure that came with words of its own keeps them.
        if (ctap->message() != CtapError(ctap->code()).message())
            return ctap->message();
        // {:02X} gives two uppercase hex digits, so code 0x2F prints as "0x2F" and code 5 as
        // "0x05". The name from ctap_error_name follows.
        return fmt::format("{} (CTAP error 0x{:02X} {})", ctap_words(ctap->code()), ctap->code(),
                           ctap_error_name(ctap->code()));
    }
    // Failures of any other type are shown only by their own message.
    return failure.what();
}

}  // namespace quillbox::cli
