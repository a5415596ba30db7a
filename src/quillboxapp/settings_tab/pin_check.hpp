#pragma once
// The check of the PIN change form, run on every change of its three fields: which messages to
// post, whether saving is allowed and why not, and which field actions and marks to show.

#include <QString>
#include <QStringList>

namespace quillboxapp {

// Fewer characters than this (counted in characters, not bytes) are too short for a PIN.
inline constexpr qsizetype MIN_PIN_LENGTH = 4;

struct PinFields {
    QString current;
    bool current_enabled = false;  // disabled while the key has no PIN
    QString new_pin;
    QString repeat;
};

struct PinCheck {
    // Posted to the status line in this order; the first is always empty, the last stays visible.
    QStringList messages;
    QString tooltip;
    bool save_enabled = false;
    // The show/hide actions of the current, new and repeated PIN fields.
    bool current_action = false;
    bool new_action = false;
    bool repeat_action = false;
    // On the repeated PIN: equal to the new PIN, or not.
    bool match_mark = false;
    bool mismatch_mark = false;
};

inline const QString SAVE_TOOLTIP_BLOCKED = QStringLiteral("Credential cannot be saved:");
inline const QString SAVE_TOOLTIP_ALLOWED = QStringLiteral("Credential Save");

PinCheck check_pin_fields(const PinFields& fields);

// The number of characters (code points) of `text`.
qsizetype characters(const QString& text);

}  // namespace quillboxapp
