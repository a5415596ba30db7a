// `quillbox fido2 credentials`: the passkeys (discoverable FIDO2 credentials) on a key: how many
// there are and how many more fit, which sites hold them, and deleting one. Every request needs
// the FIDO2 PIN, read once per command without echo from the terminal or from standard input.

#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/confirmation.hpp"
#include "cli/failure_text.hpp"
#include "cli/fido2_key.hpp"
#include "cli/secrets_session.hpp"
#include "cli/terminal.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/credential_management.hpp"

namespace quillbox::cli {

namespace {

using fido2::ClientPin;
using fido2::CredentialManagement;
using fido2::Passkey;

// Reinterprets the string's own bytes without copying. The view is valid only while text lives, so
// callers pass it straight into json_text or display_text.
ByteView view_of(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// An absent name becomes JSON null. A present one goes through json_text on its raw bytes.
nlohmann::json json_name(const std::optional<std::string>& name) {
    return name ? nlohmann::json(json_text(view_of(*name))) : nlohmann::json(nullptr);
}

// "ada (Ada Lovelace)", "ada", "(Ada Lovelace)" or "(no user name)", escaped for the terminal.
std::string user_text(const Passkey& passkey) {
    // The blank before the parenthesis appears only when a user name was written first. Both names
    // pass through display_text.
    std::string text;
    if (passkey.user_name)
        text = display_text(view_of(*passkey.user_name));
    if (passkey.display_name)
        text += fmt::format("{}({})", text.empty() ? "" : " ",
                            display_text(view_of(*passkey.display_name)));
    return text.empty() ? "(no user name)" : text;
}

// The key's credential management with the PIN asked once; the command's failures in words.
class PasskeySession {
  public:
    // Members are built in declaration order, so key_ must stay declared before client_ and
    // manager_, which both use key_.fido. The PIN is read in the body, only after the key has been
    // opened.
    explicit PasskeySession(const Context& context)
        : key_(context), client_(*key_.fido), manager_(*key_.fido) {
        pin_ = read_secret("FIDO2 PIN: ", "FIDO2 PIN", context.err);
    }

    std::string path() const { return key_.path(); }

    // The return type is deduced from the request's result. Any Error it throws goes to
    // pin_failure with the operation's name and the session's ClientPin.
    template <class Request>
    auto run(std::string_view operation, Request&& request) {
        try {
            return request(manager_, pin_);
        } catch (const Error& e) {
            pin_failure(operation, e, client_);
        }
    }

  private:
    Fido2Key key_;
    ClientPin client_;
    CredentialManagement manager_;
    // Read once per session and handed to every request, so a command that makes two requests,
    // such as delete, still asks only once.
    SecureBytes pin_;
};

nlohmann::json metadata_json(const std::string& path, const fido2::CredentialsMetadata& metadata) {
    return {{"path", path}, {"existing", metadata.existing}, {"remaining", metadata.remaining}};
}

std::string metadata_text(const fido2::CredentialsMetadata& metadata) {
    // The same metadata feeds both the info command and the head of the list output.
    return fmt::format("Passkeys:       {}\nRoom for:       {} more\n", metadata.existing,
                       metadata.remaining);
}

void show_metadata(Context& context, Args& args) {
    args.finish();
    PasskeySession session(context);
    const auto metadata = session.run("Reading the passkeys", [](auto& manager, const auto& pin) {
        return manager.metadata(pin);
    });
    context.emit(metadata_json(session.path(), metadata), metadata_text(metadata));
}

// JSON and text are built in one pass over the relying parties. JSON strings go through json_text,
// and the terminal text goes through display_text.
void list_passkeys(Context& context, Args& args) {
    args.finish();
    PasskeySession session(context);
    const auto inventory = session.run("Listing the passkeys", [](auto& manager, const auto& pin) {
        return manager.inventory(pin);
    });
    nlohmann::json data = metadata_json(session.path(), inventory.metadata);
    data["relying_parties"] = nlohmann::json::array();
    std::string text = metadata_text(inventory.metadata);
    for (const auto& entry : inventory.parties) {
        nlohmann::json passkeys = nlohmann::json::array();
        text += fmt::format("\n{}", display_text(view_of(entry.party.id)));
        // A site's name is printed only when present and different from its ID, so "example.com
        // (example.com)" never appears.
        if (entry.party.name && *entry.party.name != entry.party.id)
            text += fmt::format(" ({})", display_text(view_of(*entry.party.name)));
        text += '\n';
        for (const Passkey& passkey : entry.passkeys) {
            passkeys.push_back({{"credential_id", to_hex(passkey.credential_id)},
                                {"user_id", to_hex(passkey.user_id)},
                                {"user_name", json_name(passkey.user_name)},
                                {"display_name", json_name(passkey.display_name)}});
            text +=
                fmt::format("  {}\n    ID {}\n", user_text(passkey), to_hex(passkey.credential_id));
        }
        data["relying_parties"].push_back({{"id", json_text(view_of(entry.party.id))},
                                           {"name", json_name(entry.party.name)},
                                           {"credentials", std::move(passkeys)}});
    }
    // The counts are printed even when empty, and this sentence follows them. In JSON,
    // relying_parties is then an empty array.
    if (inventory.parties.empty())
        text += "\nNo passkeys on this key\n";
    context.emit(data, text);
}

// A ValueError from from_hex and an empty argument both lead to the same usage message. For
// example, "3f2a" gives two bytes, while an empty argument gives no bytes and is refused.
Bytes credential_id_argument(const std::string& text) {
    const std::string rule =
        "The credential ID must be hexadecimal, as quillbox fido2 credentials list shows it";
    Bytes id;
    try {
        id = from_hex(text);
    } catch (const ValueError&) {
        throw UsageError(rule);
    }
    if (id.empty())
        throw UsageError(rule);
    return id;
}

void delete_passkey(Context& context, Args& args, bool yes) {
    // The positional argument is taken before args.finish(), and the ID is checked before the PIN
    // is asked for.
    const Bytes id = credential_id_argument(args.positional("credential ID"));
    args.finish();
    PasskeySession session(context);
    // Looked up first: the message names the site and the user, and an unknown ID sends nothing.
    const auto inventory = session.run("Listing the passkeys", [](auto& manager, const auto& pin) {
        return manager.inventory(pin);
    });
    // An ID that no listed passkey has ends the command before any question or deletion.
    const auto passkey = inventory.find(id);
    if (!passkey)
        throw Error(
            fmt::format("The key at {} has no passkey with the ID {}", session.path(), to_hex(id)));
    // The question names the user and the site found in the listing, and --yes skips it.
    confirm_destructive(
        context, yes,
        fmt::format("Delete the passkey of {} for {} from the key at {}?", user_text(*passkey),
                    display_text(view_of(passkey->rp_id)), session.path()));
    session.run("Deleting the passkey", [&id](auto& manager, const auto& pin) {
        manager.remove(id, pin);
        return true;
    });
    // The reply reuses the site and user names from the listing taken before the deletion.
    context.emit(
        {{"path", session.path()},
         {"credential_id", to_hex(id)},
         {"rp_id", json_text(view_of(passkey->rp_id))},
         {"user_name", json_name(passkey->user_name)},
         {"deleted", true}},
        fmt::format("Deleted the passkey of {} for {} from the key at {}", user_text(*passkey),
                    display_text(view_of(passkey->rp_id)), session.path()));
}

// One command with an action word: the completion and the manual know commands of two words.
void credentials(Context& context, Args& args) {
    // --yes is read before the action. Without a positional argument the action is list, so "fido2
    // credentials" alone lists the passkeys.
    const bool yes = yes_flag(args);
    const std::string action = args.has_positional() ? args.positional("action") : "list";
    // --yes is refused with list and info even though those actions never ask anything.
    if (yes && action != "delete")
        throw UsageError("--yes only goes with delete");
    // Actions match exactly. Each handler calls args.finish() itself after taking any further
    // positional argument.
    if (action == "list")
        list_passkeys(context, args);
    else if (action == "info")
        show_metadata(context, args);
    else if (action == "delete")
        delete_passkey(context, args, yes);
    else
        throw UsageError("Unknown action " + action +
                         " for fido2 credentials; use list, info or delete ID");
}

// A single command entry covers all three actions; the action word is parsed inside credentials.
void register_credential_commands(Registry& registry) {
    registry.add({"fido2 credentials",
                  "[list|info|delete ID [--yes]]",
                  "The passkeys on the key: list them by site (the default), show how many more "
                  "fit, or delete the one with that ID after a confirmation (asks for the FIDO2 "
                  "PIN)",
                  credentials,
                  {},
                  {{"quillbox fido2 credentials", "the passkeys by site, with their IDs"},
                   {"quillbox fido2 credentials delete 3f2a... --yes",
                    "delete one passkey without a question"}}});
}

// Constructed at static initialisation, handing register_credential_commands to GroupRegistration.
const GroupRegistration registration(register_credential_commands);

}  // namespace

}  // namespace quillbox::cli
