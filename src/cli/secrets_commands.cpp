// Commands about the credentials of a key's secrets app: list, add, show, compute codes, delete.
//
// Human output never shows a secret the user did not ask for: `get` shows a password only with
// --show-password, and `code` prints the code, which is what it is run for.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/command.hpp"
#include "cli/confirmation.hpp"
#include "cli/failure_text.hpp"
#include "cli/failures.hpp"
#include "cli/secrets_session.hpp"
#include "cli/terminal.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/qb3/credential_rules.hpp"

namespace quillbox::cli {

namespace {

using qb3::Kind;
using qb3::SecretsAppException;
using qb3::SecretsAppExceptionID;

// The time step of TOTP codes.
constexpr std::uint64_t TOTP_PERIOD = 30;

// 9999-12-31 23:59:59 UTC: later times are no use for a code, and the end of a code's validity
// must stay far from the end of 64 bits.
constexpr std::uint64_t LAST_TIME = 253402300799;

// The name of a credential on the key: any name it holds can be named, so only an empty one is
// refused.
Bytes credential_name(Args& args) {
    std::string name = args.positional("NAME");
    if (name.empty())
        throw UsageError("The credential name is empty");
    // The name is passed on as its raw bytes, with no Unicode or length check, so names the key
    // already holds can still be addressed.
    return to_bytes(name);
}

// The name of a new credential, by the credential rules.
Bytes new_credential_name(Args& args) {
    std::string name = args.positional("NAME");
    // name_problem() returns the message to show when the name breaks a rule, and nothing when it
    // is fine.
    if (const auto problem = qb3::name_problem(name))
        throw UsageError(*problem);
    return to_bytes(name);
}

// A whole number of at most `max` from an option, or absent.
std::optional<std::uint64_t> number_option(Args& args, std::string_view name, std::uint64_t max,
                                           std::string_view expected) {
    auto text = args.option(name);
    if (!text)
        return std::nullopt;
    std::uint64_t value = 0;
    // from_chars must consume the whole text and accepts no sign: "12a", "-1" and "+5" are
    // refused, as are values that overflow 64 bits (result_out_of_range). A value above `max` gets
    // the same message.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value > max)
        throw UsageError(fmt::format("--{} must be {}", name, expected));
    return value;
}

nlohmann::json describe_item(const qb3::ListItem& item) {
    nlohmann::json entry = {
        {"name", json_text(item.label)},
        {"kind", kind_name(item.kind)},
        {"touch_required", item.properties.touch_required},
        {"pin_protected", item.properties.secret_encryption},
        {"password_safe_data", item.properties.pws_data_exist},
    };
    // A label that is not valid UTF-8 also gets its exact bytes in hex, next to the name
    // json_text() gives.
    if (!is_utf8(item.label))
        entry["name_hex"] = to_hex(item.label);
    return entry;
}

// In the words a user of the companion reads; the library's texts are the key's own terms.
std::string properties_text(const qb3::ListItemProperties& properties) {
    std::vector<std::string_view> texts;
    if (properties.touch_required)
        texts.push_back("touch required");
    if (properties.secret_encryption)
        texts.push_back("PIN required");
    if (properties.pws_data_exist)
        texts.push_back("password stored");
    // "-" fills the column when no property is set, so every table row has three cells.
    return texts.empty() ? "-" : fmt::format("{}", fmt::join(texts, ", "));
}

// --- list ----------------------------------------------------------------------------------------

void list_credentials(Context& context, Args& args) {
    const bool with_protected = args.flag("pin");
    // The flag has to be read before finish(), and so does every option and positional the command
    // takes.
    args.finish();
    SecretsSession session(context);
    const auto items = session.list(with_protected);

    nlohmann::json data = nlohmann::json::array();
    // The header row is measured with the data, so each column is at least as wide as its heading.
    std::vector<std::array<std::string, 3>> rows = {{"NAME", "KIND", "PROPERTIES"}};
    for (const auto& item : items) {
        data.push_back(describe_item(item));
        rows.push_back(
            {display_text(item.label), kind_name(item.kind), properties_text(item.properties)});
    }
    std::size_t name_width = 0;
    std::size_t kind_width = 0;
    for (const auto& row : rows) {
        name_width = std::max(name_width, row[0].size());
        kind_width = std::max(kind_width, row[1].size());
    }
    std::string text;
    for (const auto& row : rows)
        text += fmt::format("{:<{}}  {:<{}}  {}\n", row[0], name_width, row[1], kind_width, row[2]);

    // Where a PIN may keep credentials out of sight, say so. A protected one in the list shows
    // that the key still holds an earlier verification and hides nothing; the older secrets app
    // refuses the whole list instead, and has been given the PIN by now.
    const bool protected_listed = std::ranges::any_of(
        items, [](const auto& item) { return item.properties.secret_encryption; });
    if (!session.pin_verified() && !protected_listed && !context.json) {
        // No note is printed when the key reports no PIN attempt counter, or a counter of 0.
        const auto counter = session.select().pin_attempt_counter;
        if (counter && *counter > 0)
            context.note(
                "PIN-protected credentials are only shown after the PIN: list them "
                "too with --pin");
    }
    const nlohmann::json listing = {{"path", session.path()}, {"credentials", data}};
    if (items.empty())
        context.nothing(listing, "No credentials on this key");
    else
        context.emit(listing, text);
}

// --- add -----------------------------------------------------------------------------------------

// An OTP secret as people copy it, by the credential rules; every copy on the way is wiped.
SecureBytes decode_base32_secret(Kind kind, const SecureBytes& typed) {
    // Only the first problem found is reported.
    const auto problems = qb3::secret_problems(kind, typed.view());
    if (!problems.empty())
        throw Error(problems.front());
    return *qb3::read_base32_secret(typed.view());
}

constexpr const char* SECRET_ON_COMMAND_LINE =
    "An OTP secret is never taken from the command line, where other users can read it and the "
    "shell history keeps it. Leave it out to type it without echo, give - to read it from "
    "standard input, or use --secret-file FILE (a file only its owner may read)";

// Whether an argument looks like an OTP secret someone put on the command line: at least 16
// Base32 characters (80 bits), maybe grouped or padded, in one case and with a digit among them
// (which names such as "GitHubEnterprise" or "mycompanyaccount" are not).
bool looks_like_secret(std::string_view text) {
    // Traces: "JBSWY3DPEHPK3PXP" has 16 counted characters in one case, with digits 3, so it is
    // true. "GitHubEnterprise" mixes cases, so it is false. "mycompanyaccount" has no digit 2 to
    // 7, so it is false. Any 0, 1, 8, 9 or other character outside Base32 makes it false at once,
    // while blanks, hyphens and "=" are skipped without counting.
    std::size_t characters = 0;
    bool upper = false, lower = false, digit = false;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= '2' && c <= '7')
            digit = true;
        else if (c == ' ' || c == '-' || c == '=')
            continue;
        else
            return false;
        ++characters;
    }
    return characters >= 16 && digit && !(upper && lower);
}

