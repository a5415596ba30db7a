// The window comes back with the size and position it had when it was closed.
#include <QCoreApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>

#include "quillboxapp/gui.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"

using namespace quillboxapp;

namespace {

// A window on a machine without keys, closed as the user closes it.
class Window {
  public:
    Window() : platform_(machine_.platform()) {
        gui = new GUI(*qApp, apptest::log_file(), machine_.lister());
    }
    ~Window() { delete gui.data(); }
    // Closes the window as the user does; it deletes itself.
    bool close() {
        if (!gui->close())
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gui.isNull();
    }

    QPointer<GUI> gui;

  private:
    apptest::FakeMachine machine_;
    quillbox::platform::ScopedPlatform platform_;
};

}  // namespace

class WindowStateTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Quillbox", "quillbox-app").clear();
    }

    void size_and_position_come_back_after_a_close() {
        QRect chosen;
        {
            Window first;
            QVERIFY(QTest::qWaitForWindowExposed(first.gui));
            const QRect screen = first.gui->screen()->availableGeometry();
            chosen = QRect(screen.topLeft() + QPoint(70, 40), QSize(880, 590));
            first.gui->setGeometry(chosen);
            QTRY_COMPARE(first.gui->geometry(), chosen);
            QVERIFY(first.close());
        }
        Window second;
        QVERIFY(QTest::qWaitForWindowExposed(second.gui));
        QCOMPARE(second.gui->geometry(), chosen);

        // A maximised window opens maximised again.
        second.gui->showMaximized();
        QTRY_VERIFY(second.gui->isMaximized());
        QVERIFY(second.close());
        Window third;
        QVERIFY(QTest::qWaitForWindowExposed(third.gui));
        QTRY_VERIFY(third.gui->isMaximized());
    }

    // Without a saved state, and with a state that is not one (a damaged file), the window opens
    // with its own size.
    void without_a_usable_state_the_window_opens_as_designed() {
        QSize designed;
        {
            Window fresh;
            QVERIFY(QTest::qWaitForWindowExposed(fresh.gui));
            designed = fresh.gui->size();
        }
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Quillbox", "quillbox-app")
            .setValue("window/geometry", QByteArray("not a geometry"));
        Window damaged;
        QVERIFY(QTest::qWaitForWindowExposed(damaged.gui));
        QCOMPARE(damaged.gui->size(), designed);
    }
};

QUILLBOX_APP_TEST_MAIN(WindowStateTest)
#include "window_state_test.moc"
