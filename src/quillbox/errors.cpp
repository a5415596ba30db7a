/*
 * Turns a one-byte CTAP status code into its name and builds a CtapError's message from it. Codes
 * missing from the table, such as 0x07 or 0x80, get "UNKNOWN_ERR" instead of failing, so every
 * byte yields a message.
 */
#include "quillbox/errors.hpp"

#include <fmt/format.h>

namespace quillbox {

// The named codes are not contiguous: gaps such as 0x07 to 0x09, 0x0C to 0x10, 0x38 and 0x41 to
// 0x7E all end in the default branch.
std::string ctap_error_name(std::uint8_t code) {
    switch (code) {
        case 0x00: return "CTAP2_OK";
        case 0x01: return "CTAP1_ERR_INVALID_COMMAND";
        case 0x02: return "CTAP1_ERR_INVALID_PARAMETER";
        case 0x03: return "CTAP1_ERR_INVALID_LENGTH";
        case 0x04: return "CTAP1_ERR_INVALID_SEQ";
        case 0x05: return "CTAP1_ERR_TIMEOUT";
        case 0x06: return "CTAP1_ERR_CHANNEL_BUSY";
        case 0x0A: return "CTAP1_ERR_LOCK_REQUIRED";
        case 0x0B: return "CTAP1_ERR_INVALID_CHANNEL";
        case 0x11: return "CTAP2_ERR_CBOR_UNEXPECTED_TYPE";
        case 0x12: return "CTAP2_ERR_INVALID_CBOR";
        case 0x14: return "CTAP2_ERR_MISSING_PARAMETER";
        case 0x15: return "CTAP2_ERR_LIMIT_EXCEEDED";
        case 0x17: return "CTAP2_ERR_FP_DATABASE_FULL";
        case 0x18: return "CTAP2_ERR_LARGE_BLOB_STORAGE_FULL";
        case 0x19: return "CTAP2_ERR_CREDENTIAL_EXCLUDED";
        case 0x21: return "CTAP2_ERR_PROCESSING";
        case 0x22: return "CTAP2_ERR_INVALID_CREDENTIAL";
        case 0x23: return "CTAP2_ERR_USER_ACTION_PENDING";
        case 0x24: return "CTAP2_ERR_OPERATION_PENDING";
        case 0x25: return "CTAP2_ERR_NO_OPERATIONS";
        case 0x26: return "CTAP2_ERR_UNSUPPORTED_ALGORITHM";
        case 0x27: return "CTAP2_ERR_OPERATION_DENIED";
        case 0x28: return "CTAP2_ERR_KEY_STORE_FULL";
        case 0x2B: return "CTAP2_ERR_UNSUPPORTED_OPTION";
        case 0x2C: return "CTAP2_ERR_INVALID_OPTION";
        case 0x2D: return "CTAP2_ERR_KEEPALIVE_CANCEL";
        case 0x2E: return "CTAP2_ERR_NO_CREDENTIALS";
        case 0x2F: return "CTAP2_ERR_USER_ACTION_TIMEOUT";
        case 0x30: return "CTAP2_ERR_NOT_ALLOWED";
        case 0x31: return "CTAP2_ERR_PIN_INVALID";
        case 0x32: return "CTAP2_ERR_PIN_BLOCKED";
        case 0x33: return "CTAP2_ERR_PIN_AUTH_INVALID";
        case 0x34: return "CTAP2_ERR_PIN_AUTH_BLOCKED";
        case 0x35: return "CTAP2_ERR_PIN_NOT_SET";
        case 0x36: return "CTAP2_ERR_PUAT_REQUIRED";
        case 0x37: return "CTAP2_ERR_PIN_POLICY_VIOLATION";
        case 0x39: return "CTAP2_ERR_REQUEST_TOO_LARGE";
        case 0x3A: return "CTAP2_ERR_ACTION_TIMEOUT";
        case 0x3B: return "CTAP2_ERR_UP_REQUIRED";
        case 0x3C: return "CTAP2_ERR_UV_BLOCKED";
        case 0x3D: return "CTAP2_ERR_INTEGRITY_FAILURE";
        case 0x3E: return "CTAP2_ERR_INVALID_SUBCOMMAND";
        case 0x3F: return "CTAP2_ERR_UV_INVALID";
        case 0x40: return "CTAP2_ERR_UNAUTHORIZED_PERMISSION";
        case 0x7F: return "CTAP1_ERR_OTHER";
        default: return "UNKNOWN_ERR";
    }
}

// Error is a virtual base. When CtapError is the most derived class, Error is built with its
// protected default constructor, so the message has to be set in the body and cannot be passed up.
CtapError::CtapError(std::uint8_t code)
    : code_(code) {
    // For code 0x31 the text is "CTAP error: 0x31 - CTAP2_ERR_PIN_INVALID". {:02X} pads to two
    // upper-case hex digits, so an unlisted 0x99 reads "CTAP error: 0x99 - UNKNOWN_ERR".
    set_message(fmt::format("CTAP error: 0x{:02X} - {}", code, ctap_error_name(code)));
}

}  // namespace quillbox
