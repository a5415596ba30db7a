// The Settings tab's display over a virtual key: the tree, the three kinds of page, the status
// rows of both apps, and the PIN form's messages, marks and save state.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "quillboxapp/settings_tab/worker.hpp"
#include "settings_fixture.hpp"
#include "support/fake_keys.hpp"

using namespace settings_test;

namespace {

// The exact text the FIDO2 overview must put in info_label; it is compared in full, so a change of
// wording in the tab has to be made here too.
const QString FIDO_DESCRIPTION = QStringLiteral(
    "FIDO2 is an authentication standard that enables secure and passwordless access to online "
    "services. It uses public key cryptography to provide strong authentication and protect "
    "against phishing and other security threats.");

// The trailing actions of a field that are visible, by their order of creation.
QList<bool> actions(QLineEdit* field) {
    // One flag per action, in the order QLineEdit::actions() returns them; the tests below compare
    // these lists against {toggle, match, mismatch}.
    QList<bool> visible;
    for (QAction* action : field->actions())
        visible << action->isVisible();
    return visible;
}

}  // namespace

class ViewTest : public QObject {
    Q_OBJECT
  private slots:
    // Widgets are looked up by object name, as the fixture does it; a renamed widget fails here
    // with its name as the message.
    void form_has_every_named_widget_and_starts_empty() {
        SettingsFixture f(qb3_key());
        QStringList names = {"settings_tree", "settings_frame",   "headline_label",
                             "info_label",    "warning_label",    "status_form",
                             "pin_form",      "current_password", "current_password_label",
                             "new_password",  "repeat_password",  "btn_abort",
                             "btn_save",      "btn_reset"};
        // Six label/value pairs are expected, label_0..label_5 and value_0..value_5, which is more
        // than the four rows the FIDO2 status fills below.
        for (int i = 0; i < 6; ++i)
            names << QStringLiteral("label_%1").arg(i) << QStringLiteral("value_%1").arg(i);
        for (const QString& name : names)
            QVERIFY2(f.tab.findChild<QWidget*>(name) != nullptr, qPrintable(name));
        QCOMPARE(f.tab.title(), QStringLiteral("Settings"));
        // widget() must return the tab itself, not one of its children.
        QCOMPARE(f.tab.widget(), &f.tab);
        // Shown for a key, the tab opens on FIDO2 with its status.
        QVERIFY(f.shown("settings_frame"));
        QCOMPARE(f.text("headline_label"), QStringLiteral("FIDO2"));
        // Four rows right after showing: PIN set, PIN retries, versions and extensions, as the
        // later tests spell them out.
        QCOMPARE(f.rows().size(), 4);
        for (const char* button : {"btn_abort", "btn_save", "btn_reset"})
            QVERIFY(f.widget(button)->isHidden());
        // Without a key it is empty.
        f.tab.reset();
        QVERIFY(!f.shown("settings_frame"));
        for (const char* field : {"current_password", "new_password", "repeat_password"})
            QCOMPARE(f.widget<QLineEdit>(field)->echoMode(), QLineEdit::Password);
        // All three marks of the repeat field (toggle, match, mismatch) are hidden while it is
        // empty.
        QCOMPARE(actions(f.widget<QLineEdit>("repeat_password")),
                 (QList<bool>{false, false, false}));
    }

    // Every answer names its key: a late status of a key the tab no longer shows is dropped.
    void answers_for_another_key_are_dropped() {
        // Waiting for the first full status makes sure no reply of the first request is still on
        // its way when the signals are emitted by hand.
        SettingsFixture f(qb3_key());
        f.click(State::Fido);
        QVERIFY(f.wait_for_rows({"PIN set: no", "PIN retries: n/a", "Versions: FIDO_2_0, FIDO_2_1",
                                 "Extensions: credProtect, hmac-secret"}));
        // A record of another key, on its own device path and number, so that its status can be
        // sent without the tab showing it.
        const auto other = apptest::record(apptest::firmware_key("/dev/hidraw8", 8));
        // The worker's signal is emitted directly: this stands for a late reply with no job behind
        // it.
        auto* worker = static_cast<quillboxapp::SettingsWorker*>(f.tab.worker());
        quillbox::fido2::Info info;
        info.versions = {"U2F_V2"};
        // A reply for the other record must leave row 2 as it was.
        emit worker->status_fido(other, info, 3);
        QCOMPARE(f.rows().at(2), QStringLiteral("Versions: FIDO_2_0, FIDO_2_1"));
        // The same Info for the shown record does replace row 2, so the first reply was dropped
        // because of its key, not because of its content.
        emit worker->status_fido(f.record, info, 3);
        QCOMPARE(f.rows().at(2), QStringLiteral("Versions: U2F_V2"));
    }

