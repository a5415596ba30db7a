// The Passkeys page of the Settings tab against virtual keys: the PIN asked once and held for the
// key shown, the sites and users listed as plain text with the room left, a deletion confirmed by
// name that libfido2 then no longer finds, and keys that cannot list passkeys.
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "fido2/raw_libfido2.hpp"
#include "quillboxapp/settings_tab/passkey_jobs.hpp"
#include "quillboxapp/settings_tab/passkeys_page.hpp"
#include "settings_fixture.hpp"

using namespace settings_test;

namespace {

const nlohmann::json PRESETS = {
    {{"rp_id", "example.com"}, {"user_name", "ada"}, {"display_name", "Ada Lovelace"}},
    {{"rp_id", "example.com"}, {"user_name", "grace"}, {"display_name", "<b>Grace</b>"}},
    {{"rp_id", "login.example.org"}, {"user_name", "ada"}}};

// The list as "site" and "  user | display name" lines.
QStringList listed(SettingsFixture& f) {
    QStringList lines;
    auto* list = f.widget<QTreeWidget>("passkeys_list");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* site = list->topLevelItem(i);
        lines << site->text(0);
        for (int j = 0; j < site->childCount(); ++j)
            lines << QStringLiteral("  ") + site->child(j)->text(0) + QStringLiteral(" | ") +
                         site->child(j)->text(1);
    }
    return lines;
}

bool wait_shown(SettingsFixture& f, const char* name) {
    return QTest::qWaitFor([&] { return f.widget(name)->isVisible(); }, 10000);
}

void give_pin(SettingsFixture& f, const QString& pin) {
    QVERIFY(wait_shown(f, "passkeys_pin"));
    f.type("passkeys_pin", pin);
    f.press("btn_passkeys_unlock");
}

QMessageBox* confirmation(SettingsFixture& f) {
    QMessageBox* box = nullptr;
    // A box that does not show is told by the null the caller checks.
    (void)QTest::qWaitFor(
        [&] {
            box = f.tab.findChild<QMessageBox*>(QStringLiteral("passkey_delete_confirmation"));
            return box != nullptr && box->isVisible();
        },
        5000);
    return box;
}

}  // namespace

