#pragma once
// The checks of the add and edit forms, apart from the widgets: which of the credential rules
// (quillbox/qb3/credential_rules.hpp) fail for the typed values, the messages they post, and the
// save button's tooltip.

#include <QString>
#include <QStringList>

#include <optional>

#include "quillbox/secure_bytes.hpp"

namespace quillboxapp {

inline const char* const SELECTOR_NONE = "None";
inline const char* const SELECTOR_HMAC = "HMAC";
inline const char* const SAVE_TOOLTIP = "Credential Save";
inline const char* const CANNOT_SAVE_TOOLTIP = "Credeantial cannot be saved:";

struct FormInput {
    QString name;
    QString login;
    QString password;
    QString comment;
    bool selector_enabled = false;
    QString selector;  // the selector's text: "None", "HOTP", "TOTP", "HMAC"
    QString otp;       // the secret as typed
    QString counter;   // the first HOTP counter as typed; empty for 0
};

struct FormCheck {
    // Every message posted, in order; the last one stays visible.
    QStringList messages;
    // The reasons shown in the tooltip, in order.
    QStringList reasons;
    bool can_save = true;

    QString tooltip() const;
};

FormCheck check_form(const FormInput& input);

// The typed secret without blanks and "-".
QString secret_text(const QString& otp);
// The secret as Base32 (padded or not, either case, blanks and "-" ignored); nothing when it is
// not Base32.
std::optional<quillbox::SecureBytes> read_base32(const QString& secret);

}  // namespace quillboxapp
