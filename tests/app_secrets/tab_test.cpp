// The Passwords tab against a virtual key, driven as a user drives it: listing with and without
// the protected credentials, showing, adding, editing and deleting, codes with their countdown,
// the HMAC slot, the form check, search, the clipboard and keys too old for the tab.
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"
#include "quillboxapp/secrets_tab/form_check.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"
#include "quillboxapp/secrets_tab/worker.hpp"
#include "quillboxapp/secure_clipboard.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"
#include "support/tab_rig.hpp"

using namespace quillboxapp;
using namespace secretstest;
using nlohmann::json;
using Action = SecretsTab::FieldAction;

namespace {

// The secret stored on every OTP entry that entry() builds; expected codes are computed from its
// bytes with hotp, so a mismatch means the key got another secret or counter.
const char* const SECRET_HEX = "3132333435363738393031323334353637383930";
// The same 20 bytes in Base32, typed as users copy them from a web page.
const char* const SECRET_TYPED = "gezd gnbv-gy3t qojq gezd-gnbv gy3t qojq";

// Builds one credential for the simulated applet. Only non-PWS kinds get the secret, so password
// entries carry none unless a test adds fields. pin_protected marks entries that are left out
// until the PIN is given.
json entry(const char* name, const char* kind = "PWS", bool pin_protected = false) {
    json item = {{"name", name}, {"kind", kind}, {"pin_protected", pin_protected}};
    if (std::string(kind) != "PWS")
        item["secret"] = SECRET_HEX;
    return item;
}

json with_pin(json credentials) {
    // Options with the PIN 1234 set; the tests give it in the PIN dialogs and to the fixture's
    // reads of protected entries.
    return {{"pin", "1234"}, {"credentials", std::move(credentials)}};
}

std::optional<quillbox::qb3::ListItem> find(const std::vector<quillbox::qb3::ListItem>& items,
                                            const char* name) {
    // Matches on the label bytes; the first match wins, and a missing name gives nullopt.
    for (const auto& item : items) {
        if (item.label == quillbox::to_bytes(name))
            return item;
    }
    return std::nullopt;
}

QMessageBox* delete_confirmation(QWidget* tab) {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            box = tab->findChild<QMessageBox*>(QStringLiteral("delete_confirmation"));
            return box != nullptr && box->isVisible();
        },
        2000);
    return box;
}

// Fills the add form: the selector first (HMAC changes the name), then the fields.
void fill_add_form(TabRig& rig, const QString& kind, const QString& name, const QString& secret,
                   const QString& login = {}, const QString& password = {},
                   const QString& comment = {}) {
    rig.press("btn_add");
    // The kind is chosen before typing, since changing it can clear the name and secret fields, as
    // hmac_slot_two shows.
    rig.selector()->setCurrentText(kind);
    if (kind != QStringLiteral("HMAC"))
        rig.field("name")->setText(name);
    rig.field("username")->setText(login);
    rig.field("password")->setText(password);
    rig.field("comment")->setText(comment);
    rig.field("otp")->setText(secret);
}

}  // namespace

// Each slot builds its own TabRig, so every test starts from a fresh simulated key and tab.
class TabTest : public QObject {
    Q_OBJECT
  private slots:
    // Every answer names its key: a late answer for a key the tab no longer shows changes
    // nothing, whatever it says.
    void answers_for_another_key_are_dropped() {
        // The answers below are emitted on the test's thread and checked at once, with no wait for
        // a job.
        TabRig rig(json{{"credentials", json::array({entry("mail"), entry("bank")})}});
        const DeviceDataPtr other = apptest::record(apptest::firmware_key("/dev/hidraw8", 8));
        SecretsWorker& worker = rig.tab->secrets_worker();
        // An incompatible verdict for the other key must leave the compatible page up.
        emit worker.device_checked(other, false);
        QVERIFY(rig.widget<QWidget>("page_compatible")->isVisible());
        emit worker.credentials_listed(other, CredentialList{});
        // An empty list for the other key must not clear the one shown.
        QCOMPARE(rig.names(), (QStringList{"bank", "mail"}));
        QVERIFY(rig.open(QStringLiteral("mail")));
        Credential stranger;
        stranger.id = quillbox::to_bytes("mail");
        stranger.login = quillbox::to_bytes("someone else");
        stranger.loaded = true;
        // A loaded credential and a deletion for the other key both reach the open details panel;
        // neither fills nor closes it.
        emit worker.received_credential(other, stranger);
        emit worker.credential_deleted(other, stranger);
        QVERIFY(rig.details_open());
        QVERIFY(rig.field("username")->text() != QStringLiteral("someone else"));
        // The same answers for the key shown are taken.
        emit worker.device_checked(rig.key.record(), false);
        QVERIFY(rig.widget<QWidget>("page_incompatible")->isVisible());
    }

