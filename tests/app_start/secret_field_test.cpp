// Emptying fields that held a PIN or a password.
#include <QLineEdit>
#include <QtTest>

#include "quillboxapp/secret_field.hpp"

class SecretFieldTest : public QObject {
    Q_OBJECT

  private slots:
    void the_field_and_its_undo_history_are_emptied() {
        for (const auto mode : {QLineEdit::Password, QLineEdit::Normal}) {
            QLineEdit field;
            field.setEchoMode(mode);
            QTest::keyClicks(&field, QStringLiteral("246813"));
            QVERIFY(field.isUndoAvailable());
            quillboxapp::wipe_secret_field(&field);
            QCOMPARE(field.text(), QString());
            // clear() would keep the typed PIN for Ctrl+Z.
            QVERIFY(!field.isUndoAvailable());
            field.undo();
            QCOMPARE(field.text(), QString());
        }
    }

    // A PIN read out of the field just before (and on its way to a worker) shares the field's
    // buffer: overwriting that buffer must not change the PIN that is being sent.
    void a_copy_still_held_elsewhere_is_left_as_it_is() {
        QLineEdit field;
        field.setEchoMode(QLineEdit::Password);
        field.setText(QStringLiteral("135790"));
        const QString sent = field.text();
        quillboxapp::wipe_secret_field(&field);
        QCOMPARE(field.text(), QString());
        QCOMPARE(sent, QStringLiteral("135790"));
    }
};

QTEST_MAIN(SecretFieldTest)
#include "secret_field_test.moc"