    void tree_lists_both_apps_on_a_qb3_and_only_fido2_on_a_passkey() {
        SettingsFixture f(qb3_key());
        auto* tree = f.widget<QTreeWidget>("settings_tree");
        // A Quillbox 3 lists two apps, FIDO2 first, each with its own entries in the order checked
        // below.
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("FIDO2"));
        QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Passwords"));
        const QStringList fido_entries = {"Pin Change", "Passkeys", "Factory Reset"};
        const QStringList passwords_entries = {"Pin Change", "Factory Reset"};
        for (const auto& [app, entries] : {std::pair{tree->topLevelItem(0), fido_entries},
                                           std::pair{tree->topLevelItem(1), passwords_entries}}) {
            QCOMPARE(app->childCount(), entries.size());
            for (int i = 0; i < app->childCount(); ++i)
                QCOMPARE(app->child(i)->text(0), entries.at(i));
        }
        for (State state : {State::Passwords, State::PasswordsPin, State::PasswordsReset})
            QVERIFY(!f.tab.item(state)->isHidden());

        // On a passkey the Passwords items remain in the tree but hidden, so item(State) still
        // finds them for every state.
        SettingsFixture passkey(qbpk_key());
        for (State state : {State::Passwords, State::PasswordsPin, State::PasswordsReset})
            QVERIFY(passkey.tab.item(state)->isHidden());
        for (State state : {State::Fido, State::FidoPin, State::FidoPasskeys, State::FidoReset})
            QVERIFY(!passkey.tab.item(state)->isHidden());
        QVERIFY(passkey.settle());
    }

    void fido2_overview_without_a_pin() {
        SettingsFixture f(qb3_key());
        // Clicking the app row opens its overview: no warning, no PIN form and no buttons, only
        // the status that arrives later.
        f.click(State::Fido);
        QCOMPARE(f.text("headline_label"), QStringLiteral("FIDO2"));
        QCOMPARE(f.text("info_label"), FIDO_DESCRIPTION);
        QVERIFY(!f.shown("warning_label"));
        QVERIFY(!f.shown("pin_form"));
        QVERIFY(f.wait_for_rows({"PIN set: no", "PIN retries: n/a", "Versions: FIDO_2_0, FIDO_2_1",
                                 "Extensions: credProtect, hmac-secret"}));
        for (const char* button : {"btn_abort", "btn_save", "btn_reset"})
            QVERIFY(!f.shown(button));
        // The clicked app is also expanded, so its entries come into view.
        QVERIFY(f.tab.item(State::Fido)->isExpanded());
        QVERIFY(f.settle());
    }

    void fido2_overview_with_a_pin_shows_its_retries() {
        // The first map sets up the key's FIDO2 app: with a PIN set, "PIN retries" shows the
        // configured 5 instead of "n/a".
        SettingsFixture f(qb3_key({{"pin", "123456"}, {"pin_retries", 5}}));
        f.click(State::Fido);
        QVERIFY(f.wait_for_rows({"PIN set: yes", "PIN retries: 5", "Versions: FIDO_2_0, FIDO_2_1",
                                 "Extensions: credProtect, hmac-secret"}));
        QVERIFY(f.settle());
    }

    void passwords_overview_without_and_with_a_blocked_pin() {
        // The second map sets up the Passwords app; its serial is given in lower case and must
        // appear as "0A1B2C3D".
        SettingsFixture f(qb3_key({}, {{"version", "4.11.0"}, {"serial", "0a1b2c3d"}}));
        f.click(State::Passwords);
        QCOMPARE(f.text("headline_label"), QStringLiteral("Passwords"));
        QVERIFY(f.wait_for_rows(
            {"PIN set: no", "PIN retries: None", "Version: 4.11.0", "Serial: 0A1B2C3D"}));
        QVERIFY(f.settle());

        // A pin_counter of 0 is a blocked PIN: "PIN set: yes" with "PIN retries: 0".
        SettingsFixture blocked(qb3_key({}, {{"pin", "123456"}, {"pin_counter", 0}}));
        blocked.click(State::Passwords);
        // All four rows are awaited, but only the first three are compared, since this key's
        // serial is not configured.
        QVERIFY(QTest::qWaitFor([&] { return blocked.rows().size() == 4; }, 10000));
        QCOMPARE(blocked.rows().mid(0, 3),
                 (QStringList{"PIN set: yes", "PIN retries: 0", "Version: 4.11.0"}));
        QVERIFY(blocked.settle());
    }

    void clicking_one_app_folds_the_other() {
        SettingsFixture f(qb3_key());
        // The rows fold once the click is over, so that the press selects the row it began on.
        f.click(State::Passwords);
        QTRY_VERIFY(f.tab.item(State::Passwords)->isExpanded());
        QCOMPARE(f.text("headline_label"), QStringLiteral("Passwords"));
        f.click(State::Fido);
        QTRY_VERIFY(f.tab.item(State::Fido)->isExpanded());
        // Opening FIDO2 folds Passwords, so only one app is expanded at a time.
        QVERIFY(!f.tab.item(State::Passwords)->isExpanded());
        QVERIFY(f.settle());
    }

    void reset_pages_and_the_fido2_warning() {
        SettingsFixture f(qb3_key());
        f.tab.item(State::Fido)->setExpanded(true);
        f.tab.item(State::Passwords)->setExpanded(true);
        f.click(State::FidoReset);
        // Entry pages are headed "App | Entry".
        QCOMPARE(f.text("headline_label"), QStringLiteral("FIDO2 | Factory Reset"));
        QVERIFY(f.shown("warning_label"));
        QVERIFY(f.text("warning_label")
                    .contains("Reset for FIDO 2 is only possible within 10secs after plugging in "
                              "the device."));
        // A reset page offers Abort and Reset, never Save.
        QVERIFY(f.shown("btn_abort") && f.shown("btn_reset") && !f.shown("btn_save"));
        // The reset page keeps showing its app's status rows.
        QVERIFY(f.wait_for_rows({"PIN set: no", "PIN retries: n/a", "Versions: FIDO_2_0, FIDO_2_1",
                                 "Extensions: credProtect, hmac-secret"}));

        f.click(State::PasswordsReset);
        QCOMPARE(f.text("headline_label"), QStringLiteral("Passwords | Factory Reset"));
        QCOMPARE(f.text("info_label"),
                 QStringLiteral(
                     "This operation will unevitably remove all your credentials in Passwords!"));
        QVERIFY(!f.shown("warning_label"));
        // The Passwords status arrives after the page is shown, so its first row is awaited.
        QVERIFY(QTest::qWaitFor([&] { return f.rows().value(0) == "PIN set: no"; }, 10000));

        // Cancel leads back to the app's overview.
        f.press("btn_abort");
        // Abort goes back to the app's overview state, not to no state at all.
        QCOMPARE(f.tab.active_state(), std::optional<State>(State::Passwords));
        QCOMPARE(f.text("headline_label"), QStringLiteral("Passwords"));
        QVERIFY(!f.shown("btn_abort"));
        QVERIFY(f.settle());
    }

    void pin_form_for_a_key_without_a_pin() {
        SettingsFixture f(qb3_key());
        f.click(State::FidoPin);
        QCOMPARE(f.text("headline_label"), QStringLiteral("FIDO2 | Pin Change"));
        auto* current = f.widget<QLineEdit>("current_password");
        // Without a PIN on the key, the current-PIN field is shown but disabled, with a
        // placeholder that says so.
        QVERIFY(current->isVisible() && !current->isEnabled());
        QCOMPARE(current->placeholderText(), QStringLiteral("<No PIN Set>"));
        auto* save = f.widget<QPushButton>("btn_save");
        QVERIFY(save->isVisible() && !save->isEnabled());
        // Before anything is typed, Save is disabled with the short tooltip; once reasons exist,
        // they are listed in it.
        QCOMPARE(save->toolTip(), QStringLiteral("Cannot save"));
        QVERIFY(!f.shown("status_form") && !f.shown("info_label") && !f.shown("btn_reset"));
        QVERIFY(f.settle());
        // The status that arrives later does not enable the field, because the key has no PIN.
        QVERIFY(!current->isEnabled());

        // Without a PIN on the key, a new PIN of four characters and its repetition suffice.
        f.type("new_password", "471");
        QCOMPARE(f.recorder.infos.last(), QStringLiteral("New Password is too short"));
        // Typing appends, so the new PIN is now "4711" and the repetition "4712", which do not
        // match.
        f.type("new_password", "1");
        f.type("repeat_password", "4712");
        QCOMPARE(f.recorder.infos.last(), QStringLiteral("Repeat Password are not equal"));
        auto* repeat = f.widget<QLineEdit>("repeat_password");
        QCOMPARE(actions(repeat), (QList<bool>{true, false, true}));  // toggle, match, mismatch
        QVERIFY(!save->isEnabled());
        QCOMPARE(save->toolTip(),
                 QStringLiteral("Credential cannot be saved:\n- Repeat Password are not equal"));

        // Backspace leaves "471" and typing "1" makes "4711" again: the match mark replaces the
        // mismatch mark, Save is enabled and the info is cleared to an empty string.
        QTest::keyClick(repeat, Qt::Key_Backspace);
        f.type("repeat_password", "1");
        QCOMPARE(actions(repeat), (QList<bool>{true, true, false}));
        QVERIFY(save->isEnabled());
        QCOMPARE(save->toolTip(), QStringLiteral("Credential Save"));
        QCOMPARE(f.recorder.infos.last(), QString());
        QVERIFY(f.recorder.errors.isEmpty());
    }

    void pin_form_for_a_key_with_a_pin_asks_for_it() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}));
        f.click(State::FidoPin);
        auto* current = f.widget<QLineEdit>("current_password");
        // The field is enabled only once the key's status reports a PIN, which can take up to 10
        // s.
        QVERIFY(QTest::qWaitFor([&] { return current->isEnabled(); }, 10000));
        QCOMPARE(current->placeholderText(), QStringLiteral("<insert old PIN>"));
        QVERIFY(!f.shown("status_form"));
        f.type("new_password", "abcd");
        f.type("repeat_password", "abcd");
        // A matching new PIN is not enough while the key's PIN is known to be set and the current
        // field is empty.
        QVERIFY(!f.widget<QPushButton>("btn_save")->isEnabled());
        // "12" is too short; typing "3456" afterwards makes the full "123456" and enables Save.
        f.type("current_password", "12");
        QCOMPARE(f.recorder.infos.last(), QStringLiteral("Current Password is too short"));
        f.type("current_password", "3456");
        QVERIFY(f.widget<QPushButton>("btn_save")->isEnabled());
        QVERIFY(f.settle());
    }

    // A form filled in before the key's answer arrived is checked again once the current PIN
    // turns out to be needed: an empty current PIN would cost one of the key's attempts.
    void a_late_status_blocks_a_form_without_the_current_pin() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}));
        f.tab.item(State::Fido)->setExpanded(true);
        f.click(State::FidoPin);
        f.type("new_password", "abcd");
        f.type("repeat_password", "abcd");
        // The status is awaited only after both fields are filled, so it arrives after the form
        // was last checked.
        QVERIFY(f.settle());
        QVERIFY(f.widget<QLineEdit>("current_password")->isEnabled());
        QVERIFY(!f.widget<QPushButton>("btn_save")->isEnabled());
    }

    void show_hide_actions_unmask_a_field() {
        SettingsFixture f(qb3_key());
        f.click(State::FidoPin);
        auto* field = f.widget<QLineEdit>("new_password");
        f.type("new_password", "4711");
        // The first action is the show/hide toggle, and it is visible once the field has text.
        QAction* toggle = field->actions().first();
        QVERIFY(toggle->isVisible());
        // The icon is compared as an image: the first trigger unmasks the field and changes the
        // icon, the second one restores both.
        const QImage masked_icon = toggle->icon().pixmap(16).toImage();
        toggle->trigger();
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        QVERIFY(toggle->icon().pixmap(16).toImage() != masked_icon);
        toggle->trigger();
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(toggle->icon().pixmap(16).toImage(), masked_icon);
        QVERIFY(f.settle());
    }

    // Answers that find no active entry (no key shown) are dropped.
    void status_without_an_active_entry_is_dropped() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}, {{"pin", "pw-1234"}}));
        // reset() leaves no active entry, and the placeholder is kept to show that the late status
        // changes nothing.
        f.tab.reset();
        auto* current = f.widget<QLineEdit>("current_password");
        const QString placeholder = current->placeholderText();
        auto* worker = static_cast<quillboxapp::SettingsWorker*>(f.tab.worker());
        emit worker->status_fido(f.record, quillbox::fido2::Info{}, 3);
        QVERIFY(!f.shown("settings_frame"));
        QCOMPARE(current->placeholderText(), placeholder);
    }

    // The same record shows again without a reload; a new record, or force, shows the chosen
    // entry again with a fresh status.
    void refresh_rules() {
        SettingsFixture f(qb3_key());
        f.click(State::Passwords);
        QVERIFY(f.settle());
        // busy_starts counts the jobs started so far; each refresh below is measured against it.
        const int jobs = f.recorder.busy_starts;
        // The same record without force starts no job.
        f.tab.refresh(f.record);
        QCOMPARE(f.recorder.busy_starts, jobs);
        // force starts one new status request (jobs + 1) and stays on Passwords.
        f.tab.refresh(f.record, true);
        QVERIFY(f.shown("settings_frame"));
        QCOMPARE(f.text("headline_label"), QStringLiteral("Passwords"));
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.busy_starts, jobs + 1);
        // A new record of the same key also requests the status again (jobs + 2) and keeps the
        // chosen entry.
        f.tab.refresh(f.find_record());
        QCOMPARE(f.text("headline_label"), QStringLiteral("Passwords"));
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.busy_starts, jobs + 2);
        QVERIFY(f.rows().contains(QStringLiteral("PIN set: no")));
    }

    // Whenever the tab is shown for a key, the chosen entry shows with that key's status (one
    // the key does not have falls back to FIDO2), and the tree keeps its place on the left.
    void every_key_gets_its_pane() {
        // A simulator of its own holds two keys: a Quillbox 3 and a passkey.
        quillbox::sim::Simulator simulator;
        simulator.add_key(qb3_key());
        simulator.add_key(qbpk_key());
        quillbox::platform::ScopedPlatform scoped(simulator.platform());
        std::vector<quillboxapp::DeviceDataPtr> records = quillboxapp::DeviceData::list();
        // With the simulator's platform in scope, DeviceData::list() finds both keys.
        QCOMPARE(records.size(), std::size_t{2});
        quillboxapp::SettingsTab tab;
        tab.resize(900, 500);
        tab.show();
        Recorder recorder(tab);
        auto* tree = tab.findChild<QTreeWidget*>(QStringLiteral("settings_tree"));
        auto* frame = tab.findChild<QWidget*>(QStringLiteral("settings_frame"));
        auto* headline = tab.findChild<QLabel*>(QStringLiteral("headline_label"));
        // The tree's x position is taken before any key is shown and must not change when the
        // frame is shown or hidden.
        const int tree_x = tree->x();
        tab.refresh(records[0]);
        QVERIFY(frame->isVisible());
        tab.show_entry(tab.item(State::PasswordsReset));
        QCOMPARE(headline->text(), QStringLiteral("Passwords | Factory Reset"));
        // Another Quillbox 3 record: the same entry, asked of the new key.
        const auto again = quillboxapp::DeviceData::list();
        tab.refresh(again[0]);
        QVERIFY(frame->isVisible());
        QCOMPARE(headline->text(), QStringLiteral("Passwords | Factory Reset"));
        QCOMPARE(tree->currentItem(), tab.item(State::PasswordsReset));
        // The Passkey has no Passwords app: FIDO2.
        tab.refresh(records[1]);
        QVERIFY(frame->isVisible());
        QCOMPARE(headline->text(), QStringLiteral("FIDO2"));
        QCOMPARE(tree->currentItem(), tab.item(State::Fido));
        QCOMPARE(tree->x(), tree_x);
        tab.reset();
        QVERIFY(!frame->isVisible());
        QCOMPARE(tree->x(), tree_x);
        // One status request for each time the tab was shown, and one for the click.
        QVERIFY(QTest::qWaitFor([&] { return recorder.busy_ends == 4; }, 10000));
        // The short extra wait lets a late fifth job show up before the start count is checked.
        QTest::qWait(50);
        QCOMPARE(recorder.busy_starts, 4);
    }
};

QUILLBOX_APP_TEST_MAIN(ViewTest)
#include "view_test.moc"
