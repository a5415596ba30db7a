/*
 * Holds the fixed table of Settings tree entries and answers lookups by State: an entry's row, its
 * display name, its optional description and the app it belongs to.
 */
#include "quillboxapp/settings_tab/entries.hpp"

#include <algorithm>

namespace quillboxapp {

// Each State appears exactly once, apps before their children, which is the order the tree is
// built in.
const std::array<SettingsEntry, 7> SETTINGS = {{
    {State::Fido, std::nullopt, "FIDO2",
     "FIDO2 is an authentication standard that enables secure and passwordless access to online "
     "services. It uses public key cryptography to provide strong authentication and protect "
     "against phishing and other security threats."},
    {State::FidoPin, State::Fido, "Pin Change", nullptr},
    {State::FidoPasskeys, State::Fido, "Passkeys",
     "The passkeys stored on this key, by site. Listing and deleting them needs the FIDO2 PIN, "
     "which is kept only while this key stays selected."},
    {State::FidoReset, State::Fido, "Factory Reset",
     "During a FIDO reset, the password is not set. All previously set credentials are removed. "
     "Any existing authentication data, such as U2F, Passkeys and FIDO2 authentication factors "
     "are deleted. After the reset, the user will need to re-register or re-enroll their "
     "authentication credentials to access the system or service again."},
    {State::Passwords, std::nullopt, "Passwords",
     "Within Passwords various credentials and 2FAs like OTPs can be stored and managed. "
     "Supported are: Plain usernames using a password, HOTPs, TOTPs, ReverseHOTPs and HMAC."},
    {State::PasswordsPin, State::Passwords, "Pin Change", nullptr},
    {State::PasswordsReset, State::Passwords, "Factory Reset",
     "This operation will unevitably remove all your credentials in Passwords!"},
}};

// A linear search over seven rows. Every State value needs a row in SETTINGS, because the find_if
// result is dereferenced unchecked.
const SettingsEntry& entry(State state) {
    return *std::find_if(SETTINGS.begin(), SETTINGS.end(),
                         [state](const SettingsEntry& e) { return e.state == state; });
}

QString entry_name(State state) {
    return QString::fromUtf8(entry(state).name);
}

QString entry_description(State state) {
    const char* description = entry(state).description;
    // A null description gives a null QString, which callers can test with isNull().
    return description != nullptr ? QString::fromUtf8(description) : QString();
}

// A child yields its parent, for example FidoPasskeys gives Fido. An app has no parent and yields
// itself, so Fido gives Fido.
State app_of(State state) {
    return entry(state).parent.value_or(state);
}

bool is_passwords(State state) {
    return app_of(state) == State::Passwords;
}

}  // namespace quillboxapp
