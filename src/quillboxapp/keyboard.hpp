#pragma once
// The window's keyboard shortcuts, for what the mouse reaches through buttons that take no focus
// or lie on another tab:
//   F5, Ctrl+R    refresh: the credentials on the Passwords tab, the list of keys elsewhere
//   Ctrl+N        add a credential (on the Passwords tab, which it opens)
//   Alt+1...9     show the first... ninth key of the column
//   Alt+Home      back to the welcome page
//   F1            the documentation
// Ctrl+C in a field copies its whole value when nothing in it is selected (see secrets_tab).

namespace quillboxapp {

class GUI;

void install_shortcuts(GUI& gui);

}  // namespace quillboxapp
