#pragma once
// The window's size and position, kept between runs in the user's configuration folder
// (Quillbox/quillbox-app.ini under $XDG_CONFIG_HOME or ~/.config).

class QWidget;

namespace quillboxapp {

// Gives the window the size, position and maximised state it had when it last closed; nothing
// when there is none or it no longer fits a screen (Qt moves it onto one).
void restore_window_state(QWidget& window);
// Keeps the window's size, position and maximised state for the next run.
void save_window_state(const QWidget& window);

}  // namespace quillboxapp
