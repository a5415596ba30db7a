// `secrets import`: credentials from enrolment links (otpauth://, otpauth-migration://), typed
// or piped in, or read from the QR codes of a picture.
//
// A link holds its secret, so it is treated like one: never taken from the command line, never
// printed (the dry run shows everything else), wiped after use.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/failure_text.hpp"
#include "cli/secrets_session.hpp"
#include "cli/terminal.hpp"
#include "qr_image/qr_image.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/qb3/credential_rules.hpp"
#include "quillbox/qb3/otpauth.hpp"

namespace quillbox::cli {

namespace {

using qb3::OtpAuthEntry;

// This text is used for the usage error thrown when any positional argument is given. It names the
// three ways a link may be given instead.
constexpr const char* LINK_ON_COMMAND_LINE =
    "An otpauth link holds its secret and is never taken from the command line, where other "
    "users can read it and the shell history keeps it. Leave it out to paste it without echo, "
    "pipe it to standard input, or give its QR code with --qr IMAGE";

// Sha256 maps to "SHA256"; any other value is shown as "SHA1".
std::string algorithm_name(qb3::Algorithm algorithm) {
    return algorithm == qb3::Algorithm::Sha256 ? "SHA256" : "SHA1";
}

// The links of the picture's QR codes; other codes are passed over.
std::vector<SecureBytes> links_in_picture(const std::string& path) {
    const QImage image = qrimage::load_image(QString::fromStdString(path));
    std::vector<SecureBytes> links;
    // Every decoded code is counted, so the two errors below can tell a picture with no QR code
    // from one whose codes hold no otpauth link.
    std::size_t codes = 0;
    for (auto& text : qrimage::read_qr_codes(image)) {
        ++codes;
        // Texts that fail the otpauth check are passed over, and those that pass are moved into
        // the result.
        if (qb3::looks_like_otpauth(text.text()))
            links.push_back(std::move(text));
    }
    if (codes == 0)
        throw Error(fmt::format("No QR code found in {}", path));
    // For example, a picture whose only code holds other text gives `codes` 1 and no links, so
    // this second error is the one thrown.
    if (links.empty())
        throw Error(fmt::format("The QR code in {} holds no otpauth link", path));
    return links;
}

// An entry that passed every name check, stored together with the name it will be registered
// under, which is computed once.
struct Planned {
    OtpAuthEntry entry;
    std::string name;
};

// This JSON record never includes the secret. `counter` appears only for HOTP entries.
nlohmann::json describe(const Planned& planned) {
    nlohmann::json data = {{"name", planned.name},
                           {"kind", kind_name(planned.entry.kind)},
                           {"algorithm", algorithm_name(planned.entry.algorithm)},
                           {"digits", planned.entry.digits}};
    if (planned.entry.kind == qb3::Kind::Hotp)
        data["counter"] = planned.entry.counter;
    return data;
}

// An HOTP entry named Acme:bob with SHA256, 8 digits and counter 5 gives `HOTP "Acme:bob", SHA256,
// 8 digits, counter 5`.
std::string summary(const Planned& planned) {
    std::string text = fmt::format("{} {}, {}, {} digits", kind_name(planned.entry.kind),
                                   quoted_name(to_bytes(planned.name)),
                                   algorithm_name(planned.entry.algorithm), planned.entry.digits);
    if (planned.entry.kind == qb3::Kind::Hotp)
        text += fmt::format(", counter {}", planned.entry.counter);
    return text;
}

void import_credentials(Context& context, Args& args) {
    const auto picture = args.option("qr");
    const bool dry_run = args.flag("dry-run");
    const bool touch = args.flag("touch");
    const bool pin_protected = args.flag("pin-protected");
    // Any positional argument is taken to be a link, so it is rejected with the explanation rather
    // than used.
    if (args.has_positional())
        throw UsageError(LINK_ON_COMMAND_LINE);
    args.finish();

    // Everything is read and checked before the key is opened: a mistake spends no PIN.
    std::vector<SecureBytes> links;
    // With --qr every link found in the picture is used; otherwise a single link is read through
    // `read_secret`, with its prompts sent to standard error.
    if (picture)
        links = links_in_picture(*picture);
    else
        links.push_back(read_secret("otpauth link: ", "otpauth link", context.err));

    std::vector<Planned> planned;
    std::vector<std::string> refused;
    std::set<std::string> names;
    for (const auto& link : links) {
        // The parser's own refusals (unsupported algorithm, period or digits) join the name
        // refusals in one list, which is shown first.
        qb3::OtpAuthBatch batch = qb3::parse_otpauth(link.text());
        refused.insert(refused.end(), batch.refused.begin(), batch.refused.end());
        for (auto& entry : batch.entries) {
            std::string name = entry.name();
            // Each entry gets exactly one outcome: one of three name faults, a duplicate, or
            // planned.
            const auto fault = qb3::name_fault(name);
            if (fault == qb3::NameFault::Missing) {
                refused.push_back("An entry without issuer or account has no name");
            } else if (fault == qb3::NameFault::TooShort) {
                refused.push_back(
                    fmt::format("The name {} is too short", quoted_name(to_bytes(name))));
            } else if (fault == qb3::NameFault::TooLong) {
                refused.push_back(fmt::format("The name {} is too long for the key",
                                              quoted_name(to_bytes(name))));
            } else if (!names.insert(name).second) {
                refused.push_back(fmt::format("The name {} comes twice in the link",
                                              quoted_name(to_bytes(name))));
            } else {
                planned.push_back({std::move(entry), std::move(name)});
            }
        }
    }

    nlohmann::json results = nlohmann::json::array();
    std::string text;
    // Reasons and names come from the link: every line is escaped on its way out.
    const auto line = [&](const std::string& words) {
        text += words + "\n";
        context.line(words);
    };
    for (const auto& reason : refused)
        line("Not importable: " + reason);

    // `failed` starts at the number of refused entries, so a refused entry alone already gives
    // exit status 1.
    std::size_t failed = refused.size();
    // A dry run never builds a `SecretsSession`, so the key is not opened and no PIN is asked for.
    if (dry_run) {
        for (const auto& item : planned) {
            results.push_back(describe(item));
            line("Would add the " + summary(item));
        }
    } else if (!planned.empty()) {
        SecretsSession session(context);
        // A new session starts unverified, so --pin-protected asks for the PIN before the first
        // registration.
        if (pin_protected && !session.pin_verified())
            session.verify_pin();
        std::set<Bytes> taken;
        // Only the credentials the key shows are listed here, so PIN-protected names appear only
        // once the PIN is verified (always true with --pin-protected).
        for (const auto& item : session.list(false))
            taken.insert(item.label);
        for (const auto& item : planned) {
            nlohmann::json result = describe(item);
            const Bytes name = to_bytes(item.name);
            std::optional<std::string> failure;
            // A name already on the key fails without any request being sent; the names planned in
            // this run are already unique among themselves.
            if (taken.contains(name)) {
                failure = "a credential with this name already exists";
            } else {
                qb3::CredentialRegistration registration;
                registration.kind = item.entry.kind;
                registration.algorithm = item.entry.algorithm;
                registration.digits = item.entry.digits;
                // The counter is copied for every kind, including TOTP.
                registration.initial_counter_value = item.entry.counter;
                registration.secret = item.entry.secret;
                registration.touch_button_required = touch;
                registration.pin_based_encryption = pin_protected;
                try {
                    // If the key refuses for want of a PIN, `with_pin` asks for it and tries the
                    // registration once more.
                    session.with_pin(
                        [&] { session.app().register_credential(name, registration); });
                } catch (const qb3::SecretsAppException& refusal) {
                    failure = failure_text(refusal);
                }
            }
            result["added"] = !failure;
            if (failure) {
                ++failed;
                result["error"] = *failure;
                line(fmt::format("Not added: {}: {}", summary(item), *failure));
            } else {
                line("Added the " + summary(item));
            }
            results.push_back(std::move(result));
        }
    }
    // This message appears only when the links yielded nothing at all, neither a credential nor a
    // refusal.
    if (planned.empty() && refused.empty())
        line("The link holds no credentials");
    if (context.json)
        context.emit({{"dry_run", dry_run}, {"credentials", results}, {"not_importable", refused}},
                     text);
    // The exit comes after every line and the JSON have been written, and it carries an empty
    // message because the reasons are already shown.
    if (failed > 0)
        throw CommandExit(1, "");
}

void register_import_command(Registry& registry) {
    registry.add({"secrets import",
                  "[--qr IMAGE] [--dry-run] [--touch] [--pin-protected]",
                  "Store the TOTP and HOTP credentials of an otpauth:// link or an "
                  "otpauth-migration:// batch, pasted without echo, read from standard input or "
                  "from the QR codes of a picture",
                  import_credentials,
                  "Each credential is named Issuer:account. The link itself is never an "
                  "argument: it holds the secret.\n"
                  "--dry-run shows what would be added (never the secret) without opening the "
                  "key.\n"
                  "Links the key cannot store (SHA512, periods other than 30 seconds, other than "
                  "6 or 8 digits)\nare refused, naming the value. The exit status is 1 when any "
                  "credential was not added.\n",
                  {{"quillbox secrets import --qr screenshot.png --dry-run",
                    "what the QR codes of the picture would add, without adding it"},
                   {"quillbox secrets import < links.txt", "the links of a file, one per line"}}});
}

const GroupRegistration registration(register_import_command);

}  // namespace

}  // namespace quillbox::cli
