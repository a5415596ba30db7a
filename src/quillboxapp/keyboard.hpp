#pragma once
// The window's keyboard shortcuts, for what lies on another tab or out of the way:
//   F5, Ctrl+R    refresh: the credentials on the Passwords tab, the list of keys elsewhere
//   Ctrl+N        add a credential (on the Passwords tab, which it opens)
//   Alt+Home      back to the welcome page
//   F1            the documentation
//   Enter         presses the focused button, as Space does
// The key buttons of the column carry Alt+1...9 themselves (Qb3Button::set_position). Ctrl+C in a
// field copies its whole value when nothing in it is selected, and Shift+F10 or the Menu key
// offers the field's buttons (see field_keys).

namespace quillboxapp {

class GUI;

void install_shortcuts(GUI& gui);

}  // namespace quillboxapp
