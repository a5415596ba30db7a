#pragma once
// The entries of the Settings tab's tree: two apps, each with its PIN change and its reset, and
// the passkeys of the FIDO2 app.

#include <QString>

#include <array>
#include <optional>

namespace quillboxapp {

enum class State {
    Fido,
    FidoPin,
    FidoPasskeys,
    FidoReset,
    Passwords,
    PasswordsPin,
    PasswordsReset
};

struct SettingsEntry {
    State state;
    std::optional<State> parent;
    const char* name;
    const char* description;  // nullptr: none
};

// In tree order: the apps first, then their entries.
extern const std::array<SettingsEntry, 7> SETTINGS;

const SettingsEntry& entry(State state);
QString entry_name(State state);
QString entry_description(State state);

// The app an entry belongs to.
State app_of(State state);
bool is_passwords(State state);

}  // namespace quillboxapp
