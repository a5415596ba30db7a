/*
 * Sorts failures into kinds and ties each kind to a stable JSON code, an exit status and a
 * meaning. classify walks a fixed sequence of dynamic type checks on the exception. failure_class
 * looks a kind up in the static table. error_document wraps code, message and any detail members
 * into the JSON error object. The main program presumably uses classify then error_document or the
 * status, but only these pieces are here.
 */
#include "cli/failures.hpp"

#include <csignal>

#include "cli/command.hpp"
#include "quillbox/cancellation.hpp"
#include "quillbox/cantrel/admin_config.hpp"
#include "quillbox/platform/http.hpp"
#include "quillbox/qb3/secrets_errors.hpp"

namespace quillbox::cli {

namespace {

constexpr std::uint8_t CTAP2_ERR_OPERATION_DENIED = 0x27;
constexpr std::uint8_t CTAP2_ERR_USER_ACTION_TIMEOUT = 0x2F;

// Only these CTAP codes have a kind of their own. nullopt lets classify go on to its later checks
// and, if none match, to Failed.
std::optional<FailureKind> kind_of_ctap_code(std::uint8_t code) {
    switch (code) {
        case ctap_code::CHANNEL_BUSY:
            return FailureKind::Busy;
        case ctap_code::PIN_INVALID:
        case ctap_code::PIN_BLOCKED:
        case ctap_code::PIN_AUTH_BLOCKED:
            return FailureKind::WrongPin;
        case CTAP2_ERR_OPERATION_DENIED:
        case CTAP2_ERR_USER_ACTION_TIMEOUT:
            return FailureKind::NotTouched;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Built once on first use and returned by reference. Several kinds share a status: NoKey,
// UnknownPath and UnknownDevice all exit with 4, and Failed and Output with 1. Interrupted is 128
// + SIGINT, which is 130 where SIGINT is 2.
const std::vector<FailureClass>& failure_classes() {
    static const std::vector<FailureClass> classes = {
        {FailureKind::Failed, "failed", 1, "the command failed"},
        {FailureKind::Output, "output", 1, "standard output could not be written"},
        {FailureKind::Usage, "usage", 2, "a mistake in the command line"},
        {FailureKind::Aborted, "aborted", 3,
         "stopped without a change: a question answered no, or a destructive command without a "
         "terminal to ask on and without --yes; quillbox update also for an older release"},
        {FailureKind::NoKey, "no-key", 4, "no key connected"},
        {FailureKind::UnknownPath, "unknown-path", 4, "no key at the path that --path names"},
        {FailureKind::UnknownDevice, "unknown-device", 4,
         "no key with the UUID that --device names"},
        {FailureKind::SeveralKeys, "several-keys", 5,
         "several keys connected and none chosen, or a UUID prefix that fits several"},
        {FailureKind::Busy, "busy", 6, "the key is busy with another program"},
        {FailureKind::WrongPin, "wrong-pin", 7, "the key refused the PIN, or the PIN is blocked"},
        {FailureKind::NotTouched, "not-touched", 8,
         "the key was not touched in time, or the touch was refused"},
        {FailureKind::Network, "network", 9,
         "the release service could not be reached or answered with an error"},
        {FailureKind::RefusedImage, "refused-image", 10,
         "a firmware image or container did not pass its checks"},
        {FailureKind::Interrupted, "interrupted", 128 + SIGINT,
         "Ctrl-C (SIGINT) while the key waited; the key is told to stop waiting. A termination "
         "(SIGTERM) gives 143"},
    };
    return classes;
}

// A linear search over the table's 14 rows, one per enumerator. The front() fallback, the Failed
// row, is reached only by a kind value missing from the table.
const FailureClass& failure_class(FailureKind kind) {
    for (const auto& entry : failure_classes()) {
        if (entry.kind == kind)
            return entry;
    }
    return failure_classes().front();
}

// For example, SIGTERM (15) gives 143, as the Interrupted row's meaning says.
int interrupted_status(int signal) {
    return 128 + signal;
}

// The first matching check wins, and a CliFailure's own kind comes before everything. A CTAP code
// without its own kind, or a factory-reset error other than NOT_CONFIRMED, falls through to the
// later checks.
FailureKind classify(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const CliFailure*>(&failure))
        return own->kind;
    if (dynamic_cast<const UsageError*>(&failure) != nullptr)
        return FailureKind::Usage;
    if (dynamic_cast<const CancelledError*>(&failure) != nullptr)
        return FailureKind::Interrupted;
    if (const auto* ctap = dynamic_cast<const CtapError*>(&failure)) {
        if (auto kind = kind_of_ctap_code(ctap->code()))
            return *kind;
    }
    if (dynamic_cast<const TimeoutException*>(&failure) != nullptr)
        return FailureKind::NotTouched;
    if (const auto* reset = dynamic_cast<const cantrel::FactoryResetError*>(&failure)) {
        if (reset->status() ==
            static_cast<std::uint8_t>(cantrel::FactoryResetStatus::NOT_CONFIRMED))
            return FailureKind::NotTouched;
    }
    if (const auto* secrets = dynamic_cast<const qb3::SecretsAppException*>(&failure)) {
        // to_id gives an optional. Comparing it with an enum value is false when it is empty, so a
        // status without an ID is not a wrong PIN.
        const auto id = secrets->to_id();
        if (id == qb3::SecretsAppExceptionID::VerificationFailed ||
            id == qb3::SecretsAppExceptionID::OperationBlocked)
            return FailureKind::WrongPin;
    }
    if (dynamic_cast<const platform::HttpStatusError*>(&failure) != nullptr ||
        dynamic_cast<const platform::HttpConnectionError*>(&failure) != nullptr)
        return FailureKind::Network;
    return FailureKind::Failed;
}

// Details are merged only when they form a JSON object; null or any other value is ignored. For
// example, {"attempts_left": 2} with WrongPin gives {"error": {"code": "wrong-pin", "message":
// ..., "attempts_left": 2}}. Because details are assigned after code and message, a detail with
// either name would replace it.
nlohmann::json error_document(FailureKind kind, const std::string& message,
                              const nlohmann::json& details) {
    nlohmann::json error = {{"code", std::string(failure_class(kind).code)}, {"message", message}};
    if (details.is_object()) {
        for (const auto& [name, value] : details.items())
            error[name] = value;
    }
    return {{"error", error}};
}

}  // namespace quillbox::cli