    void listing_follows_the_filter_and_the_pin_icon() {
        // bank is protected, so the first listing, made without a PIN, holds only the other two,
        // and Alpha sorts before mail because capitals come first.
        TabRig rig(with_pin({entry("mail"), entry("bank", "PWS", true), entry("Alpha")}));
        QCOMPARE(rig.names(), (QStringList{"Alpha", "mail"}));
        QVERIFY(!rig.details_open());
        QVERIFY(rig.widget<QWidget>("page_compatible")->isVisible());

        // Checking the filter asks for the PIN before the protected entries can be listed.
        rig.box("is_protected")->setChecked(true);
        PinDialog* dialog = wait_for_pin_dialog();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Enter Passwords PIN"));
        answer_pin(dialog, QStringLiteral("1234"));
        QVERIFY(rig.settle());
        QCOMPARE(rig.names(), (QStringList{"Alpha", "bank", "mail"}));
        QVERIFY(rig.tab->secrets_worker().pin_cache().has_pin());
        // Once sorted, row 1 is bank. Its lock icon is compared as a 16-pixel image, because QIcon
        // itself cannot be compared by value.
        const auto lock = rig.list()->item(1)->icon().pixmap(16).toImage();
        QCOMPARE(lock, QtUtilsMixIn::get_qicon(QStringLiteral("lock.svg")).pixmap(16).toImage());

        // The cached PIN answers the next listing.
        rig.press("btn_refresh");
        QVERIFY(rig.settle());
        // 20 ms is enough here only because the listing has already ended; a dialog would have
        // opened during that job.
        QVERIFY(no_pin_dialog_for(20));
        QCOMPARE(rig.names().size(), 3);

        // A click on the PIN icon forgets the PIN and lists without the protected entries.
        emit rig.tab->common_ui().info->pin_pressed();
        QVERIFY(rig.settle());
        QVERIFY(!rig.box("is_protected")->isChecked());
        QVERIFY(!rig.tab->secrets_worker().pin_cache().has_pin());
        QCOMPARE(rig.names(), (QStringList{"Alpha", "mail"}));
    }

    // A PIN belongs to one key: another record shown in the tab forgets it and the filter.
    void another_key_forgets_the_pin() {
        TabRig rig(with_pin({entry("mail"), entry("bank", "PWS", true)}));
        rig.box("is_protected")->setChecked(true);
        answer_pin(wait_for_pin_dialog(), QStringLiteral("1234"));
        QVERIFY(rig.settle());
        QVERIFY(rig.tab->secrets_worker().pin_cache().has_pin());
        // The protected entry is open when the other record arrives, so the details panel must
        // close.
        QVERIFY(rig.open(QStringLiteral("bank")));

        const DeviceDataPtr other = DeviceData::list().front();
        rig.tab->refresh(other);
        QVERIFY(rig.settle());
        QVERIFY(!rig.tab->secrets_worker().pin_cache().has_pin());
        QVERIFY(!rig.box("is_protected")->isChecked());
        QVERIFY(!rig.details_open());
        // Only the unprotected entry is listed, because the filter was reset.
        QCOMPARE(rig.names(), QStringList{"mail"});
        QCOMPARE(rig.tab->data(), other);
    }

    void cancelled_pin_unchecks_the_filter() {
        TabRig rig(with_pin({entry("mail"), entry("bank", "PWS", true)}));
        rig.box("is_protected")->setChecked(true);
        cancel_pin(wait_for_pin_dialog());
        // The cancelled listing still counts as a job, so settle returns once it ends.
        QVERIFY(rig.settle());
        QVERIFY(!rig.box("is_protected")->isChecked());
        QCOMPARE(rig.names(), QStringList{"mail"});
    }

