#pragma once
// What the window tells assistive technologies (screen readers, braille displays) beyond what
// Qt's widgets tell by themselves:
// - the role of a widget whose kind Qt cannot guess (the status line is a status bar, its text an
//   alert, an icon an image, the "More options" button a disclosure that is expanded or
//   collapsed);
// - alerts: a text that needs the user's action is presented at once, wherever the focus is;
// - nothing typed into a masked field (PINs, passwords) leaves in an accessibility event: Qt's
//   line edit reports every inserted and removed character with the event, masked or not, while
//   reading the field itself gives nothing. The events of masked fields carry one "*" per
//   character instead, as the field's value does.

#include <QAccessible>
#include <QString>

#include <memory>

class QAbstractButton;
class QLabel;
class QWidget;

namespace quillboxapp::accessibility {

// Installs the interfaces of the roles below and the filter of masked fields' events, once per
// process. Needs the application object (its own interfaces must come first).
void install();

// What assistive technologies are told `widget` is, for the rest of its life.
void set_role(QWidget* widget, QAccessible::Role role);

// A button that shows and hides `part` of the form: a button that is expanded while the part is
// shown, rather than a check box.
void set_disclosure(QAbstractButton* button, QWidget* part);

// Presents the label's text now, interrupting: the label (an alert, see set_role) appears anew,
// and the platform hears an alert event.
void alert(QLabel* label);

// What a masked field's event carries instead of `text`.
QString masked(const QString& text);

// The event that leaves instead of `event`: for a change of a masked field's text, the same
// change with its texts masked; null for any other event, which leaves as it is.
std::unique_ptr<QAccessibleEvent> without_secrets(const QAccessibleEvent& event);

}  // namespace quillboxapp::accessibility