struct OtpChoice {
    Kind kind;
    std::optional<std::string> secret_file;
};

// --totp or --hotp, with "-" (standard input) or nothing after it: the secret itself never comes
// from the command line.
std::optional<OtpChoice> otp_choice(Args& args) {
    std::optional<std::string> after_totp, after_hotp;
    // Each call also returns the word that follows the flag through the pointer, so it can be
    // inspected for a pasted secret.
    auto totp = args.flag_or_dash("totp", &after_totp);
    auto hotp = args.flag_or_dash("hotp", &after_hotp);
    const auto secret_file = args.option("secret-file");
    for (const auto* value : {&totp, &hotp}) {
        // A flag present with a value other than "-" carries a secret on the command line and is
        // refused.
        if (*value && !(*value)->empty() && **value != "-")
            throw UsageError(SECRET_ON_COMMAND_LINE);
    }
    for (const auto* after : {&after_totp, &after_hotp}) {
        // The following word is refused only when it looks like a secret; otherwise, for "--totp
        // mail", it remains available as the positional NAME.
        if (*after && looks_like_secret(**after))
            throw UsageError(SECRET_ON_COMMAND_LINE);
    }
    if (totp && hotp)
        throw UsageError("Choose one of --totp and --hotp");
    if (!totp && !hotp) {
        if (secret_file)
            throw UsageError("--secret-file needs --totp or --hotp");
        return std::nullopt;
    }
    // "-" and --secret-file name two sources for the same secret, so giving both is refused.
    if (secret_file && (totp == "-" || hotp == "-"))
        throw UsageError("Give the secret either with - or with --secret-file");
    return OtpChoice{totp ? Kind::Totp : Kind::Hotp, secret_file};
}