class PasskeysTest : public QObject {
    Q_OBJECT
  private slots:
    // International site names are shown readable, beside the encoded name the key holds.
    void site_names_data() {
        QTest::addColumn<QString>("rp_id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "example.com"
                               << "example.com";
        QTest::newRow("international")
            << "xn--mnchen-3ya.de" << QStringLiteral("münchen.de (xn--mnchen-3ya.de)");
        QTest::newRow("international label inside") << "login.xn--bcher-kva.example"
                                                    << QStringLiteral(
                                                           "login.bücher.example "
                                                           "(login.xn--bcher-kva.example)");
        QTest::newRow("not valid punycode") << "xn--.example"
                                            << "xn--.example";
    }
    void site_names() {
        QFETCH(QString, rp_id);
        QFETCH(QString, shown);
        QCOMPARE(quillboxapp::passkeys_view::site_text(rp_id.toStdString()), shown);
    }

    void asks_for_the_pin_once_and_lists_by_site() {
        SettingsFixture f(qb3_key({{"pin", "123456"}, {"credentials", PRESETS}}));
        QCOMPARE(f.tab.item(State::FidoPasskeys)->parent(), f.tab.item(State::Fido));
        f.click(State::Fido);
        f.click(State::FidoPasskeys);
        QCOMPARE(f.text("headline_label"), QStringLiteral("FIDO2 | Passkeys"));

        give_pin(f, QStringLiteral("000000"));
        QVERIFY(QTest::qWaitFor(
            [&] { return f.text("passkeys_message").startsWith(QStringLiteral("Wrong PIN")); },
            10000));
        // As the companion does, the attempts the key has left (of its 8).
        QVERIFY2(f.text("passkeys_message").endsWith(QStringLiteral(" (7 attempts left)")),
                 qPrintable(f.text("passkeys_message")));
        QVERIFY(f.shown("passkeys_pin"));
        QVERIFY(f.widget<QLineEdit>("passkeys_pin")->text().isEmpty());
        QVERIFY(!f.shown("passkeys_list"));

        give_pin(f, QStringLiteral("123456"));
        QVERIFY(wait_shown(f, "passkeys_list"));
        QCOMPARE(f.text("passkeys_room"),
                 QStringLiteral("3 passkeys on this key, room for 22 more"));
        // Names from the key are never read as markup.
        QCOMPARE(listed(f),
                 (QStringList{"example.com", "  ada | Ada Lovelace", "  grace | <b>Grace</b>",
                              "login.example.org", "  ada | "}));
        QVERIFY(!f.shown("passkeys_pin"));
        QCOMPARE(f.widget<QLabel>("passkeys_room")->textFormat(), Qt::PlainText);

        // Back on the page, the PIN held for this key lists at once.
        f.click(State::Fido);
        QVERIFY(f.settle());
        f.click(State::FidoPasskeys);
        QVERIFY(wait_shown(f, "passkeys_list"));
        QVERIFY(!f.shown("passkeys_pin"));

        // Another key (here: none) takes the PIN with it.
        f.tab.refresh(nullptr);
        f.tab.refresh(f.record);
        f.click(State::FidoPasskeys);
        QVERIFY(wait_shown(f, "passkeys_pin"));
        QVERIFY(f.settle());
    }

    void deletes_the_passkey_named_in_the_confirmation() {
        SettingsFixture f(qb3_key({{"pin", "123456"}, {"credentials", PRESETS}}));
        f.click(State::Fido);
        f.click(State::FidoPasskeys);
        give_pin(f, QStringLiteral("123456"));
        QVERIFY(wait_shown(f, "passkeys_list"));
        auto* list = f.widget<QTreeWidget>("passkeys_list");
        auto* remove = f.widget<QPushButton>("btn_passkeys_delete");
        // The keyboard lands on the first passkey, which can be deleted.
        QTRY_COMPARE(list->currentItem(), list->topLevelItem(0)->child(0));
        QVERIFY(remove->isEnabled());
        // A site is not a passkey.
        list->setCurrentItem(list->topLevelItem(0));
        QVERIFY(!remove->isEnabled());
        list->setCurrentItem(list->topLevelItem(0)->child(1));
        QVERIFY(remove->isEnabled());

        // Cancelled, nothing goes.
        f.press("btn_passkeys_delete");
        QMessageBox* box = confirmation(f);
        QVERIFY(box != nullptr);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY(
            box->text().startsWith(QStringLiteral("Delete the passkey of grace for example.com?")));
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        QVERIFY(f.settle());
        QCOMPARE(listed(f).size(), 5);

        list->setCurrentItem(list->topLevelItem(0)->child(1));
        f.press("btn_passkeys_delete");
        box = confirmation(f);
        QVERIFY(box != nullptr);
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return listed(f).size() == 4; }, 10000));
        QCOMPARE(listed(f), (QStringList{"example.com", "  ada | Ada Lovelace", "login.example.org",
                                         "  ada | "}));
        QCOMPARE(f.text("passkeys_room"),
                 QStringLiteral("2 passkeys on this key, room for 23 more"));
        QVERIFY(f.settle());
        QVERIFY(f.recorder.messages().contains(quillboxapp::passkeys_text::DELETED));
        const auto users = fido2_test::RawLibfido2(f.key.device().value().path).users("123456");
        QVERIFY(users.at("example.com") == std::set<std::string>{"ada"});
    }

    void keys_that_cannot_list_passkeys_say_why_without_asking_for_a_pin() {
        const struct {
            nlohmann::json fido2;
            QString message;
        } cases[] = {
            {{{"pin", "123456"}, {"credential_management", false}},
             quillboxapp::passkeys_text::UNSUPPORTED},
            {nlohmann::json::object(), quillboxapp::passkeys_text::NO_PIN},
        };
        for (const auto& c : cases) {
            SettingsFixture f(qb3_key(c.fido2));
            f.click(State::Fido);
            f.click(State::FidoPasskeys);
            QVERIFY(
                QTest::qWaitFor([&] { return f.text("passkeys_message") == c.message; }, 10000));
            QVERIFY(!f.shown("passkeys_pin"));
            QVERIFY(!f.shown("passkeys_list"));
            QVERIFY(f.settle());
        }
    }
};

QUILLBOX_APP_TEST_MAIN(PasskeysTest)
#include "passkeys_test.moc"
