// The add form's link actions against a virtual key: a pasted otpauth link fills the form for
// the user to check and save, links the key cannot store are refused by their value, and a batch
// read from a QR code lists its credentials and adds the checked ones, reporting each.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <chrono>

#include "otpauth/batch_writer.hpp"
#include "otpauth/qr_picture.hpp"
#include "quillboxapp/secrets_tab/link_import_dialog.hpp"
#include "support/app_test.hpp"
#include "support/tab_rig.hpp"

using namespace quillboxapp;
using namespace secretstest;
using nlohmann::json;
using Action = SecretsTab::FieldAction;

namespace {

// The secrets of the RFC 6238 test vectors: 20 bytes and 32 bytes.
const char* const SECRET_20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
const char* const SECRET_32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";

// Wraps the picture's pixel buffer as 8-bit grayscale with one byte per pixel and a row stride
// equal to the width. The copy() gives the returned image its own pixels, since a QImage built on
// external data only borrows the buffer, which dies with the picture.
QImage image_of(const quillbox_test::GrayPicture& picture) {
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.width,
                  QImage::Format_Grayscale8)
        .copy();
}

template <class T>
T* wait_for(QWidget* parent, const char* name) {
    // Polls for up to 5 seconds for a child with this object name that is also visible. After a
    // timeout it returns whatever the last poll found, so a hidden widget can come back as well as
    // null; callers here only check for null.
    T* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = parent->findChild<T*>(QString::fromLatin1(name));
            return found != nullptr && found->isVisible();
        },
        5000);
    return found;
}

// 4000 x 4000 pixels tiled with a small code.
QImage busy_picture() {
    // Tiles one code over the whole 4000 x 4000 picture, giving the decoder many candidate
    // patterns to work through.
    return image_of(quillbox_test::tiled_qr_picture(
        std::string("otpauth://totp/x?secret=") + SECRET_20, 4000, 2));
}

// oathtool's TOTP code, or an empty text when it is not installed.
QString oathtool_totp(const QString& algorithm, int digits, qint64 time, const char* secret) {
    // Checks codes against an outside implementation rather than against the app's own arithmetic.
    // The arguments select the algorithm, a base32 secret, the digit count and a fixed Unix time
    // given as "@seconds".
    QProcess process;
    process.start(QStringLiteral("oathtool"),
                  {QStringLiteral("--totp=") + algorithm, QStringLiteral("--base32"),
                   QStringLiteral("-d"), QString::number(digits), QStringLiteral("-N"),
                   QStringLiteral("@%1").arg(time), QString::fromLatin1(secret)});
    // waitForFinished also returns false when the program could not be started, so a missing
    // oathtool lands here and gives the empty text callers test for.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    // trimmed() drops the newline oathtool prints after the code.
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

void paste(TabRig& rig, const QString& text) {
    // The form reads the clipboard when the button is pressed, so the text must be set first.
    QGuiApplication::clipboard()->setText(text);
    rig.press("btn_paste_link");
}

// "Scan QR code" > "from the clipboard's image".
void scan_clipboard(TabRig& rig) {
    // Assumes the scan button has a menu holding an action named scan_qr_clipboard; a missing one
    // would dereference null.
    rig.button("btn_scan_qr")
        ->menu()
        ->findChild<QAction*>(QStringLiteral("scan_qr_clipboard"))
        ->trigger();
}

}  // namespace

