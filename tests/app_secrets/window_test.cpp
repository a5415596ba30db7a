// The Passwords tab in the main window: what its jobs leave in the shared status line.
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>

#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"
#include "support/app_test.hpp"
#include "support/secrets_fixture.hpp"

using namespace quillboxapp;
using namespace secretstest;
using nlohmann::json;

namespace {

constexpr int PASSWORDS_TAB = 1;

// Index of the Passwords page in the "tabs" widget; it is also the index passed to view(), so the
// two must stay in step.
class Window {
  public:
    // The simulated key is built from `secrets` in the initializer list, before the GUI is
    // created.
    explicit Window(const json& secrets) : key(secrets) {
        gui = new GUI(*qApp, apptest::log_file());
    }
    // Going through the QPointer makes this a no-op if the GUI was already destroyed, since data()
    // is then null.
    ~Window() { delete gui.data(); }

    // True once exactly `count` device buttons exist and identities are shown; false after 5
    // seconds.
    bool wait_for_keys(std::size_t count) {
        return QTest::qWaitFor(
            [&] {
                return gui->device_buttons().size() == count && apptest::identities_shown(*gui);
            },
            5000);
    }
    QString status() const { return gui->findChild<QLabel*>(QStringLiteral("status"))->text(); }
    QCheckBox* filter() const { return gui->findChild<QCheckBox*>(QStringLiteral("is_protected")); }

    SimKey key;
    QPointer<GUI> gui;
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT
  private slots:
    // "PIN validation failed" goes once the right PIN is typed, and with the key that failed.
    void a_pin_error_goes_with_the_success_that_follows_it() {
        Window w(
            json{{"pin", "1234"},
                 {"credentials", {{{"name", "bank"}, {"kind", "PWS"}, {"pin_protected", true}}}}});
        QVERIFY(w.wait_for_keys(1));
        w.gui->findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(PASSWORDS_TAB);
        // Lets the tab's own start-up jobs finish, so the filter toggle below is not mixed up with
        // them.
        QVERIFY(QTest::qWaitFor([&] { return w.gui->busy_count() == 0; }, 5000));

        w.filter()->setChecked(true);
        // "0000" differs from the key's "1234", so the check fails and the filter is unchecked
        // again.
        answer_pin(wait_for_pin_dialog(), QStringLiteral("0000"));
        QTRY_VERIFY(w.status().startsWith(QStringLiteral("PIN validation failed: ")));
        QVERIFY(!w.filter()->isChecked());

        w.filter()->setChecked(true);
        answer_pin(wait_for_pin_dialog(), QStringLiteral("1234"));
        QTRY_VERIFY(w.status().isEmpty());
        QVERIFY(w.filter()->isChecked());

        // An error of a key that is unplugged afterwards goes with it.
        w.gui->findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(PASSWORDS_TAB);
        // Posts the error directly through the tab's info UI, tied to the selected key, without
        // running a real job.
        w.gui->view(PASSWORDS_TAB)
            .common_ui()
            .info->job_error(QStringLiteral("PIN validation failed: wrong PIN"),
                             QStringLiteral("VerifyPinJob"), w.gui->selected());
        QTRY_VERIFY(w.status().startsWith(QStringLiteral("PIN validation failed: ")));
        w.key.key().unplug();
        // The status is checked only after the key's button is gone, so the removal has been
        // handled.
        QTRY_VERIFY(w.gui->device_buttons().empty());
        QVERIFY(w.status().isEmpty());
    }
};

QUILLBOX_APP_TEST_MAIN(WindowTest)
#include "window_test.moc"