std::optional<Bytes> text_field(Args& args, std::string_view option, qb3::CredentialText field) {
    // Only the length is checked, through text_problem(), before the text is turned into bytes.
    auto value = args.option(option);
    if (!value)
        return std::nullopt;
    if (const auto problem = qb3::text_problem(field, value->size()))
        throw UsageError(*problem);
    return to_bytes(*value);
}

void add_credential(Context& context, Args& args) {
    auto otp = otp_choice(args);
    const auto digits =
        number_option(args, "digits", std::numeric_limits<std::uint64_t>::max(), "a whole number");
    const auto algorithm = args.option("algorithm");
    const auto counter_text = args.option("counter");
    auto login = text_field(args, "login", qb3::CredentialText::Login);
    auto comment = text_field(args, "comment", qb3::CredentialText::Comment);
    const bool password_prompt = args.flag("password-prompt");
    const bool touch = args.flag("touch");
    const bool pin_protected = args.flag("pin-protected");
    // The name is taken after all options, so an option placed before or after NAME is accepted.
    const Bytes name = new_credential_name(args);
    // A second word is most likely a secret given the old way; it is not repeated in the message.
    if (args.has_positional())
        throw UsageError(SECRET_ON_COMMAND_LINE);
    args.finish();

    qb3::CredentialRegistration registration;
    if (digits) {
        if (const auto problem = qb3::digits_problem(*digits))
            throw UsageError(*problem);
    }
    std::optional<std::uint64_t> counter;
    if (counter_text) {
        // read_counter() gives nothing for text outside the rule, and COUNTER_RULE is then the
        // message.
        counter = qb3::read_counter(*counter_text);
        if (!counter)
            throw UsageError(qb3::COUNTER_RULE);
    }
    // Any of these without an OTP kind is refused here, so the otp dereference on the next check
    // runs only when otp is set.
    if (!otp && (digits || algorithm || counter))
        throw UsageError("--digits, --algorithm and --counter need --totp or --hotp");
    if (counter && otp->kind != Kind::Hotp)
        throw UsageError("--counter needs --hotp");
    if (algorithm) {
        std::string upper;
        // The name is upper-cased first, so "sha256" matches "SHA256".
        for (char c : *algorithm)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto known = qb3::ALGORITHM_TO_KIND.find(upper);
        if (known == qb3::ALGORITHM_TO_KIND.end())
            throw UsageError("--algorithm must be SHA1 or SHA256");
        registration.algorithm = known->second;
    }
    const bool fields = login || comment || password_prompt;
    // The secret is read and checked before the key is even opened: a mistake spends no PIN.
    if (otp) {
        // The secret comes either from the file or from the terminal or standard input; either way
        // it goes through the same Base32 rules.
        registration.secret = decode_base32_secret(
            otp->kind, otp->secret_file
                           ? read_secret_file(*otp->secret_file, "OTP secret")
                           : read_secret("OTP secret (Base32): ", "OTP secret", context.err));
    }

    SecretsSession session(context);
    // The password safe is required only for login, password or comment fields, or for an entry
    // with neither OTP nor fields; a bare OTP credential does without it.
    if (fields)
        session.require_password_safe("store logins, passwords and comments");
    else if (!otp)
        session.require_password_safe("store password-only entries");
    if (pin_protected && !session.pin_verified())
        session.verify_pin();
    for (const auto& item : session.list(false)) {
        // Labels are compared as exact bytes, so names differing only in case count as different.
        if (item.label == name)
            throw Error(
                fmt::format("A credential with the name {} already exists.", display_text(name)));
    }

    if (otp) {
        registration.kind = otp->kind;
        // Defaults are 6 digits and an initial counter of 0; digits_problem() already accepted the
        // value, so the narrowing cast is taken to keep it.
        registration.digits = static_cast<std::uint8_t>(digits.value_or(6));
        registration.initial_counter_value = counter.value_or(0);
    }
    if (password_prompt) {
        SecureBytes password =
            read_new_secret("Password: ", "Repeat the password: ", "password", context.err);
        // Rejected the way text_field() rejects --login and --comment, but as an Error, since the
        // password did not come from the command line.
        if (const auto problem = qb3::text_problem(qb3::CredentialText::Password, password.size()))
            throw Error(*problem);
        registration.password = std::move(password);
    }
    registration.login = std::move(login);
    registration.metadata = std::move(comment);
    registration.touch_button_required = touch;
    registration.pin_based_encryption = pin_protected;
    // The whole registration goes through with_pin(), so the session handles any PIN request from
    // the key around this one call.
    session.with_pin([&] { session.app().register_credential(name, registration); });

    const std::string what =
        otp ? fmt::format("the {} credential", kind_name(otp->kind)) : "the password-safe entry";
    context.emit({{"name", json_text(name)},
                  {"kind", kind_name(registration.kind)},
                  {"added", true},
                  {"touch_required", touch},
                  {"pin_protected", pin_protected}},
                 fmt::format("Added {} {}", what, quoted_name(name)));
}

