#pragma once
// The failure kinds of the whole library. Handlers tell them apart by type; a failure may also
// belong to a general category (value, look-up, input/output, time-out...) through a second base,
// so that a handler for that category catches it. Messages are plain English for the status line
// and never carry a secret.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace quillbox {

// A plain failure with a message; the root of every failure the library raises.
//
// Categories derive virtually from Error so that one failure can belong to several (an
// SPSDKValueError is both an SPSDKError and a ValueError) and still be caught as one Error. A
// virtual base is built by the most derived class, which may not pass the message on (a class
// derived later, or std::throw_with_nested's wrapper), so every class below stores its message
// from its constructor bodies, including its copy constructor.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

protected:
    Error() = default;
    void set_message(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

// A category: constructible with a message, and copyable into classes derived later on.
#define QUILLBOX_ERROR_CATEGORY_BODY(Name)                                        \
public:                                                                           \
    explicit Name(std::string message) { set_message(std::move(message)); }      \
    Name(const Name& other) : Error(other) { set_message(other.message()); }      \
    Name& operator=(const Name&) = default;                                       \
                                                                                  \
protected:                                                                        \
    Name() = default;

class ValueError : public virtual Error {
    QUILLBOX_ERROR_CATEGORY_BODY(ValueError)
};

// A failed look-up.
class KeyError : public virtual Error {
    QUILLBOX_ERROR_CATEGORY_BODY(KeyError)
};

class TypeError : public virtual Error {
    QUILLBOX_ERROR_CATEGORY_BODY(TypeError)
};

class AttributeError : public virtual Error {
    QUILLBOX_ERROR_CATEGORY_BODY(AttributeError)
};

// Something that did not happen in time.
class TimeoutError : public virtual Error {
    QUILLBOX_ERROR_CATEGORY_BODY(TimeoutError)
};

// The device layer's own failures.
class CantrelException : public virtual Error {
    QUILLBOX_ERROR_CATEGORY_BODY(CantrelException)
};

// Failures of the nRF52 serial DFU transfer.
class NordicSemiException : public virtual Error {
    QUILLBOX_ERROR_CATEGORY_BODY(NordicSemiException)
};

// An operating-system input/output failure: a vanished device, a closed port, a failed read.
// `error_number` is the errno value when one is known.
class IoError : public virtual Error {
public:
    explicit IoError(std::string message, int error_number = 0) : error_number_(error_number) {
        set_message(std::move(message));
    }
    IoError(const IoError& other) : Error(other), error_number_(other.error_number_) {
        set_message(other.message());
    }
    IoError& operator=(const IoError&) = default;
    int error_number() const noexcept { return error_number_; }

protected:
    IoError() = default;

private:
    int error_number_ = 0;
};

// A connection that could not be made or was refused.
class ConnectionError : public virtual IoError {
public:
    explicit ConnectionError(std::string message) { set_message(std::move(message)); }
    ConnectionError(const ConnectionError& other) : Error(other), IoError(other) {
        set_message(other.message());
    }
    ConnectionError& operator=(const ConnectionError&) = default;

protected:
    ConnectionError() = default;
};

#undef QUILLBOX_ERROR_CATEGORY_BODY

// A failure reported by the key itself, carrying the CTAP(HID) error code.
class CtapError : public virtual Error {
public:
    explicit CtapError(std::uint8_t code);
    CtapError(std::uint8_t code, std::string message) : code_(code) { set_message(std::move(message)); }
    CtapError(const CtapError& other) : Error(other), code_(other.code_) { set_message(other.message()); }
    CtapError& operator=(const CtapError&) = default;
    std::uint8_t code() const noexcept { return code_; }

private:
    std::uint8_t code_;
};

// The name of a CTAP error code ("CTAP1_ERR_INVALID_COMMAND"...), or "UNKNOWN_ERR" when unnamed.
std::string ctap_error_name(std::uint8_t code);

// Well-known CTAP error codes used by the library.
namespace ctap_code {
inline constexpr std::uint8_t INVALID_COMMAND = 0x01;
inline constexpr std::uint8_t INVALID_PARAMETER = 0x02;
inline constexpr std::uint8_t INVALID_LENGTH = 0x03;
inline constexpr std::uint8_t INVALID_SEQ = 0x04;
inline constexpr std::uint8_t TIMEOUT = 0x05;
inline constexpr std::uint8_t CHANNEL_BUSY = 0x06;
inline constexpr std::uint8_t INVALID_CHANNEL = 0x0B;
inline constexpr std::uint8_t NOT_ALLOWED = 0x30;
inline constexpr std::uint8_t PIN_INVALID = 0x31;
inline constexpr std::uint8_t PIN_BLOCKED = 0x32;
inline constexpr std::uint8_t PIN_AUTH_INVALID = 0x33;
inline constexpr std::uint8_t PIN_AUTH_BLOCKED = 0x34;
inline constexpr std::uint8_t PIN_NOT_SET = 0x35;
inline constexpr std::uint8_t PIN_REQUIRED = 0x36;
inline constexpr std::uint8_t PIN_POLICY_VIOLATION = 0x37;
inline constexpr std::uint8_t OTHER = 0x7F;
}  // namespace ctap_code

class TimeoutException : public CantrelException {
public:
    TimeoutException() : CantrelException("The user confirmation request timed out") {}
};

// Failures of the LPC55 bootloader tooling. The text is "SPSDK: " and the description, or
// "SPSDK: Unknown Error" without one.
class SPSDKError : public virtual Error {
public:
    explicit SPSDKError(std::optional<std::string> description = std::nullopt)
        : description_(std::move(description)) {
        set_message("SPSDK: " + description_.value_or("Unknown Error"));
    }
    SPSDKError(const SPSDKError& other) : Error(other), description_(other.description_) {
        set_message(other.message());
    }
    SPSDKError& operator=(const SPSDKError&) = default;
    const std::optional<std::string>& description() const noexcept { return description_; }

protected:
    // For subclasses that compose their own text.
    SPSDKError(std::optional<std::string> description, std::string message)
        : description_(std::move(description)) {
        set_message(std::move(message));
    }

private:
    std::optional<std::string> description_;
};

// An SPSDKError that also belongs to a general category.
template <class Category>
class SPSDKCategoryError : public SPSDKError, public Category {
public:
    explicit SPSDKCategoryError(std::optional<std::string> description = std::nullopt)
        : SPSDKError(std::move(description)) {}
};

using SPSDKKeyError = SPSDKCategoryError<KeyError>;
using SPSDKValueError = SPSDKCategoryError<ValueError>;
using SPSDKTypeError = SPSDKCategoryError<TypeError>;
using SPSDKAttributeError = SPSDKCategoryError<AttributeError>;
using SPSDKConnectionError = SPSDKCategoryError<ConnectionError>;

// A time-out of the tooling; raised without a description.
class SPSDKTimeoutError : public SPSDKError, public TimeoutError {
public:
    SPSDKTimeoutError() = default;
};

// Failures of the MCU boot client: "MBoot: {description}".
class McuBootError : public SPSDKError {
public:
    explicit McuBootError(std::string description) : SPSDKError(description, "MBoot: " + description) {}

protected:
    McuBootError(std::string description, std::string message)
        : SPSDKError(std::move(description), std::move(message)) {}
};

// A command interrupted by a status code: "MBoot: {cmd_name} interrupted -> {description}".
class McuBootCommandError : public McuBootError {
public:
    McuBootCommandError(std::string cmd_name, std::uint32_t error_value, std::string description)
        : McuBootError(description, "MBoot: " + cmd_name + " interrupted -> " + description),
          cmd_name_(std::move(cmd_name)),
          error_value_(error_value) {}
    const std::string& cmd_name() const noexcept { return cmd_name_; }
    std::uint32_t error_value() const noexcept { return error_value_; }

private:
    std::string cmd_name_;
    std::uint32_t error_value_;
};

class McuBootDataAbortError : public McuBootError {
public:
    McuBootDataAbortError() : McuBootError("Data aborted by sender", "Mboot: Data aborted by sender") {}
};

class McuBootConnectionError : public McuBootError {
public:
    explicit McuBootConnectionError(std::string description)
        : McuBootError(description, "MBoot: Connection issue -> " + description) {}
};

}  // namespace quillbox
