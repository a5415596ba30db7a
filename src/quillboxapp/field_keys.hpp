#pragma once
// Keyboard access to the action buttons inside a field (copy, show, generate...):
// - Tab reaches them, right after their field (Qt's own take no focus);
// - with the field focused, Ctrl+C copies its whole value through its copy action when nothing in
//   it is selected (a masked field never copies a selection);
// - the field's context menu (the Menu key, Shift+F10) offers its visible actions after the usual
//   editing entries.

#include <initializer_list>

class QAction;
class QLineEdit;

namespace quillboxapp {

// `copy` may be null for a field without a copy action.
void add_keyboard_access(QLineEdit* field, QAction* copy);

// Puts the buttons of the field's actions into the Tab order, right after the field. The buttons
// of `marks` only show a state (PINs match, a search icon): they stay out of the Tab order and are
// told as images. Call it once the field has all its actions.
void make_field_buttons_reachable(QLineEdit* field, std::initializer_list<QAction*> marks = {});

}  // namespace quillboxapp