// --- get -----------------------------------------------------------------------------------------

nlohmann::json optional_text(const std::optional<Bytes>& value) {
    // An absent or empty field becomes JSON null rather than "".
    return value && !value->empty() ? nlohmann::json(json_text(*value)) : nlohmann::json();
}

// A failure of a credential that needs a touch says what the key waited for.
[[noreturn]] void rethrow_with_touch_hint(const SecretsAppException& failure,
                                          const qb3::ListItem& item) {
    // Only a "conditions of use not satisfied" failure on a credential that requires touch becomes
    // NotTouched; every other failure is thrown again unchanged.
    if (item.properties.touch_required &&
        failure.to_id() == SecretsAppExceptionID::ConditionsOfUseNotSatisfied)
        throw CliFailure(FailureKind::NotTouched,
                         secrets_failure_text(failure, "The key was not touched"));
    throw failure;
}

void get_credential(Context& context, Args& args) {
    const bool show_password = args.flag("show-password");
    const Bytes name = credential_name(args);
    args.finish();
    SecretsSession session(context);
    session.require_password_safe("read logins, passwords and comments");
    const qb3::ListItem item = session.find(name);
    qb3::PasswordSafeEntry entry;
    try {
        // The object touch_wait() returns is held for the whole call to the key and released when
        // the try block ends.
        const auto wait = session.touch_wait(item);
        entry = session.with_pin([&] { return session.app().get_credential(name); });
    } catch (const SecretsAppException& failure) {
        rethrow_with_touch_hint(failure, item);
    }

    // A stored but empty password counts as no password.
    const bool has_password = entry.password && !entry.password->empty();
    nlohmann::json data = describe_item(item);
    data["login"] = optional_text(entry.login);
    data["comment"] = optional_text(entry.metadata);
    data["has_password"] = has_password;
    // The password is in JSON only with --show-password and a non-empty value; otherwise the
    // member is null, and has_password still tells whether one exists.
    data["password"] = show_password && has_password
                           ? nlohmann::json(json_text(entry.password->view()))
                           : nlohmann::json();

    std::string password_text = "-";
    if (has_password)
        password_text = show_password ? display_text(entry.password->view())
                                      : "(hidden; --show-password shows it)";
    auto or_dash = [](const std::optional<Bytes>& value) {
        return value && !value->empty() ? display_text(*value) : std::string("-");
    };
    context.emit(data, fmt::format("Name:       {}\n"
                                   "Kind:       {}\n"
                                   "Login:      {}\n"
                                   "Password:   {}\n"
                                   "Comment:    {}\n"
                                   "Properties: {}\n",
                                   display_text(item.label), kind_name(item.kind),
                                   or_dash(entry.login), password_text, or_dash(entry.metadata),
                                   properties_text(item.properties)));
}

// --- code ----------------------------------------------------------------------------------------

