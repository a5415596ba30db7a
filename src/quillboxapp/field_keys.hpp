#pragma once
// Keyboard access to the action buttons inside a field (copy, show, generate...), which take no
// focus: with the field focused, Ctrl+C copies its whole value through its copy action when
// nothing in it is selected (a masked field never copies a selection), and the field's context
// menu (the Menu key, Shift+F10) offers its visible actions after the usual editing entries.

class QAction;
class QLineEdit;

namespace quillboxapp {

// `copy` may be null for a field without a copy action.
void add_keyboard_access(QLineEdit* field, QAction* copy);

}  // namespace quillboxapp