class LinkImportTest : public QObject {
    Q_OBJECT
  private slots:
    void a_pasted_link_fills_the_form_for_the_user_to_save() {
        TabRig rig(json{{"credentials", json::array()}});
        rig.press("btn_add");
        QVERIFY(rig.button("btn_paste_link")->isVisible());
        QVERIFY(rig.button("btn_scan_qr")->isVisible());
        // The label carries the issuer prefix and a percent-encoded '@'; the expected name shows
        // the label decoded and the issuer not added a second time.
        paste(rig, QStringLiteral("otpauth://totp/Example:alice%40example.com?secret=%1&issuer="
                                  "Example&algorithm=SHA256&digits=8&period=30")
                       .arg(QString::fromLatin1(SECRET_32)));
        QCOMPARE(rig.field("name")->text(), QStringLiteral("Example:alice@example.com"));
        QCOMPARE(rig.selector()->currentText(), QStringLiteral("TOTP"));
        QCOMPARE(rig.widget<QComboBox>("select_hash")->currentText(), QStringLiteral("SHA256"));
        QCOMPARE(rig.widget<QComboBox>("select_digits")->currentText(), QStringLiteral("8 digits"));
        QCOMPARE(rig.field("otp")->text(), QString::fromLatin1(SECRET_32));
        // TOTP has no counter, so the counter field stays hidden.
        QVERIFY(!rig.field("counter")->isVisible());
        // The link, secret and all, is offered to be cleared from the clipboard.
        auto* offer = wait_for<QMessageBox>(rig.tab.get(), "clear_clipboard_offer");
        QVERIFY(offer != nullptr);
        offer->findChild<QPushButton*>(QStringLiteral("clear_clipboard"))->click();
        // QTRY is used because the clearing may happen after the click returns.
        QTRY_VERIFY(QGuiApplication::clipboard()->text().isEmpty());
        // Nothing is stored until the user saves.
        QVERIFY(rig.key.names().isEmpty());
        QVERIFY(rig.button("btn_save")->isEnabled());
        rig.press("btn_save");
        QVERIFY(rig.settle());
        QCOMPARE(rig.key.names(), QStringList{"Example:alice@example.com"});

        QVERIFY(rig.open(QStringLiteral("Example:alice@example.com")));
        // When an existing credential is open, the paste action is not offered.
        QVERIFY(!rig.button("btn_paste_link")->isVisible());
        rig.action(Action::OtpGenerate)->trigger();
        QVERIFY(rig.settle());
        // The expected code uses the rig's test clock, the same time the app used to compute its
        // code. Both sides must read the same second or the codes differ.
        const QString expected = oathtool_totp(QStringLiteral("SHA256"), 8,
                                               rig.clock.now().toSecsSinceEpoch(), SECRET_32);
        // The skip comes after saving and generating, so those steps are still checked on machines
        // without oathtool.
        if (expected.isEmpty())
            QSKIP("oathtool is not installed");
        QCOMPARE(rig.field("otp")->text(), expected);
    }

