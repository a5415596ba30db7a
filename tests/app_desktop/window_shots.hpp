#pragma once
// What the screenshot programs of this folder share: the window as the display shows it, and the
// way they give up.

#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace desktoptest {

// Saves the window with its frame as the display shows it.
inline bool save_window(QWidget& window, const QString& file) {
    QTest::qWait(400);  // let the last paint reach the display
    const QRect area = window.frameGeometry();
    return window.screen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(file);
}

// Says what failed, for the program `program`; the exit status to return.
inline int fail(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    return 1;
}

}  // namespace desktoptest
