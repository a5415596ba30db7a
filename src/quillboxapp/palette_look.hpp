#pragma once
// The window in the desktop's light or dark palette. Icons drawn in the interface's ink and texts
// with a colour of their own follow the palette instead of a fixed colour:
// - an SVG icon whose ink is INK_COLOUR is drawn in the palette's button text colour when the
//   palette is dark (coloured icons keep their colours);
// - a widget of a form with the dynamic property "paletteRole" gets its colours from the role:
//   "sidebar" (the device column's background), "ink" (labels of fields), "secondary" (hints),
//   "warning", "error" (texts). They change with the desktop's palette while the window is open.

#include <QIcon>
#include <QString>

class QColor;
class QPalette;
class QWidget;

namespace quillboxapp {

inline constexpr const char* INK_COLOUR = "#4a5560";

// Texts with a colour of their own keep a contrast of at least 4.5:1 to the window (and the
// device column) they are drawn on, in both palettes.
inline constexpr double TEXT_CONTRAST = 4.5;

// The contrast ratio of two colours as the Web Content Accessibility Guidelines define it: from 1
// (the same) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// Whether the palette shows dark windows with light text.
bool is_dark(const QPalette& palette);

// The icon of the SVG file at `path`, drawn as described above.
QIcon palette_icon(const QString& path);

// Gives every widget under `root` (and `root`) with a "paletteRole" its colours, now and whenever
// the application's palette changes.
void follow_palette(QWidget* root);

}  // namespace quillboxapp