    // What the user copied after pasting the link is never cleared; keeping the link is theirs
    // to choose.
    void clearing_the_clipboard_removes_only_the_link() {
        TabRig rig(json{{"credentials", json::array()}});
        rig.press("btn_add");
        paste(rig,
              QStringLiteral("otpauth://totp/mail?secret=%1").arg(QString::fromLatin1(SECRET_32)));
        auto* offer = wait_for<QMessageBox>(rig.tab.get(), "clear_clipboard_offer");
        QVERIFY(offer != nullptr);
        // The clipboard changes while the offer is open; clearing must then leave the newer text
        // alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("copied since"));
        offer->findChild<QPushButton*>(QStringLiteral("clear_clipboard"))->click();
        // A fixed wait, because a QTRY cannot show that something does not happen.
        QTest::qWait(50);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied since"));

        paste(rig,
              QStringLiteral("otpauth://totp/mail?secret=%1").arg(QString::fromLatin1(SECRET_32)));
        offer = wait_for<QMessageBox>(rig.tab.get(), "clear_clipboard_offer");
        QVERIFY(offer != nullptr);
        // Declining the offer keeps the link on the clipboard.
        offer->reject();
        QTest::qWait(50);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("otpauth://")));
    }

    void an_hotp_link_fills_the_counter() {
        TabRig rig(json{{"credentials", json::array()}});
        rig.press("btn_add");
        // The label's %20 must decode to a space, and the secret is given in lowercase base32,
        // which the form must also accept.
        paste(rig, QStringLiteral("otpauth://hotp/vpn%20gateway?secret=%1&counter=7")
                       .arg(QString::fromLatin1(SECRET_20).toLower()));
        QCOMPARE(rig.field("name")->text(), QStringLiteral("vpn gateway"));
        QCOMPARE(rig.selector()->currentText(), QStringLiteral("HOTP"));
        // The link names no algorithm or digit count, so the form shows SHA1 and 6 digits.
        QCOMPARE(rig.widget<QComboBox>("select_hash")->currentText(), QStringLiteral("SHA1"));
        QCOMPARE(rig.widget<QComboBox>("select_digits")->currentText(), QStringLiteral("6 digits"));
        QVERIFY(rig.field("counter")->isVisible());
        QCOMPARE(rig.field("counter")->text(), QStringLiteral("7"));
        // The counter is checked like every field.
        for (const char* wrong : {"4294967296", "-1", "7a"}) {
            rig.field("counter")->setText(QString::fromLatin1(wrong));
            QVERIFY2(!rig.button("btn_save")->isEnabled(), wrong);
        }
        // Restoring a valid counter must enable saving again.
        rig.field("counter")->setText(QStringLiteral("7"));
        QVERIFY(rig.button("btn_save")->isEnabled());
        rig.press("btn_save");
        QVERIFY(rig.settle());

        QVERIFY(rig.open(QStringLiteral("vpn gateway")));
        rig.action(Action::OtpGenerate)->trigger();
        QVERIFY(rig.settle());
        // The expected code comes from the fixture's own HMAC-SHA1 HOTP of the raw secret at
        // counter 7, not from the app.
        QCOMPARE(rig.field("otp")->text(), hotp(quillbox::to_bytes("12345678901234567890"), 7));
    }

    void what_cannot_be_stored_is_refused_by_its_value() {
        TabRig rig(json{{"credentials", json::array()}});
        rig.press("btn_add");
        const QString link = QStringLiteral("otpauth://totp/x:y?secret=%1").arg(SECRET_20);
        // Each refusal names the value the key cannot handle. The last case holds a bare secret
        // with no link around it.
        const std::pair<QString, QString> cases[] = {
            {link + QStringLiteral("&algorithm=SHA512"),
             QStringLiteral("The key computes codes with SHA1 or SHA256 only, not with SHA512")},
            {link + QStringLiteral("&period=60"),
             QStringLiteral("The key computes TOTP codes for periods of 30 seconds only, not of "
                            "60 seconds")},
            {link + QStringLiteral("&digits=7"),
             QStringLiteral("The key gives codes of 6 or 8 digits only, not of 7 digits")},
            {QString::fromLatin1(SECRET_20), QStringLiteral("No otpauth link on the clipboard")},
        };
        for (const auto& [text, message] : cases) {
            paste(rig, text);
            QCOMPARE(rig.status->last_info(), message);
            // A refused paste must leave the form untouched.
            QVERIFY(rig.field("name")->text().isEmpty());
            QVERIFY(rig.field("otp")->text().isEmpty());
        }
        // No QR code in the clipboard's picture.
        QGuiApplication::clipboard()->setImage(image_of(quillbox_test::white_picture(100, 100)));
        scan_clipboard(rig);
        // The picture is read on the worker.
        QTRY_COMPARE(rig.status->last_info(),
                     QStringLiteral("No otpauth link in the clipboard's image"));
        // No status message may contain the secret, including those for the refused links above.
        for (const QString& message : rig.status->infos)
            QVERIFY2(!message.contains(QString::fromLatin1(SECRET_20)), qPrintable(message));
    }

    void a_batch_from_a_qr_code_adds_the_checked_credentials() {
        // The key already holds Bank:ann, so adding that entry from the batch must fail on the
        // key.
        TabRig rig(
            json{{"credentials", {{{"name", "Bank:ann"}, {"kind", "TOTP"}, {"secret", "3132"}}}}});
        const std::string secret = "12345678901234567890";
        const std::string batch = quillbox_test::migration_link({
            {secret, "mail", "Post"},
            {secret, "ann", "Bank"},  // taken on the key
            {secret, "vpn", "Work", 2, 2, 1, 3},
            {secret, "strong", "", 3},  // SHA512
            {secret, "ab", ""},         // too short a name for the form's rules
            {secret, "unwanted", "Old"},
        });
        QGuiApplication::clipboard()->setImage(image_of(quillbox_test::qr_picture(batch, 3)));
        rig.press("btn_add");
        scan_clipboard(rig);

        auto* dialog = wait_for<LinkImportDialog>(rig.tab.get(), "link_import");
        QVERIFY(dialog != nullptr);
        auto* entries = dialog->findChild<QListWidget*>(QStringLiteral("link_import_entries"));
        QStringList texts;
        for (int row = 0; row < entries->count(); ++row)
            texts << entries->item(row)->text();
        // Entries that can be added come first, in batch order, and Bank:ann is among them because
        // the name clash is found only on the key. Refused entries follow with their reason. The
        // unsupported entry is named by its position and name, since it cannot be described as a
        // credential.
        QCOMPARE(texts,
                 (QStringList{
                     "TOTP Post:mail (SHA1, 6 digits)",
                     "TOTP Bank:ann (SHA1, 6 digits)",
                     "HOTP Work:vpn (SHA256, 8 digits, counter 3)",
                     "TOTP Old:unwanted (SHA1, 6 digits)",
                     "Cannot be added: Entry 4 (strong): The key computes codes with SHA1 or "
                     "SHA256 only, not with SHA512",
                     "Cannot be added: TOTP ab (SHA1, 6 digits): its name ab is too short",
                 }));
        // Row 4 is the SHA512 entry; refused rows cannot be checked.
        QVERIFY(!(entries->item(4)->flags() & Qt::ItemIsEnabled));
        // Row 3 is Old:unwanted; unchecking it keeps it out of the import.
        entries->item(3)->setCheckState(Qt::Unchecked);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

        auto* report = wait_for<QMessageBox>(rig.tab.get(), "import_report");
        QVERIFY(report != nullptr);
        // The report has one line per checked entry, in list order. Old:unwanted is missing
        // because it was unchecked.
        QCOMPARE(report->text(),
                 QStringLiteral("Added Post:mail\n"
                                "Not added Bank:ann: a credential with this name already exists\n"
                                "Added Work:vpn"));
        // Titled by what happened: one of the three was not added.
        QCOMPARE(report->windowTitle(), QStringLiteral("Some credentials not added"));
        QVERIFY(rig.settle());
        // The summary counts only checked entries: 2 added of 3 attempted.
        QCOMPARE(rig.status->infos.contains(QStringLiteral("Added 2 of 3 credentials")), true);
        QStringList names = rig.key.names();
        names.sort();
        QCOMPARE(names, (QStringList{"Bank:ann", "Post:mail", "Work:vpn"}));
        // The tab's own list refreshes after the import, so the test waits until it shows the same
        // three names.
        QVERIFY(QTest::qWaitFor([&] { return rig.names().size() == 3; }));
        report->close();
    }

    // A small picture tiled with a QR code keeps a decoder busy for minutes; the window reads
    // pictures on the tab's worker and shows that it is scanning, with a way to stop.
    void the_window_goes_on_while_a_picture_is_scanned_and_the_scan_can_be_cancelled() {
        TabRig rig(json{{"credentials", json::array()}});
        rig.press("btn_add");
        // The button's text changes while scanning; the original is kept to check it is restored.
        const QString scan_text = rig.button("btn_scan_qr")->text();
        QGuiApplication::clipboard()->setImage(busy_picture());
        scan_clipboard(rig);

        // The action returned at once: the tab is scanning, and says so.
        QVERIFY(rig.tab->scanning());
        QCOMPARE(rig.button("btn_scan_qr")->text(), QString::fromUtf8(SCANNING));
        QVERIFY(!rig.button("btn_scan_qr")->isEnabled());
        // Pasting is disabled too, so a second read cannot start during the scan.
        QVERIFY(!rig.button("btn_paste_link")->isEnabled());
        QCOMPARE(rig.status->last_info(), QString::fromUtf8(SCANNING));
        QPushButton* cancel = rig.button("btn_cancel_scan");
        QVERIFY(cancel->isVisible() && cancel->isEnabled());
        // The window's events go on meanwhile.
        bool ticked = false;
        // The timer firing proves the event loop keeps running during the scan.
        QTimer::singleShot(10, [&ticked] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(rig.tab->scanning());
        rig.field("name")->setText(QStringLiteral("typed while scanning"));
        QCOMPARE(rig.field("name")->text(), QStringLiteral("typed while scanning"));

        rig.press("btn_cancel_scan");
        QTRY_COMPARE(rig.status->last_info(), QString::fromUtf8(SCAN_STOPPED));
        QVERIFY(!rig.tab->scanning());
        QCOMPARE(rig.button("btn_scan_qr")->text(), scan_text);
        QVERIFY(rig.button("btn_scan_qr")->isEnabled());
        QVERIFY(rig.button("btn_paste_link")->isEnabled());
        // The cancel button hides again once the scan stops.
        QVERIFY(!cancel->isVisible());

        // The tab's worker is free again for the key.
        rig.field("name")->clear();
        paste(rig, QStringLiteral("otpauth://totp/vpn?secret=%1").arg(SECRET_20));
        QCOMPARE(rig.field("name")->text(), QStringLiteral("vpn"));
        rig.press("btn_save");
        QVERIFY(rig.settle());
        // A successful save shows the worker is no longer held by the cancelled scan.
        QCOMPARE(rig.key.names(), QStringList{"vpn"});
    }

    void a_scan_gives_up_at_its_time_limit() {
        TabRig rig(json{{"credentials", json::array()}});
        // A one-second limit makes the busy picture hit the limit instead of being cancelled.
        rig.tab->set_qr_scan_time_limit(std::chrono::seconds(1));
        rig.press("btn_add");
        QGuiApplication::clipboard()->setImage(busy_picture());
        scan_clipboard(rig);
        QVERIFY(rig.tab->scanning());
        // The 60 s wait only bounds the test; the message reports the configured limit, 1 s.
        QTRY_COMPARE_WITH_TIMEOUT(rig.status->last_info(),
                                  QStringLiteral("Gave up reading the picture after 1 s: it holds "
                                                 "too many patterns that look like parts of QR "
                                                 "codes"),
                                  60000);
        QVERIFY(!rig.tab->scanning());
        QVERIFY(rig.button("btn_scan_qr")->isEnabled());
    }
};

QUILLBOX_APP_TEST_MAIN(LinkImportTest)
#include "link_import_test.moc"
