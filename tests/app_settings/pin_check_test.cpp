// The PIN change form's check: the messages it posts (the last one stays visible), whether it
// lets the PIN be saved and why not, and the actions and marks it shows.
#include <QTest>

#include "quillboxapp/settings_tab/pin_check.hpp"
#include "support/app_test.hpp"

using quillboxapp::check_pin_fields;
using quillboxapp::PinCheck;
using quillboxapp::PinFields;

namespace {

// Builds the tooltip expected when saving is refused: the heading, then each reason on its own
// line after "- ". For example, {"A", "B"} gives "Credential cannot be saved:\n- A\n- B".
QString tooltip(const QStringList& lines) {
    QString text = QStringLiteral("Credential cannot be saved:");
    for (const QString& line : lines)
        text += QStringLiteral("\n- ") + line;
    return text;
}

}  // namespace

// Data-driven checks of check_pin_fields over the four field inputs, plus one test that several
// failing fields post their reasons in order.
class PinCheckTest : public QObject {
    Q_OBJECT
  private slots:
    void check_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("current_enabled");
        QTest::addColumn<QString>("new_pin");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("last_message");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("marks");  // actions current/new/repeat, then match, mismatch

        // A null string stands for an empty field, and in the last_message column for a check that
        // posts no reason.
        const QString none;
        // Without a PIN on the key the current field is disabled, so only the two new-PIN reasons
        // appear; the next row, with it enabled, puts the current one first.
        QTest::newRow("empty form, no PIN on the key")
            << none << false << none << none << none
            << tooltip({"Enter your New Password", "Repeat your New Password"}) << false
            << "000 00";
        QTest::newRow("empty form, PIN on the key")
            << none << true << none << none << none
            << tooltip({"Enter your Current Password", "Enter your New Password",
                        "Repeat your New Password"})
            << false << "000 00";
        QTest::newRow("first PIN, equal")
            << none << false << "4711"
            << "4711" << none << QStringLiteral("Credential Save") << true << "011 10";
        // The rows put the length limit between three and four characters: "4711" passes and "471"
        // is too short.
        QTest::newRow("new PIN too short")
            << none << false << "471" << none << "New Password is too short"
            << tooltip({"New Password is too short", "Repeat your New Password"}) << false
            << "010 00";
        QTest::newRow("repetition differs")
            << none << false << "4711"
            << "4712"
            << "Repeat Password are not equal" << tooltip({"Repeat Password are not equal"})
            << false << "011 01";
        // Equal fields earn the match mark only when the new PIN is long enough, so "471" twice
        // shows neither mark.
        QTest::newRow("repetition of a short PIN: no match mark")
            << none << false << "471"
            << "471"
            << "New Password is too short" << tooltip({"New Password is too short"}) << false
            << "011 00";
        // A too-short current PIN blocks saving yet keeps the match mark, since the new fields
        // agree, giving marks "111 10".
        QTest::newRow("current PIN too short")
            << "123" << true << "4711"
            << "4711"
            << "Current Password is too short" << tooltip({"Current Password is too short"})
            << false << "111 10";
        // An action bit follows whether its field holds text; here only the current one does,
        // giving "100 00".
        QTest::newRow("current PIN given, new PIN missing: asked for")
            << "1234" << true << none << none << "Enter your New Password"
            << tooltip({"Enter your New Password", "Repeat your New Password"}) << false
            << "100 00";
        QTest::newRow("change, everything right")
            << "1234" << true << "abcd"
            << "abcd" << none << QStringLiteral("Credential Save") << true << "111 10";
        // A disabled current field is neither checked nor given an action, even when it holds the
        // one-character "1".
        QTest::newRow("a disabled current field is not checked")
            << "1" << false << "abcd"
            << "abcd" << none << QStringLiteral("Credential Save") << true << "011 10";
        // Four characters of two bytes each, and one outside the basic plane (two UTF-16 units)
        // with three more: characters count, not bytes or code units.
        QTest::newRow("characters, not bytes")
            << none << false << QStringLiteral("äöüß") << QStringLiteral("äöüß") << none
            << QStringLiteral("Credential Save") << true << "011 10";
        // "😀ab" is four UTF-16 units but only three characters, so it falls short of four.
        QTest::newRow("a character outside the basic plane counts once")
            << none << false << QStringLiteral("😀ab") << QStringLiteral("😀ab")
            << "New Password is too short" << tooltip({"New Password is too short"}) << false
            << "011 00";
    }

    void check() {
        QFETCH(QString, current);
        QFETCH(bool, current_enabled);
        QFETCH(QString, new_pin);
        QFETCH(QString, repeat);
        QFETCH(QString, last_message);
        QFETCH(QString, tooltip);
        QFETCH(bool, save);
        QFETCH(QString, marks);

        // The fields go in as current text, whether current is enabled, new PIN and repetition.
        const PinCheck result = check_pin_fields({current, current_enabled, new_pin, repeat});
        QVERIFY(!result.messages.isEmpty());
        // Every check starts its posts with an empty message; when there is no reason, that empty
        // message is also the last one, matching a null last_message.
        QCOMPARE(result.messages.first(), QString());
        QCOMPARE(result.messages.last(), last_message);
        QCOMPARE(result.tooltip, tooltip);
        QCOMPARE(result.save_enabled, save);
        // Each boolean becomes '1' or '0'. The five are joined as three action bits, a space, then
        // the match and mismatch marks, as in "011 10".
        const auto bit = [](bool on) { return on ? QChar('1') : QChar('0'); };
        QCOMPARE(QString() + bit(result.current_action) + bit(result.new_action) +
                     bit(result.repeat_action) + ' ' + bit(result.match_mark) +
                     bit(result.mismatch_mark),
                 marks);
    }

    // Every reason is posted in its turn, so that the last one of several is what shows.
    void posts_every_reason_in_order() {
        // Current "12" and new "ab" are too short, and "abc" differs from "ab". So three reasons
        // follow the opening empty post: current, then new, then repetition.
        const PinCheck result = check_pin_fields({"12", true, "ab", "abc"});
        QCOMPARE(result.messages,
                 (QStringList{QString(), "Current Password is too short",
                              "New Password is too short", "Repeat Password are not equal"}));
    }
};

QUILLBOX_APP_TEST_MAIN(PinCheckTest)
#include "pin_check_test.moc"