void compute_code(Context& context, Args& args) {
    const auto time = number_option(args, "time", LAST_TIME,
                                    "a Unix time in whole seconds, at most 253402300799 (the end "
                                    "of the year 9999)");
    const Bytes name = credential_name(args);
    args.finish();
    SecretsSession session(context);
    const qb3::ListItem item = session.find(name);

    std::optional<std::uint64_t> step;
    if (item.kind == Kind::Totp) {
        const auto now = time.value_or(static_cast<std::uint64_t>(std::time(nullptr)));
        // Trace: --time 1700000000 gives step 56666666, so valid_from 1699999980 and valid_until
        // 1700000010. With LAST_TIME as the bound, (step + 1) * 30 stays far below 2^64.
        step = now / TOTP_PERIOD;
    } else if (item.kind == Kind::Hotp) {
        // HOTP leaves step empty, which the key call receives as no time; a given --time is
        // refused instead of being ignored.
        if (time)
            throw UsageError(
                fmt::format("{} is an HOTP credential: its codes follow a counter, "
                            "not the time, so --time does not apply",
                            quoted_name(name)));
    } else {
        throw Error(fmt::format("{} is a {} credential, which gives no codes", quoted_name(name),
                                kind_name(item.kind)));
    }

    SecureBytes code;
    try {
        const auto wait = session.touch_wait(item);
        // with_pin() returns the code computed by the key inside the touch wait.
        code = session.with_pin([&] { return session.app().calculate(name, step); });
    } catch (const SecretsAppException& failure) {
        rethrow_with_touch_hint(failure, item);
    }
    nlohmann::json data = {
        {"name", json_text(name)}, {"kind", kind_name(item.kind)}, {"code", code.text()}};
    // Only TOTP codes have a validity window, so HOTP output has no valid_from or valid_until.
    if (step) {
        data["valid_from"] = *step * TOTP_PERIOD;
        data["valid_until"] = (*step + 1) * TOTP_PERIOD;
    }
    // Human output is the code alone, so a script can capture it as a single word.
    context.emit(data, std::string(code.text()));
}

// --- delete --------------------------------------------------------------------------------------

void delete_credential(Context& context, Args& args) {
    const bool yes = yes_flag(args);
    const Bytes name = credential_name(args);
    args.finish();
    SecretsSession session(context);
    const qb3::ListItem item = session.find(name);
    // The question comes after the credential is found and before any touch wait, so refusing
    // costs no touch.
    confirm_destructive(context, yes,
                        fmt::format("Delete the credential {} from the key at {}?",
                                    quoted_name(name), session.path()));
    try {
        const auto wait = session.touch_wait(item);
        session.with_pin([&] { session.app().delete_credential(name); });
    } catch (const SecretsAppException& failure) {
        rethrow_with_touch_hint(failure, item);
    }
    context.emit({{"path", session.path()}, {"name", json_text(name)}, {"deleted", true}},
                 fmt::format("Deleted the credential {}", quoted_name(name)));
}

void register_secrets_commands(Registry& registry) {
    // Each entry gives the command's words, its argument synopsis, its summary, the handler and
    // examples. The synopsis text is what the manual's COMMANDS section fonts word by word, so it
    // must keep the bracket and bar form.
    registry.add({"secrets list",
                  "[--pin]",
                  "List the credentials of a key's secrets app (with --pin also the PIN-protected "
                  "ones)",
                  list_credentials,
                  {},
                  {{"quillbox secrets list", "the credentials the key shows without its PIN"},
                   {"quillbox --json secrets list --pin",
                    "every credential, after the Passwords PIN, as JSON"}}});
    registry.add({"secrets add",
                  "NAME [--totp|--hotp [-|--secret-file FILE]] [--digits N] "
                  "[--algorithm SHA1|SHA256] [--counter N] [--login L] [--password-prompt] "
                  "[--comment C] [--touch] [--pin-protected]",
                  "Store a TOTP or HOTP credential and/or a login, password and comment; the "
                  "Base32 secret is typed without echo, read from standard input (-) or from a "
                  "file only its owner may read",
                  add_credential,
                  {},
                  {{"quillbox secrets add mail --totp",
                    "store a TOTP credential; the secret is asked for without echo"},
                   {"pass show otp/mail | quillbox secrets add mail --totp -",
                    "the same with the secret from another program"}}});
    registry.add({"secrets get",
                  "NAME [--show-password]",
                  "Show a credential's login and comment (and password with --show-password)",
                  get_credential,
                  {},
                  {{"quillbox secrets get mail --show-password",
                    "the login, comment and password stored under mail"}}});
    registry.add({"secrets code",
                  "NAME [--time UNIX]",
                  "Compute the current TOTP code, or the next HOTP code, of a credential",
                  compute_code,
                  {},
                  {{"quillbox secrets code mail", "the current code of the credential mail"}}});
    registry.add({"secrets delete",
                  "NAME [--yes]",
                  "Remove a credential from the key, after a confirmation",
                  delete_credential,
                  {},
                  {{"quillbox secrets delete mail", "remove mail after answering y"},
                   {"quillbox secrets delete --yes mail", "the same without a question"}}});
}

// A namespace-scope object whose construction hands register_secrets_commands to GroupRegistration
// during static initialization.
const GroupRegistration registration(register_secrets_commands);

}  // namespace

}  // namespace quillbox::cli
