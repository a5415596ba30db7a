/*
 * Computes a PinCheck from the three PIN fields in one pass. Each failing rule sets blocked, and
 * its reason is either added only to the save tooltip or also posted as a status message. The
 * messages list starts with one empty entry, followed by the posted reasons in order. The tooltip
 * starts with the blocked heading and is replaced by the allowed text when nothing blocks.
 */
#include "quillboxapp/settings_tab/pin_check.hpp"

namespace quillboxapp {

namespace {

// Collects the reasons that block saving.
class Reasons {
  public:
    explicit Reasons(PinCheck& check) : check_(check) {}

    // Each reason becomes a new tooltip line prefixed with "- ".
    void add(const QString& line) { check_.tooltip += QStringLiteral("\n- ") + line; }
    // Posted and added to the tooltip.
    void post(const QString& line) {
        check_.messages << line;
        add(line);
    }

  private:
    PinCheck& check_;
};

}  // namespace

// toUcs4 merges surrogate pairs, so a character outside the BMP counts as 1 rather than 2.
qsizetype characters(const QString& text) {
    return static_cast<qsizetype>(text.toUcs4().size());
}

PinCheck check_pin_fields(const PinFields& fields) {
    PinCheck check;
    // The leading empty message comes first in every result.
    check.messages << QString();
    check.tooltip = SAVE_TOOLTIP_BLOCKED;
    Reasons reasons(check);
    bool blocked = false;

    const qsizetype current = characters(fields.current);
    // A disabled current field, as on a key without a PIN, adds no rule.
    if (fields.current_enabled) {
        blocked |= current < MIN_PIN_LENGTH;
        if (current == 0)
            reasons.add(QStringLiteral("Enter your Current Password"));
        check.current_action = current > 0;
        if (current > 0 && current < MIN_PIN_LENGTH)
            reasons.post(QStringLiteral("Current Password is too short"));
    }

    const qsizetype new_length = characters(fields.new_pin);
    blocked |= new_length < MIN_PIN_LENGTH;
    if (new_length == 0) {
        const QString line = QStringLiteral("Enter your New Password");
        // A missing new PIN is posted only once the current PIN is long enough; otherwise it stays
        // in the tooltip alone.
        if (current >= MIN_PIN_LENGTH)
            reasons.post(line);
        else
            reasons.add(line);
    }
    check.new_action = new_length > 0;
    if (new_length > 0 && new_length < MIN_PIN_LENGTH)
        reasons.post(QStringLiteral("New Password is too short"));

    const qsizetype repeat = characters(fields.repeat);
    if (repeat == 0) {
        blocked = true;
        reasons.add(QStringLiteral("Repeat your New Password"));
    }
    check.repeat_action = repeat > 0;
    // The comparison uses whole strings, so a partly typed repeat already counts as a mismatch.
    if (repeat > 0 && fields.repeat != fields.new_pin) {
        blocked = true;
        reasons.post(QStringLiteral("Repeat Password are not equal"));
        check.mismatch_mark = true;
    }
    // Example: new "12" and repeat "12" give neither mark, because 2 is below MIN_PIN_LENGTH.
    // Saving is still blocked by the new PIN's length.
    check.match_mark = repeat >= MIN_PIN_LENGTH && fields.repeat == fields.new_pin;

    check.save_enabled = !blocked;
    if (check.save_enabled)
        check.tooltip = SAVE_TOOLTIP_ALLOWED;
    return check;
}

}  // namespace quillboxapp