    void showing_a_credential() {
        // The name holds markup, so the label can be checked to show it as plain text rather than
        // render it.
        json mail = entry("<b>mail</b>");
        mail["login"] = "anna";
        mail["password"] = "hunter2";
        TabRig rig(json{{"credentials", {mail, entry("totp", "TOTP")}}});
        QVERIFY(rig.open(QStringLiteral("<b>mail</b>")));
        auto* name = rig.widget<QLabel>("name_label");
        QCOMPARE(name->text(), QStringLiteral("<b>mail</b>"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(rig.field("username")->text(), QStringLiteral("anna"));
        QCOMPARE(rig.field("password")->text(), QStringLiteral("hunter2"));
        QCOMPARE(rig.field("password")->echoMode(), QLineEdit::Password);
        QVERIFY(rig.field("password")->isReadOnly());
        // mail has no comment, so its copy action is disabled.
        QVERIFY(!rig.action(Action::CommentCopy)->isEnabled());
        QVERIFY(!rig.widget<QWidget>("algorithm_tab")->isVisible());
        QVERIFY(rig.button("btn_edit")->isVisible());
        QVERIFY(!rig.button("btn_save")->isVisible());

        // Unmasking the password lasts only while this entry is shown; the last check finds it
        // masked again for the next entry.
        rig.action(Action::PasswordVisibility)->trigger();
        QCOMPARE(rig.field("password")->echoMode(), QLineEdit::Normal);

        QVERIFY(rig.open(QStringLiteral("totp")));
        QCOMPARE(rig.widget<QLabel>("algorithm")->text(), QStringLiteral("TOTP:"));
        // The TOTP secret is never read back; only a placeholder is shown.
        QCOMPARE(rig.field("otp")->placeholderText(), QStringLiteral("<hidden>"));
        QVERIFY(rig.action(Action::OtpGenerate)->isVisible());
        QVERIFY(!rig.action(Action::OtpEditSecret)->isVisible());
        QCOMPARE(rig.field("password")->echoMode(), QLineEdit::Password);
    }

    // A code made 10 s into its period counts down from 50 on a bar of 60 and is gone after
    // the end of the following period.
    void totp_code_and_countdown() {
        TabRig rig(json{{"credentials", {entry("totp", "TOTP")}}});
        QVERIFY(rig.open(QStringLiteral("totp")));
        // The OTP generate action starts a job on the key, hence the settle.
        rig.action(Action::OtpGenerate)->trigger();
        QVERIFY(rig.settle());
        // The time step is the seconds since the epoch divided by the 30 s period, as in RFC 6238
        // with its default start of zero.
        const auto step = static_cast<std::uint64_t>(rig.clock.now().toSecsSinceEpoch() / 30);
        QCOMPARE(rig.field("otp")->text(), hotp(quillbox::from_hex(SECRET_HEX), step));
        QCOMPARE(rig.status->last_info(), QStringLiteral("Secret is generated"));
        auto* bar = rig.widget<QProgressBar>("otp_timeout_progress");
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 60);
        QCOMPARE(bar->value(), 50);

        // Its own period over, the code stays one more period, marked as the previous one.
        QVERIFY(!rig.tab->otp_stale());
        QVERIFY(bar->toolTip().isEmpty());
        // 20 s later the code's own period is over: 50 − 20 = 30 s are left, and the code is
        // marked stale.
        rig.clock.advance(20);
        // Called directly after each clock move, so the checks do not depend on a timer firing.
        rig.tab->update_otp_timeout();
        QCOMPARE(bar->value(), 30);
        QVERIFY(rig.tab->otp_stale());
        QVERIFY(bar->toolTip().contains(QStringLiteral("previous period")));
        QVERIFY(bar->styleSheet().contains(QStringLiteral("chunk")));

        // Another 30 s reaches the end of the following period: 30 − 30 = 0, and at exactly zero
        // the code is still shown.
        rig.clock.advance(30);
        rig.tab->update_otp_timeout();
        QCOMPARE(bar->value(), 0);
        QVERIFY(!rig.field("otp")->text().isEmpty());
        // One second later the code and the bar are both removed and the countdown stops.
        rig.clock.advance(1);
        rig.tab->update_otp_timeout();
        QVERIFY(!bar->isVisible());
        QVERIFY(rig.field("otp")->text().isEmpty());
        QVERIFY(!rig.tab->otp_timeout());
    }

    // One click on a code of the previous period computes the current one.
    void a_click_on_an_old_code_computes_the_current_one() {
        TabRig rig(json{{"credentials", {entry("totp", "TOTP")}}});
        QVERIFY(rig.open(QStringLiteral("totp")));
        rig.action(Action::OtpGenerate)->trigger();
        QVERIFY(rig.settle());
        // A click on a current code does nothing.
        const int jobs = rig.started;
        QTest::mouseClick(rig.field("otp"), Qt::LeftButton);
        // 100 ms gives a job started by the click time to begin.
        QTest::qWait(100);
        QCOMPARE(rig.started, jobs);
        // The code was made 10 s into its period, so 25 s later the clock is 35 s in, 5 s into the
        // following period, and the code is stale.
        rig.clock.advance(25);
        rig.tab->update_otp_timeout();
        QVERIFY(rig.tab->otp_stale());
        QTest::mouseClick(rig.field("otp"), Qt::LeftButton);
        QVERIFY(rig.settle());
        // The step is taken again after the move, so the expected code is the current period's.
        const auto step = static_cast<std::uint64_t>(rig.clock.now().toSecsSinceEpoch() / 30);
        QCOMPARE(rig.field("otp")->text(), hotp(quillbox::from_hex(SECRET_HEX), step));
        QVERIFY(!rig.tab->otp_stale());
        QVERIFY(rig.widget<QProgressBar>("otp_timeout_progress")->toolTip().isEmpty());
    }

    void hotp_code_has_no_countdown() {
        TabRig rig(json{{"credentials", {entry("hotp", "HOTP")}}});
        QVERIFY(rig.open(QStringLiteral("hotp")));
        rig.action(Action::OtpGenerate)->trigger();
        QVERIFY(rig.settle());
        // A new HOTP entry's counter is 0, so its first code is the one for counter 0, with no
        // time involved.
        QCOMPARE(rig.field("otp")->text(), hotp(quillbox::from_hex(SECRET_HEX), 0));
        QVERIFY(!rig.widget<QProgressBar>("otp_timeout_progress")->isVisible());
    }

    void adding_a_totp_credential() {
        TabRig rig(json{{"credentials", json::array()}});
        // The secret is typed in lower-case groups separated by spaces and dashes; the save button
        // being enabled shows the form accepts that.
        fill_add_form(rig, QStringLiteral("TOTP"), QStringLiteral("mail"),
                      QString::fromLatin1(SECRET_TYPED), QStringLiteral("anna"));
        QVERIFY(rig.button("btn_save")->isEnabled());
        rig.press("btn_save");
        QVERIFY(rig.settle());
        QCOMPARE(rig.names(), QStringList{"mail"});
        QCOMPARE(rig.list()->currentItem()->text(), QStringLiteral("mail"));
        // The saved credential is shown, not the placeholder.
        QVERIFY(rig.details_open());
        QCOMPARE(rig.widget<QLabel>("name_label")->text(), QStringLiteral("mail"));
        QCOMPARE(rig.field("username")->text(), QStringLiteral("anna"));
        QCOMPARE(rig.widget<QLabel>("algorithm")->text(), QStringLiteral("TOTP:"));
        QVERIFY(!rig.button("btn_save")->isVisible());
        // Read through the fixture's own connection, not through the tab.
        const auto items = rig.key.list();
        QCOMPARE(items.front().kind, quillbox::qb3::Kind::Totp);
        QCOMPARE(quillbox::to_string(*rig.key.get("mail").login), std::string("anna"));

        // The secret was read from the typed Base32: the key's codes are those of the bytes.
        QVERIFY(rig.open(QStringLiteral("mail")));
        rig.action(Action::OtpGenerate)->trigger();
        QVERIFY(rig.settle());
        const auto step = static_cast<std::uint64_t>(rig.clock.now().toSecsSinceEpoch() / 30);
        QCOMPARE(rig.field("otp")->text(), hotp(quillbox::from_hex(SECRET_HEX), step));
    }

    void adding_a_protected_password_entry() {
        TabRig rig(with_pin({entry("mail")}));
        // Kind None makes a plain password entry with no OTP secret.
        fill_add_form(rig, QStringLiteral("None"), QStringLiteral("bank"), {},
                      QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("main"));
        rig.box("is_pin_protected")->setChecked(true);
        rig.press("btn_save");
        // The duplicate check lists everything: the PIN is asked once and then cached.
        answer_pin(wait_for_pin_dialog(), QStringLiteral("1234"));
        QVERIFY(rig.settle());
        // Polled, because the list may reach two entries only after the job that settle waited for
        // has ended.
        QVERIFY(QTest::qWaitFor([&] { return rig.names().size() == 2; }));
        // After the save the filter is checked, and the new protected entry is in view and
        // selected.
        QVERIFY(rig.box("is_protected")->isChecked());
        QCOMPARE(rig.list()->currentItem()->text(), QStringLiteral("bank"));
        const auto bank = find(rig.key.list(std::string("1234")), "bank");
        QVERIFY(bank.has_value());
        // An entry without OTP is reported by the key as kind NotSet.
        QCOMPARE(bank->kind, quillbox::qb3::Kind::NotSet);
        // PIN protection shows on the key as secret encryption.
        QVERIFY(bank->properties.secret_encryption);
        const auto stored = rig.key.get("bank", std::string("1234"));
        QCOMPARE(stored.password->text(), "s3cret");
        QCOMPARE(quillbox::to_string(*stored.metadata), std::string("main"));
    }

    void a_taken_name_is_refused() {
        TabRig rig(json{{"credentials", {entry("mail")}}});
        fill_add_form(rig, QStringLiteral("None"), QStringLiteral("mail"), {});
        rig.press("btn_save");
        QVERIFY(rig.settle());
        // The job's name prefixes the message, and the whole text is compared exactly.
        QCOMPARE(rig.status->errors,
                 QStringList{"AddCredentialJob - A credential with the name mail already exists."});
        // The key still holds only the first mail.
        QCOMPARE(rig.key.names(), QStringList{"mail"});
    }

    void editing_in_place() {
        json mail = entry("mail");
        mail["login"] = "anna";
        mail["comment"] = "work";
        TabRig rig(json{{"credentials", {mail}}});
        QVERIFY(rig.open(QStringLiteral("mail")));
        // Edit starts a job on the key, which settle requires.
        rig.press("btn_edit");
        QVERIFY(rig.settle());
        QVERIFY(rig.field("name")->isVisible());
        // PIN protection cannot be changed while editing.
        QVERIFY(!rig.box("is_pin_protected")->isEnabled());
        QVERIFY(!rig.action(Action::PasswordVisibility)->isVisible());
        rig.field("name")->setText(QStringLiteral("post"));
        rig.field("username")->setText(QStringLiteral("anna.b"));
        rig.field("comment")->clear();
        rig.press("btn_save");
        QVERIFY(rig.settle());
        QCOMPARE(rig.names(), QStringList{"post"});
        QCOMPARE(rig.list()->currentItem()->text(), QStringLiteral("post"));
        // Shown as the key holds it now: the emptied comment kept its value there.
        QVERIFY(rig.details_open());
        QCOMPARE(rig.widget<QLabel>("name_label")->text(), QStringLiteral("post"));
        QCOMPARE(rig.field("username")->text(), QStringLiteral("anna.b"));
        QCOMPARE(rig.field("comment")->text(), QStringLiteral("work"));
        const auto stored = rig.key.get("post");
        QCOMPARE(quillbox::to_string(*stored.login), std::string("anna.b"));
        // An emptied field is not sent: the key keeps its value.
        QCOMPARE(quillbox::to_string(*stored.metadata), std::string("work"));
    }

    // A new secret under the same name goes through a temporary entry that is gone afterwards.
    void editing_with_a_new_secret() {
        json mail = entry("mail", "HOTP");
        mail["login"] = "anna";
        TabRig rig(json{{"credentials", {mail}}});
        QVERIFY(rig.open(QStringLiteral("mail")));
        rig.press("btn_edit");
        QVERIFY(rig.settle());
        // The old secret is not shown; it can only be replaced.
        QCOMPARE(rig.field("otp")->placeholderText(), QStringLiteral("<hidden - click to edit>"));
        QVERIFY(!rig.selector()->isEnabled());
        QVERIFY(rig.action(Action::OtpEditSecret)->isVisible());
        rig.action(Action::OtpEditSecret)->trigger();
        QVERIFY(rig.selector()->isEnabled());
        QVERIFY(!rig.button("btn_save")->isEnabled());  // "Enter a Secret"
        rig.selector()->setCurrentText(QStringLiteral("TOTP"));
        rig.field("otp")->setText(QStringLiteral("MZXW6YTBO"));
        QVERIFY(!rig.button("btn_save")->isEnabled());  // not Base32: 9 characters
        // The padded form of the same letters is accepted.
        rig.field("otp")->setText(QStringLiteral("MZXW6YTBOI======"));
        QVERIFY(rig.button("btn_save")->isEnabled());
        rig.press("btn_save");
        QVERIFY(rig.settle());
        QCOMPARE(rig.key.names(), QStringList{"mail"});
        // The kind changed to TOTP, and the login anna survived the rewrite.
        QCOMPARE(rig.key.list().front().kind, quillbox::qb3::Kind::Totp);
        QCOMPARE(quillbox::to_string(*rig.key.get("mail").login), std::string("anna"));
        QCOMPARE(rig.names(), QStringList{"mail"});
    }

    void deleting_asks_first() {
        TabRig rig(json{{"credentials", {entry("mail"), entry("bank")}}});
        QVERIFY(rig.open(QStringLiteral("mail")));
        // Delete is reached from the edit view.
        rig.press("btn_edit");
        QVERIFY(rig.settle());
        rig.press("btn_delete");
        QMessageBox* box = delete_confirmation(rig.tab.get());
        QVERIFY(box != nullptr);
        QVERIFY(box->text().contains(QStringLiteral("\"mail\"")));
        // Cancel is the default button, so Return in the box does not delete.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        // The destructive button carries a delete mark, not the style's "OK" one.
        const QIcon expected = QIcon::fromTheme(
            QStringLiteral("edit-delete"), QtUtilsMixIn::get_qicon(QStringLiteral("delete.svg")));
        QCOMPARE(box->button(QMessageBox::Yes)->icon().pixmap(16).toImage(),
                 expected.pixmap(16).toImage());
        box->button(QMessageBox::Cancel)->click();
        // No job may start within 300 ms of the cancel, so settle returns false.
        QVERIFY(!rig.settle(300));
        QCOMPARE(rig.key.names(), (QStringList{"bank", "mail"}));

        rig.press("btn_delete");
        box = delete_confirmation(rig.tab.get());
        QVERIFY(box != nullptr);
        box->button(QMessageBox::Yes)->click();
        QVERIFY(rig.settle());
        QCOMPARE(rig.key.names(), QStringList{"bank"});
        QCOMPARE(rig.names(), QStringList{"bank"});
        // The details close once the shown entry is gone.
        QVERIFY(!rig.details_open());
    }

    void hmac_slot_two() {
        TabRig rig(json{{"credentials", json::array()}});
        // The name is typed before HMAC is chosen, so the check shows the choice replaces it.
        rig.press("btn_add");
        rig.field("name")->setText(QStringLiteral("draft"));
        rig.selector()->setCurrentText(QStringLiteral("HMAC"));
        // HMAC always uses the fixed slot name, shown in the label.
        QCOMPARE(rig.widget<QLabel>("name_label")->text(), QStringLiteral("HmacSlot2"));
        QVERIFY(!rig.field("name")->isVisible());
        for (const char* hidden :
             {"username", "password", "comment", "is_pin_protected", "is_touch_protection_label"})
            QVERIFY2(!rig.widget<QWidget>(hidden)->isVisible(), hidden);
        QVERIFY(rig.action(Action::OtpHmacSecret)->isVisible());
        QVERIFY(!rig.button("btn_save")->isEnabled());
        rig.action(Action::OtpHmacSecret)->trigger();
        const QString secret = rig.field("otp")->text();
        // The generated secret has 32 Base32 characters, the length the form check requires for
        // HMAC.
        QCOMPARE(secret.size(), 32);
        QVERIFY(read_base32(secret).has_value());
        QVERIFY(rig.button("btn_save")->isEnabled());

        // Back to TOTP and again to HMAC: the slot name and secret go, then come back.
        rig.selector()->setCurrentText(QStringLiteral("TOTP"));
        QVERIFY(rig.field("name")->isVisible());
        QVERIFY(rig.field("name")->text().isEmpty());
        QVERIFY(rig.field("otp")->text().isEmpty());
        QVERIFY(rig.field("username")->isVisible());
        rig.selector()->setCurrentText(QStringLiteral("HMAC"));
        rig.action(Action::OtpHmacSecret)->trigger();
        const QString typed = rig.field("otp")->text();
        // Saved with the second generated secret.
        rig.press("btn_save");
        QVERIFY(rig.settle());
        const auto slot = find(rig.key.list(), "HmacSlot2");
        QVERIFY(slot.has_value());
        QCOMPARE(slot->kind, quillbox::qb3::Kind::Hmac);
        QCOMPARE(rig.names(), QStringList{"HmacSlot2"});
        QVERIFY(!typed.isEmpty());

        // Shown and edited in the slot view; it cannot be saved.
        QVERIFY(rig.open(QStringLiteral("HmacSlot2")));
        QCOMPARE(rig.widget<QLabel>("algorithm")->text(), QStringLiteral("HMAC:"));
        QVERIFY(!rig.action(Action::OtpGenerate)->isVisible());
        QVERIFY(!rig.field("username")->isVisible());
        rig.press("btn_edit");
        QVERIFY(rig.settle());
        // Even in edit mode the slot's secret cannot be replaced, and save stays disabled.
        QCOMPARE(rig.field("otp")->placeholderText(), QStringLiteral("<cannot edit>"));
        QVERIFY(!rig.button("btn_save")->isEnabled());
        QVERIFY(!rig.field("username")->isVisible());
    }

    // One row per form state: reasons lists the save button's tooltip lines in their order, and
    // can_save is whether the button is enabled.
    void form_check_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<bool>("can_save");

        // 127 bytes is the longest name, login, password or comment accepted; 128 bytes, in ASCII
        // or in two-byte characters, is refused.
        const QString a127(127, QLatin1Char('a'));
        const QString a128(128, QLatin1Char('a'));
        const QString wide64(64, QChar(0x00E9));  // 128 UTF-8 bytes
        const QString none = QStringLiteral("None");
        const QString totp = QStringLiteral("TOTP");
        const QString ok_secret = QString::fromLatin1(SECRET_TYPED);
        const QStringList no_reasons;
        // Three characters is the shortest name accepted, and two is too short.
        QTest::newRow("three characters") << none << "abc"
                                          << ""
                                          << ""
                                          << ""
                                          << "" << no_reasons << true;
        QTest::newRow("no name") << none << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "" << QStringList{"Enter a Credential Name"} << false;
        QTest::newRow("two characters")
            << none << "ab"
            << ""
            << ""
            << ""
            << "" << QStringList{"Credential Name is too short"} << false;
        QTest::newRow("127 bytes")
            << none << a127 << a127 << a127 << a127 << "" << no_reasons << true;
        QTest::newRow("name 128 bytes")
            << none << a128 << ""
            << ""
            << ""
            << "" << QStringList{"Credential Name is too long"} << false;
        QTest::newRow("name of wide characters")
            << none << wide64 << ""
            << ""
            << ""
            << "" << QStringList{"Credential Name is too long"} << false;
        QTest::newRow("login") << none << "abc" << a128 << ""
                               << ""
                               << "" << QStringList{"Username is too long"} << false;
        QTest::newRow("password") << none << "abc"
                                  << "" << wide64 << ""
                                  << "" << QStringList{"Password is too long"} << false;
        QTest::newRow("comment") << none << "abc"
                                 << ""
                                 << "" << a128 << "" << QStringList{"Comment is too long"} << false;
        // All failed rules are listed, in the order name, username, comment.
        QTest::newRow("several") << none << "" << a128 << "" << a128 << ""
                                 << QStringList{"Enter a Credential Name", "Username is too long",
                                                "Comment is too long"}
                                 << false;
        // The secret is checked only for TOTP; the None rows leave it empty.
        QTest::newRow("secret typed in groups") << totp << "abc"
                                                << ""
                                                << ""
                                                << "" << ok_secret << no_reasons << true;
        QTest::newRow("no secret") << totp << "abc"
                                   << ""
                                   << ""
                                   << ""
                                   << "" << QStringList{"Enter a Secret"} << false;
        QTest::newRow("nine characters")
            << totp << "abc"
            << ""
            << ""
            << ""
            << "ABCDEFGHI" << QStringList{"Secret is not in Base32"} << false;
        QTest::newRow("not Base32") << totp << "abc"
                                    << ""
                                    << ""
                                    << ""
                                    << "AB1" << QStringList{"Secret is not in Base32"} << false;
        // One character neither passes nor gives a reason: the button stays disabled and the
        // tooltip has only its heading.
        QTest::newRow("one character") << totp << "abc"
                                       << ""
                                       << ""
                                       << ""
                                       << "A" << no_reasons << false;
        QTest::newRow("non-ASCII") << totp << "abc"
                                   << ""
                                   << ""
                                   << "" << QStringLiteral("ABC\u00c4")
                                   << QStringList{"Invalid character in Secret"} << false;
        // An HMAC secret must have exactly 32 characters; 31 is refused and 32 accepted.
        QTest::newRow("HMAC of 31") << "HMAC"
                                    << "HmacSlot2"
                                    << ""
                                    << ""
                                    << "" << QString(31, QLatin1Char('A'))
                                    << QStringList{"The HMAC-Secret is not 32 chars long"} << false;
        QTest::newRow("HMAC of 32") << "HMAC"
                                    << "HmacSlot2"
                                    << ""
                                    << ""
                                    << "" << QString(32, QLatin1Char('A')) << no_reasons << true;
    }
    void form_check() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, comment);
        QFETCH(QString, secret);
        QFETCH(QStringList, reasons);
        QFETCH(bool, can_save);
        // A fresh rig for each row, so nothing carries over between rows.
        TabRig rig(json{{"credentials", json::array()}});
        fill_add_form(rig, kind, name, secret, login, password, comment);
        QPushButton* save = rig.button("btn_save");
        QCOMPARE(save->isEnabled(), can_save);
        // The expected tooltip is the heading followed by one "\n- " line for each reason.
        QString tooltip = QStringLiteral("Credeantial cannot be saved:");
        for (const QString& reason : reasons)
            tooltip += QStringLiteral("\n- ") + reason;
        QCOMPARE(save->toolTip(), can_save ? QStringLiteral("Credential Save") : tooltip);
        // The last failed rule's message stays in the status line; nothing when all pass.
        QCOMPARE(rig.status->last_info(), reasons.isEmpty() ? QString() : reasons.back());
    }

    void search_filters_and_enter_shows_a_single_match() {
        TabRig rig(json{{"credentials", {entry("mail"), entry("Mailbox"), entry("bank")}}});
        // The search field has focus once the tab is shown, so typing goes there.
        auto* search = rig.field("search");
        QCOMPARE(rig.tab->focusWidget(), search);
        // Upper-case MAI matches both mail and Mailbox, so matching ignores case.
        QTest::keyClicks(search, QStringLiteral("MAI"));
        QStringList shown;
        for (int row = 0; row < rig.list()->count(); ++row) {
            if (!rig.list()->item(row)->isHidden())
                shown << rig.list()->item(row)->text();
        }
        // Sorted as the list sorts: by text, capitals first.
        QCOMPARE(shown, (QStringList{"Mailbox", "mail"}));
        QTest::keyClick(search, Qt::Key_Return);
        // With two matches, Return starts no job and opens nothing.
        QVERIFY(!rig.settle(200));
        QVERIFY(!rig.details_open());
        // Appending lb gives MAIlb, which only Mailbox matches, so Return then opens it.
        QTest::keyClicks(search, QStringLiteral("lb"));
        QTest::keyClick(search, Qt::Key_Return);
        QVERIFY(rig.settle());
        QVERIFY(rig.details_open());
        QCOMPARE(rig.widget<QLabel>("name_label")->text(), QStringLiteral("Mailbox"));
    }

    // A key that leaves while the user works with it: the job says so in the status line, no
    // error dialog opens, and the tab goes back to rest.
    void a_key_removed_during_a_job() {
        // Its count must stay at zero while the key is removed.
        apptest::FailureRecorder failures;
        TabRig rig(json{{"credentials", {entry("mail"), entry("bank")}}});
        QVERIFY(rig.open(QStringLiteral("mail")));
        // The key goes away after mail is open, so fetching the next entry fails.
        rig.key.key().unplug();
        QListWidgetItem* bank = rig.list()->findItems(QStringLiteral("bank"), Qt::MatchExactly)[0];
        QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {},
                          rig.list()->visualItemRect(bank).center());
        QVERIFY(rig.settle());
        QCOMPARE(rig.status->errors.size(), 1);
        QVERIFY2(rig.status->errors[0].startsWith(
                     QStringLiteral("GetCredentialJob - The key was removed: Failed to open")),
                 qPrintable(rig.status->errors[0]));
        QCOMPARE(failures.count(), 0);
        QVERIFY(!rig.details_open());
        // The list stays as it was; only the failed fetch is dropped.
        QCOMPARE(rig.names(), (QStringList{"bank", "mail"}));
    }

    void copied_secrets_leave_the_clipboard() {
        json mail = entry("mail");
        mail["login"] = "anna";
        mail["password"] = "hunter2";
        TabRig rig(json{{"credentials", {mail}}});
        // With a 150 ms clear the test can watch the clearing happen; the status message shows 150
        // ms as 0 s.
        rig.tab->clipboard().set_clear_after(std::chrono::milliseconds(150));
        QVERIFY(rig.open(QStringLiteral("mail")));
        QClipboard* clipboard = QGuiApplication::clipboard();

        rig.action(Action::PasswordCopy)->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("hunter2"));
        // The hint MIME type marks the content as a secret for clipboard managers that read it.
        QCOMPARE(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
                 QByteArray("secret"));
        QCOMPARE(rig.status->last_info(),
                 QStringLiteral("contents copied to clipboard, cleared in 0 s"));
        // Waits up to 2 s for the 150 ms clear.
        QVERIFY(QTest::qWaitFor([&] { return clipboard->text().isEmpty(); }, 2000));
        QCOMPARE(rig.status->last_info(),
                 QStringLiteral("The copied secret was removed from the clipboard"));

        // What the user copies meanwhile is left alone; a login is no secret.
        rig.action(Action::PasswordCopy)->trigger();
        clipboard->setText(QStringLiteral("mine"));
        // A login is copied without the secret hint and without a clear.
        rig.action(Action::UsernameCopy)->trigger();
        QCOMPARE(rig.status->last_info(), QStringLiteral("contents copied to clipboard"));
        QVERIFY(!clipboard->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
        // 400 ms outlasts the 150 ms clear of the earlier secret copy.
        QTest::qWait(400);
        QCOMPARE(clipboard->text(), QStringLiteral("anna"));
    }

    // Whether the clipboard still holds the copied secret is decided by its content, whatever
    // order the change signals come in: a compositor echoes our own copy back later (Wayland).
    void clipboard_changes_in_either_order_data() {
        // echo_first: whether the change signal for our own copy comes before the other copy;
        // other_copy: whether another text replaces ours; cleared: whether the secret is removed.
        QTest::addColumn<bool>("echo_first");
        QTest::addColumn<bool>("other_copy");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("our copy echoed back later") << true << false << true;
        QTest::newRow("another copy, then our echo") << false << true << false;
        QTest::newRow("our echo, then another copy") << true << true << false;
    }
    void clipboard_changes_in_either_order() {
        QFETCH(bool, echo_first);
        QFETCH(bool, other_copy);
        QFETCH(bool, cleared);
        // Used on its own, without the tab, with a 150 ms clear.
        SecureClipboard secure(nullptr, std::chrono::milliseconds(150));
        QSignalSpy removed(&secure, &SecureClipboard::cleared);
        QClipboard* clipboard = QGuiApplication::clipboard();
        secure.copy_secret(QStringLiteral("hunter2"));
        // Emitted by hand, as a compositor repeats the change signal for our own copy.
        const auto echo = [&] { emit clipboard->dataChanged(); };
        if (echo_first)
            echo();
        if (other_copy)
            clipboard->setText(QStringLiteral("mine"));
        if (!echo_first)
            echo();
        QTest::qWait(400);
        // Our secret, if still there when the timeout comes, is removed once; any other content is
        // kept, whatever the order of the signals.
        QCOMPARE(removed.count(), cleared ? 1 : 0);
        QCOMPARE(clipboard->text(), cleared ? QString() : QStringLiteral("mine"));
        // In every row nothing is left pending after the timeout.
        QVERIFY(!secure.pending());
    }

    void old_secrets_apps_get_their_own_page() {
        // The device check refuses this applet version, so the incompatible page shows and nothing
        // is listed.
        TabRig rig(json{{"version", "4.10.0"}, {"credentials", {entry("mail", "TOTP")}}});
        QVERIFY(rig.widget<QWidget>("page_incompatible")->isVisible());
        QVERIFY(!rig.widget<QWidget>("page_compatible")->isVisible());
        QVERIFY(rig.names().isEmpty());
    }
};

QUILLBOX_APP_TEST_MAIN(TabTest)
#include "tab_test.moc"
