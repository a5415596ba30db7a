// Commands about a key's secrets app as a whole: its state, the Passwords PIN and the reset.
#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/confirmation.hpp"
#include "cli/failure_text.hpp"
#include "cli/failures.hpp"
#include "cli/secrets_session.hpp"
#include "cli/terminal.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

using qb3::SecretsAppException;
using qb3::SecretsAppExceptionID;

// These names and prompts are shared by `set-pin` and `change-pin`.
constexpr std::string_view PIN_NAME = "Passwords PIN";
constexpr std::string_view NEW_PIN_PROMPT = "New Passwords PIN: ";
constexpr std::string_view REPEAT_PIN_PROMPT = "Repeat the new Passwords PIN: ";

// An absent value becomes JSON null, which is how `pin_retries` reports a key without a PIN.
nlohmann::json optional_number(const std::optional<std::uint64_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

// No counter means no PIN, zero means blocked, and otherwise 1 gives "set, 1 attempt left" while 3
// gives "set, 3 attempts left".
std::string pin_state_text(const std::optional<std::uint64_t>& counter) {
    if (!counter)
        return "not set";
    if (*counter == 0)
        return "blocked";
    return fmt::format("set, {} attempt{} left", *counter, *counter == 1 ? "" : "s");
}

void show_secrets_status(Context& context, Args& args) {
    args.finish();
    SecretsSession session(context);
    const qb3::SelectResponse record = session.select();
    // In the text output a missing serial shows as "-", and in the JSON it is null.
    const std::string serial = record.serial_number ? to_hex(*record.serial_number) : "-";
    context.emit(
        {{"path", session.path()},
         {"version", record.version_str()},
         {"serial_number", record.serial_number ? nlohmann::json(serial) : nullptr},
         {"pin_set", record.pin_attempt_counter.has_value()},
         {"pin_retries", optional_number(record.pin_attempt_counter)},
         {"passphrase_set", record.challenge.has_value()}},
        fmt::format("Secrets app:   {}\n"
                    "Serial number: {}\n"
                    "Passwords PIN: {}\n",
                    record.version_str(), serial, pin_state_text(record.pin_attempt_counter)));
}

void set_pin(Context& context, Args& args) {
    args.finish();
    SecretsSession session(context);
    // Any counter, zero included, means a PIN already exists, so this refuses a blocked key too.
    if (session.select().pin_attempt_counter)
        throw Error(
            "This key already has a Passwords PIN; change it with: quillbox secrets "
            "change-pin");
    const SecureBytes pin =
        read_new_secret(NEW_PIN_PROMPT, REPEAT_PIN_PROMPT, PIN_NAME, context.err);
    try {
        session.app().set_pin_raw(pin);
    } catch (const SecretsAppException& failure) {
        throw Error(secrets_failure_text(failure, "The key refused the new Passwords PIN"));
    }
    // A fresh SELECT confirms that the key now reports a PIN with attempts left; any other answer
    // counts as failure.
    const auto counter = session.select().pin_attempt_counter;
    if (!counter || *counter == 0)
        throw Error("Failed to set Secrets PIN");
    context.emit({{"path", session.path()}, {"pin_set", true}, {"pin_retries", *counter}},
                 "The Passwords PIN is set");
}

// The PIN counter of a key whose PIN is about to be asked for; fails when it cannot be.
std::uint64_t usable_pin_counter(SecretsSession& session) {
    const auto counter = session.select().pin_attempt_counter;
    // The checks run before any prompt, so the user is never asked for a PIN that cannot be tried.
    if (!counter)
        throw Error("This key has no Passwords PIN; set one with: quillbox secrets set-pin");
    if (*counter == 0)
        throw_pin_blocked();
    return *counter;
}

void change_pin(Context& context, Args& args) {
    args.finish();
    SecretsSession session(context);
    const std::uint64_t counter = usable_pin_counter(session);
    // The prompt shows the attempts left, for example "Current Passwords PIN (1 attempt left): ".
    const SecureBytes current =
        read_secret(fmt::format("Current Passwords PIN ({} attempt{} left): ", counter,
                                counter == 1 ? "" : "s"),
                    "current Passwords PIN", context.err);
    const SecureBytes replacement =
        read_new_secret(NEW_PIN_PROMPT, REPEAT_PIN_PROMPT, "new Passwords PIN", context.err);
    try {
        session.app().change_pin_raw(current, replacement);
    } catch (const SecretsAppException& failure) {
        const auto id = failure.to_id();
        // A wrong or blocked current PIN is reported with the counter from a fresh SELECT; every
        // other refusal gets the generic message.
        if (id == SecretsAppExceptionID::VerificationFailed ||
            id == SecretsAppExceptionID::OperationBlocked)
            throw_pin_refused(failure, session.select());
        throw Error(secrets_failure_text(failure, "The key refused the new Passwords PIN"));
    }
    context.emit({{"path", session.path()}, {"pin_changed", true}}, "The Passwords PIN is changed");
}

void verify_pin(Context& context, Args& args) {
    args.finish();
    SecretsSession session(context);
    // Only its throws are wanted here: no PIN and blocked get their own messages before
    // `verify_pin` prompts.
    usable_pin_counter(session);
    session.verify_pin();
    context.emit({{"path", session.path()}, {"verified", true}},
                 "The Passwords PIN is correct; the key now gives access to its PIN-protected "
                 "credentials");
}

void reset_secrets(Context& context, Args& args) {
    // The --yes flag is read before `finish`, and the confirmation comes before the touch request.
    const bool yes = yes_flag(args);
    args.finish();
    SecretsSession session(context);
    confirm_destructive(context, yes,
                        fmt::format("Reset the secrets app of the key at {}? Every credential "
                                    "and the Passwords PIN will be gone",
                                    session.path()));
    try {
        // The touch notice lives exactly as long as the reset request.
        TouchWait wait(context, "Touch the key to confirm the reset of its secrets app");
        session.app().reset();
    } catch (const SecretsAppException& failure) {
        // The key reports a touch that never came as ConditionsOfUseNotSatisfied, which becomes a
        // NotTouched failure; every other refusal is rethrown unchanged.
        if (failure.to_id() == SecretsAppExceptionID::ConditionsOfUseNotSatisfied)
            throw CliFailure(
                FailureKind::NotTouched,
                secrets_failure_text(failure, "The key was not touched, nothing was reset"));
        throw;
    }
    context.emit({{"path", session.path()}, {"reset", true}},
                 fmt::format("Reset the secrets app of the key at {}: its credentials and its "
                             "Passwords PIN are gone",
                             session.path()));
}

void register_secrets_pin_commands(Registry& registry) {
    registry.add({"secrets status",
                  "",
                  "Show the version of a key's secrets app and the state of its Passwords PIN",
                  show_secrets_status,
                  {},
                  {{"quillbox --json secrets status",
                    "the app's version and \"pin_retries\" (null without a PIN)"}}});
    registry.add({"secrets set-pin",
                  "",
                  "Choose the Passwords PIN of a key that has none",
                  set_pin,
                  {},
                  {{"quillbox secrets set-pin", "asks for the new PIN twice, without echo"}}});
    registry.add({"secrets change-pin",
                  "",
                  "Change the Passwords PIN",
                  change_pin,
                  {},
                  {{"quillbox secrets change-pin", "asks for the current PIN, then the new one"}}});
    registry.add({"secrets verify-pin",
                  "",
                  "Check the Passwords PIN; the key then shows its PIN-protected credentials",
                  verify_pin,
                  {},
                  {{"printf '%s\\n' \"$PIN\" | quillbox secrets verify-pin",
                    "the PIN from a script, on standard input"}}});
    registry.add({"secrets reset",
                  "[--yes]",
                  "Remove every credential and the Passwords PIN, after a confirmation and a touch",
                  reset_secrets,
                  {},
                  {{"quillbox secrets reset", "asks y/N, then for a touch"},
                   {"quillbox --device 5142 secrets reset --yes", "no question, for scripts"}}});
}

const GroupRegistration registration(register_secrets_pin_commands);

}  // namespace

}  // namespace quillbox::cli
