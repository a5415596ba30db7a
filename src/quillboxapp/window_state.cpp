/*
 * Saves and restores the main window's geometry as Qt's geometry bytes under one key of a per-user
 * INI settings file.
 */
#include "quillboxapp/window_state.hpp"

#include <QByteArray>
#include <QSettings>
#include <QWidget>

namespace quillboxapp {

namespace {

const QString GEOMETRY_KEY = QStringLiteral("window/geometry");

QSettings store() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillbox"),
                     QStringLiteral("quillbox-app"));
}

}  // namespace

void restore_window_state(QWidget& window) {
    const QByteArray geometry = store().value(GEOMETRY_KEY).toByteArray();
    // Nothing is stored before the first save; the window then keeps its own default geometry.
    if (!geometry.isEmpty())
        window.restoreGeometry(geometry);
}

void save_window_state(const QWidget& window) {
    QSettings settings = store();
    settings.setValue(GEOMETRY_KEY, window.saveGeometry());
    settings.sync();
}

}  // namespace quillboxapp
