// After a firmware update the keyboard focus is back on the button that started it, once the
// window has listed the keys anew, whether the user stopped the update at its first question or
// the update failed; an update that did not succeed is presented as an alert.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/information_box.hpp"
#include "quillboxapp/overview_tab/overview_tab.hpp"
#include "quillboxapp/prompt_box.hpp"
#include "support/app_test.hpp"
#include "update/support/rig.hpp"

using namespace quillboxapp;
using namespace std::chrono_literals;

namespace {

// The object name of the window's focused widget (the one that gets the focus when the window is
// active again after the question), or "(nothing)".
QString focused(const QWidget* window) {
    QWidget* widget = window->focusWidget();
    return widget == nullptr ? QStringLiteral("(nothing)") : widget->objectName();
}

// The button that goes on with the update, whatever it is called.
QAbstractButton* accept_button(QMessageBox* box) {
    for (QAbstractButton* button : box->buttons()) {
        const auto role = box->buttonRole(button);
        if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole)
            return button;
    }
    return nullptr;
}

}  // namespace

class UpdateFocusTest : public QObject {
    Q_OBJECT
  private slots:
    void focus_returns_to_the_update_button_and_failures_alert() {
        // The release's stand-in images are refused before the key is rebooted.
        update_test::ReleaseBench releases;
        releases.release("v1.8.3");
        quillbox::sim::Simulator simulator;
        quillbox::sim::KeyDescription description;
        description.id = "qb3";
        description.reboot_delay = 50ms;
        releases.provision(description);
        simulator.add_key(description);
        quillbox::platform::ScopedPlatform platform(simulator.platform());

        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file());
        gui->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(gui));
        const auto settled = [&] {
            return QTest::qWaitFor(
                [&] {
                    return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui) &&
                           gui->busy_count() == 0 && !gui->overview().update_running();
                },
                20000);
        };
        QVERIFY(settled());
        QSignalSpy alerts(&gui->info_box(), &InfoBox::alerted);
        QMessageBox* question = gui->prompt_box().box();

        for (const bool cancel : {true, false}) {
            const DeviceDataPtr before = gui->selected();
            auto* update = gui->findChild<QPushButton*>(QStringLiteral("btn_update"));
            update->setFocus();
            QTest::keyClick(update, Qt::Key_Space);
            QTRY_VERIFY(question->isVisible());
            if (cancel) {
                QTest::keyClick(question, Qt::Key_Escape);
            } else {
                QAbstractButton* go_on = accept_button(question);
                QVERIFY(go_on != nullptr);
                go_on->click();
            }
            // The window lists the keys anew: a new record for the same key.
            QTRY_VERIFY_WITH_TIMEOUT(gui->selected() && gui->selected() != before, 20000);
            QVERIFY(settled());
            QTRY_COMPARE(focused(gui), QStringLiteral("btn_update"));
            QCOMPARE(alerts.size(), cancel ? 1 : 2);
            const QString alert = alerts.last().at(0).toString();
            QVERIFY2(alert.startsWith(cancel ? QStringLiteral("Quillbox 3 update aborted")
                                             : QStringLiteral("Quillbox 3 update failed")),
                     qPrintable(alert));
        }
        delete gui.data();
    }
};

QUILLBOX_APP_TEST_MAIN(UpdateFocusTest)
#include "update_focus_test.moc"
