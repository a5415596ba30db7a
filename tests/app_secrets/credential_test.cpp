// The tab's credential model: kinds from the client's list entries, names of labels that are not
// UTF-8, the password-safe fields read later, and the selector texts.
#include "quillboxapp/secrets_tab/credential.hpp"
#include "quillbox/errors.hpp"
#include "support/app_test.hpp"

using namespace quillboxapp;
using quillbox::qb3::Kind;

class CredentialTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row gives a raw client kind, the text the tab shows for it and whether it counts as an
    // OTP kind. NotSet is a password-only entry, shown as None.
    void kinds_from_list_items_data() {
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("otp");
        QTest::newRow("HOTP") << int(Kind::Hotp) << "HOTP" << true;
        QTest::newRow("TOTP") << int(Kind::Totp) << "TOTP" << true;
        QTest::newRow("reverse HOTP") << int(Kind::HotpReverse) << "REVERSE_HOTP" << false;
        QTest::newRow("HMAC") << int(Kind::Hmac) << "HMAC" << false;
        QTest::newRow("password only") << int(Kind::NotSet) << "None" << false;
    }
    void kinds_from_list_items() {
        QFETCH(int, raw);
        QFETCH(QString, text);
        QFETCH(bool, otp);
        quillbox::qb3::ListItem item;
        item.kind = static_cast<Kind>(raw);
        item.label = quillbox::to_bytes("mail");
        item.properties.secret_encryption = true;
        const Credential credential = Credential::from_list_item(item);
        QCOMPARE(credential.kind_text(), text);
        QCOMPARE(credential.otp.has_value(), otp);
        // A kind that is not OTP fills other instead, except NotSet, which fills neither field.
        QCOMPARE(credential.other.has_value(), !otp && item.kind != Kind::NotSet);
        // is_protected follows the secret_encryption flag set above. touch_required stays false,
        // since the item sets no touch flag, and loaded stays false until password-safe fields are
        // read.
        QVERIFY(credential.is_protected);
        QVERIFY(!credential.touch_required);
        QVERIFY(!credential.loaded);
        // The kind's text is also the selector's, and reads back as the same kind.
        if (credential.otp)
            QCOMPARE(otp_kind_from_str(text), credential.otp);
        if (credential.other)
            QCOMPARE(other_kind_from_str(text), credential.other);
    }

    void unknown_kinds_are_refused() {
        // 0x50 is not one of the kinds listed above. The message prints the raw value in decimal,
        // 80.
        try {
            (void)detail::kind_from_raw(static_cast<Kind>(0x50));
            QFAIL("no failure");
        } catch (const quillbox::ValueError& failure) {
            QCOMPARE(QString::fromUtf8(failure.what()),
                     QStringLiteral("Unexpected credential kind: 80"));
        }
    }

    void the_selectors_none_is_no_kind() {
        // Both parsers turn the selector's None into no kind. Matching is case-sensitive:
        // lowercase totp gives no kind either.
        QVERIFY(!otp_kind_from_str(QStringLiteral("None")));
        QVERIFY(!other_kind_from_str(QStringLiteral("None")));
        QVERIFY(!otp_kind_from_str(QStringLiteral("totp")));
    }

    void labels_that_are_not_utf8_keep_their_bytes() {
        quillbox::qb3::ListItem item;
        item.kind = Kind::Totp;
        // 0xFF can never occur in UTF-8. The displayed name replaces it with U+FFFD, while id
        // keeps the three raw bytes, so the entry is still addressed by its exact label.
        item.label = {'m', 0xFF, 'x'};
        const Credential credential = Credential::from_list_item(item);
        QCOMPARE(credential.name(), QStringLiteral("m\uFFFDx"));
        QCOMPARE(credential.id, (quillbox::Bytes{'m', 0xFF, 'x'}));
    }

    void entries_fill_only_what_they_hold() {
        Credential credential;
        credential.id = quillbox::to_bytes("mail");
        credential.comment = quillbox::to_bytes("kept");
        quillbox::qb3::PasswordSafeEntry entry;
        // Login is present but empty, the password is set, and the comment is not in the entry at
        // all.
        entry.login = quillbox::Bytes();
        entry.password = quillbox::SecureBytes(std::string_view("hunter2"));
        Credential& same = credential.extend_with_password_safe_entry(entry);
        // The method returns the credential it was called on, so calls can be chained.
        QCOMPARE(&same, &credential);
        QVERIFY(credential.loaded);
        QVERIFY(!credential.login);  // empty on the key: left as it was
        QCOMPARE(secure_text_of(*credential.password), QStringLiteral("hunter2"));
        // A field the entry does not hold keeps the value the credential had before.
        QCOMPARE(text_of(*credential.comment), QStringLiteral("kept"));
    }
};

QUILLBOX_APP_TEST_MAIN(CredentialTest)
#include "credential_test.moc"
