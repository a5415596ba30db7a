/*
 * Implements the session that every `secrets` command opens, plus the helpers that turn key text
 * and key refusals into messages. The constructor picks the key, refuses any model other than QB3,
 * and only then builds the secrets app client. `verify_pin` is the one place the PIN is read, and
 * it sets `verified_` only after the key accepts it. `with_pin`, `list` and `find` check
 * `verified_` and a fresh SELECT, so within one session the PIN is asked for at most once after a
 * success. PIN failures become `CliFailure` values of kind WrongPin that carry the attempts left
 * as `pin_retries`.
 */
#include "cli/secrets_session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/failure_text.hpp"
#include "cli/failures.hpp"
#include "cli/keys.hpp"
#include "cli/terminal.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/util/semver.hpp"

namespace quillbox::cli {

namespace {

using qb3::SecretsAppException;
using qb3::SecretsAppExceptionID;

constexpr std::string_view PIN_NAME = "Passwords PIN";

std::string attempts_text(std::uint64_t attempts) {
    return fmt::format("{} attempt{} left", attempts, attempts == 1 ? "" : "s");
}

}  // namespace

// Non-UTF-8 bytes fall back to the escaped byte form, so the user sees every byte without any
// being printed raw.
std::string display_text(ByteView bytes) {
    return is_utf8(bytes) ? escape_controls(to_string(bytes)) : escape_bytes(bytes);
}

// Only the UTF-8 branch adds double quotes, since the escaped byte form already brings its own.
std::string quoted_name(ByteView bytes) {
    return is_utf8(bytes) ? fmt::format("\"{}\"", escape_controls(to_string(bytes)))
                          : escape_bytes(bytes);
}

// Control characters are left in the UTF-8 text because the JSON writer escapes them itself.
std::string json_text(ByteView bytes) {
    return is_utf8(bytes) ? to_string(bytes) : escape_bytes(bytes);
}

std::string kind_name(qb3::Kind kind) {
    switch (kind) {
        case qb3::Kind::Hotp:
            return "HOTP";
        case qb3::Kind::Totp:
            return "TOTP";
        case qb3::Kind::HotpReverse:
            return "HOTP_REVERSE";
        case qb3::Kind::Hmac:
            return "HMAC";
        case qb3::Kind::NotSet:
            return "password";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

bool refused_for_pin(const SecretsAppException& failure) {
    return failure.to_id() == SecretsAppExceptionID::SecurityStatusNotSatisfied;
}

void throw_pin_blocked() {
    throw CliFailure(
        FailureKind::WrongPin,
        "The Passwords PIN is blocked after too many wrong entries; only a reset of the secrets "
        "app (quillbox secrets reset), which removes every credential, makes the key usable again",
        {{"pin_retries", 0}});
}

// Checks run in order: blocked comes first, then any refusal that is not a wrong PIN, then the
// attempts left, read from `after`, a SELECT taken after the refusal.
void throw_pin_refused(const SecretsAppException& failure, const qb3::SelectResponse& after) {
    const auto id = failure.to_id();
    if (id == SecretsAppExceptionID::OperationBlocked)
        throw_pin_blocked();
    if (id != SecretsAppExceptionID::VerificationFailed)
        throw Error(secrets_failure_text(failure, "The key refused the Passwords PIN"));
    // A record without a counter counts as zero, which gives the "now blocked" message.
    const std::uint64_t left = after.pin_attempt_counter.value_or(0);
    if (left == 0)
        throw CliFailure(FailureKind::WrongPin,
                         "Wrong Passwords PIN; no attempts are left and the PIN is now blocked",
                         {{"pin_retries", 0}});
    throw CliFailure(FailureKind::WrongPin,
                     fmt::format("Wrong Passwords PIN ({})", attempts_text(left)),
                     {{"pin_retries", left}});
}

SecretsSession::SecretsSession(const Context& context)
    : context_(context), key_(select_firmware_key(context)), path_(key_->path()) {
    if (key_->model() != Model::QB3)
        throw Error(
            fmt::format("The key at {} is a {}, which has no secrets app", path_, key_->name()));
    // `app_` is an optional, so the client is built only once the model check has passed.
    app_.emplace(*key_);
}

bool SecretsSession::pin_usable() {
    const auto counter = select().pin_attempt_counter;
    return counter.has_value() && *counter > 0;
}

void SecretsSession::verify_pin() {
    const qb3::SelectResponse record = select();
    if (!record.pin_attempt_counter)
        throw Error("This key has no Passwords PIN; set one with: quillbox secrets set-pin");
    if (*record.pin_attempt_counter == 0)
        throw_pin_blocked();
    const SecureBytes pin =
        read_secret(fmt::format("{} ({}): ", PIN_NAME, attempts_text(*record.pin_attempt_counter)),
                    PIN_NAME, context_.err);
    try {
        app_->verify_pin_raw(pin);
    } catch (const SecretsAppException& failure) {
        // SELECT is read again after the refusal so that the message shows the counter the key now
        // reports.
        throw_pin_refused(failure, select());
    }
    verified_ = true;
}

std::vector<qb3::ListItem> SecretsSession::list(bool include_protected) {
    // When the PIN is already verified, or the key has none, the list is read straight away.
    if (include_protected && !verified_) {
        const auto counter = select().pin_attempt_counter;
        if (counter && *counter == 0)
            throw_pin_blocked();
        if (counter)
            verify_pin();
    }
    return with_pin([&] { return app_->list_with_properties(); });
}

qb3::ListItem SecretsSession::find(ByteView name) {
    // A name matches only when its bytes equal the label exactly, with no case folding or
    // trimming.
    auto lookup = [&]() -> std::optional<qb3::ListItem> {
        for (auto& item : list(false)) {
            if (std::ranges::equal(item.label, name))
                return item;
        }
        return std::nullopt;
    };
    if (auto item = lookup())
        return *item;
    // A PIN-protected credential shows only once the PIN has been verified.
    if (!verified_ && pin_usable()) {
        verify_pin();
        if (auto item = lookup())
            return *item;
    }
    throw Error(fmt::format("No credential named {} on this key", quoted_name(name)));
}

void SecretsSession::require_password_safe(std::string_view what) {
    bool supported = false;
    try {
        // A version the library cannot parse throws `SemVerError`, which leaves `supported` false.
        supported = app_->feature_pws_support();
    } catch (const util::SemVerError&) {
        // A secrets app that does not tell a readable version is taken as too old.
    }
    if (!supported)
        throw Error(
            fmt::format("The secrets app of this key (version {}) cannot {}; that needs version "
                        "4.11.0 or newer",
                        app_->get_feature_status_cached().version_str(), what));
}

std::unique_ptr<TouchWait> SecretsSession::touch_wait(const qb3::ListItem& item) const {
    if (!item.properties.touch_required)
        return nullptr;
    return std::make_unique<TouchWait>(context_, "Touch the key to confirm");
}

}  // namespace quillbox::cli
