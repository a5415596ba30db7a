// The Passwords worker and its jobs against a virtual key: PIN handling, listing, codes and their
// windows, adding, editing and deleting, and how every job ends.
#include <QLabel>
#include <QLineEdit>

#include "quillbox/qb3/secrets_errors.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"
#include "support/app_test.hpp"
#include "support/worker_rig.hpp"

using namespace quillboxapp;
using namespace secretstest;
using nlohmann::json;

namespace {

// Secret of every OTP credential in these tests; expected codes are computed with hotp() from the
// same bytes.
const char* const TOTP_SECRET_HEX = "3132333435363738393031323334353637383930";

// Simulator options for a key that has a Passwords PIN, 1234 unless given, and the listed
// credentials.
json key_with_pin(json credentials = json::array(), const char* pin = "1234") {
    return {{"pin", pin}, {"credentials", std::move(credentials)}};
}

// One credential entry of the simulator's options. Every kind but PWS also gets the OTP secret.
json credential(const char* name, const char* kind, bool pin_protected = false) {
    json entry = {{"name", name}, {"kind", kind}, {"pin_protected", pin_protected}};
    if (std::string(kind) != "PWS")
        entry["secret"] = TOTP_SECRET_HEX;
    return entry;
}

// A Credential that names an entry by its id only, which is all the jobs on existing entries are
// given here; is_protected marks it as PIN-protected.
Credential by_name(const char* name, bool is_protected = false) {
    Credential c;
    c.id = quillbox::to_bytes(name);
    c.is_protected = is_protected;
    return c;
}

// Sorted, so comparisons do not depend on the order in which the key lists its entries.
QStringList names_of(const CredentialList& list) {
    QStringList names;
    for (const Credential& c : list)
        names << c.name();
    names.sort();
    return names;
}

// Remaining PIN attempts as the key reports them on select, or 0 when it reports none, as on a key
// whose PIN was never set.
std::uint64_t pin_counter(const SimKey& key) {
    return key.select().pin_attempt_counter.value_or(0);
}

}  // namespace

class JobsTest : public QObject {
    Q_OBJECT
  private slots:
    void listing_with_and_without_the_pin() {
        SimKey key(key_with_pin({credential("open", "PWS"), credential("secret", "PWS", true)}));
        WorkerRig rig;
        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), false); });
        // The argument is the total number of jobs the rig has seen end, earlier ones included: 1
        // here, 2 and 3 further down.
        QVERIFY(rig.wait_idle(1));
        QCOMPARE(names_of(*rig.listed), QStringList{"open"});

        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        PinDialog* dialog = wait_for_pin_dialog();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Enter Passwords PIN"));
        answer_pin(dialog, QStringLiteral("1234"));
        QVERIFY(rig.wait_idle(2));
        QCOMPARE(names_of(*rig.listed), (QStringList{"open", "secret"}));
        // The right PIN is cached and the cache signal fires once; uncheck stays 0, unlike the
        // cancelled, refused and blocked cases below.
        QVERIFY(rig.cache().has_pin());
        QCOMPARE(rig.pin_cached, 1);
        QCOMPARE(rig.uncheck, 0);

        // The cached PIN answers the next time: no dialog.
        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        QVERIFY(rig.wait_idle(3));
        // No dialog opens within 50 ms, so the cached PIN was used.
        QVERIFY(no_pin_dialog_for(50));
        QCOMPARE(names_of(*rig.listed), (QStringList{"open", "secret"}));
    }

    void cancelled_pin_lists_only_open_credentials() {
        SimKey key(key_with_pin({credential("open", "PWS"), credential("secret", "PWS", true)}));
        WorkerRig rig;
        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        PinDialog* dialog = wait_for_pin_dialog();
        QVERIFY(dialog != nullptr);
        // Cancelling sends no PIN to the key, so none of the 8 attempts is spent and only the
        // unprotected entry is listed.
        cancel_pin(dialog);
        QVERIFY(rig.wait_idle(1));
        QCOMPARE(rig.uncheck, 1);
        QCOMPARE(names_of(*rig.listed), QStringList{"open"});
        QCOMPARE(pin_counter(key), 8u);
    }

    // One typed PIN is spent on one verification only, even with two requests waiting for it.
    void a_typed_pin_reaches_only_the_job_that_asked() {
        SimKey key(key_with_pin({credential("secret", "PWS", true)}));
        WorkerRig rig;
        rig.post(
            [&](SecretsWorker& w) { w.get_credential(key.record(), by_name("secret", true)); });
        rig.post(
            [&](SecretsWorker& w) { w.get_credential(key.record(), by_name("secret", true)); });
        PinDialog* first = wait_for_pin_dialog();
        QVERIFY(first != nullptr);
        // 9999 is wrong: the first request's verification spends one attempt, 8 to 7, and its read
        // is refused.
        answer_pin(first, QStringLiteral("9999"));
        // The second request gets a dialog of its own.
        PinDialog* second = nullptr;
        // wait_for_pin_dialog can still return the first dialog while it closes; the loop waits
        // until it finds a different one.
        QVERIFY(QTest::qWaitFor([&] { return (second = wait_for_pin_dialog(50)) != first; }));
        QVERIFY(second != nullptr);
        // The second dialog opens while the first PIN is still on its way to the key: look at
        // the key once the first request has ended, never while the worker talks to it.
        QVERIFY(QTest::qWaitFor([&] { return rig.ended == 1; }));
        // Exactly one attempt spent by the wrong PIN.
        QCOMPARE(pin_counter(key), 7u);
        answer_pin(second, QStringLiteral("1234"));
        QVERIFY(rig.wait_idle(2));
        // After the right PIN the key reports all 8 attempts again.
        QCOMPARE(pin_counter(key), 8u);
        QCOMPARE(rig.status.errors.size(), 2);  // the refused PIN, then the refused read
        QVERIFY(rig.status.errors[0].startsWith(QStringLiteral("PIN validation failed: ")));
        // The second request, which got the right PIN, received the credential.
        QVERIFY(rig.received.has_value());
    }

    void wrong_cached_pin_is_tried_once_and_dropped() {
        SimKey key(key_with_pin({credential("secret", "PWS", true)}));
        WorkerRig rig;
        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        answer_pin(wait_for_pin_dialog(), QStringLiteral("1234"));
        QVERIFY(rig.wait_idle(1));
        {
            // The PIN changes elsewhere (the Settings tab).
            auto device = key.record()->open();
            // The change is made directly on the key, not through the worker, so the cache still
            // holds 1234.
            quillbox::qb3::SecretsApp app(*device);
            app.change_pin_raw(quillbox::SecureBytes(std::string_view("1234")),
                               quillbox::SecureBytes(std::string_view("5678")));
        }
        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        // The cached 1234 is sent without opening a dialog and the key refuses it with the status
        // shown in the expected message.
        QVERIFY(rig.wait_idle(2));
        QVERIFY(no_pin_dialog_for(20));
        QCOMPARE(rig.status.errors,
                 QStringList{"PIN validation failed: "
                             "SecretsAppException(code=6300/VerificationFailed)"});
        // The refused PIN is dropped from the cache, so the next refresh asks through the dialog,
        // where the new 5678 is typed.
        QVERIFY(!rig.cache().has_pin());
        QCOMPARE(rig.uncheck, 1);
        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        PinDialog* dialog = wait_for_pin_dialog();
        QVERIFY(dialog != nullptr);
        answer_pin(dialog, QStringLiteral("5678"));
        QVERIFY(rig.wait_idle(3));
        QCOMPARE(names_of(*rig.listed), QStringList{"secret"});
    }

    void a_key_without_uuid_never_caches_its_pin() {
        // Each of the two rounds below opens the dialog again, and the cache stays empty after the
        // right PIN.
        SimKey key(key_with_pin({credential("secret", "PWS", true)}), "anonymous", false);
        WorkerRig rig;
        for (int round = 1; round <= 2; ++round) {
            rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
            PinDialog* dialog = wait_for_pin_dialog();
            QVERIFY(dialog != nullptr);
            answer_pin(dialog, QStringLiteral("1234"));
            QVERIFY(rig.wait_idle(round));
            QCOMPARE(names_of(*rig.listed), QStringList{"secret"});
            QVERIFY(!rig.cache().has_pin());
        }
    }

    void blocked_pin_is_reported_and_never_replaced() {
        json options = key_with_pin({credential("open", "PWS")});
        // With a PIN counter of 0 the refresh opens no dialog and ends with PIN_BLOCKED.
        options["pin_counter"] = 0;
        SimKey key(options);
        WorkerRig rig;
        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(no_pin_dialog_for(20));
        QCOMPARE(rig.uncheck, 1);
        QCOMPARE(rig.status.errors, QStringList{QString::fromLatin1(PIN_BLOCKED)});

        // Adding a protected entry needs that blocked PIN; nothing is added and the key keeps only
        // open.
        Credential added = by_name("new", true);
        rig.post([&](SecretsWorker& w) { w.add_credential(key.record(), added, std::nullopt); });
        QVERIFY(rig.wait_idle(2));
        QVERIFY(no_pin_dialog_for(20));
        QVERIFY(!rig.added);
        QCOMPARE(key.names(), QStringList{"open"});
    }

    void a_first_pin_is_typed_twice() {
        // These options set no PIN, so adding a protected entry first asks the user to choose one.
        SimKey key(json{{"credentials", json::array()}});
        WorkerRig rig;
        Credential added = by_name("bank", true);
        added.password = quillbox::SecureBytes(std::string_view("hunter2"));
        rig.post([&](SecretsWorker& w) { w.add_credential(key.record(), added, std::nullopt); });
        PinDialog* dialog = wait_for_pin_dialog();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->mode(), PinDialog::Mode::Choose);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Set Passwords PIN"));
        // Two different entries, 24680 and then 24608.
        answer_pin(dialog, QStringLiteral("24680"), QStringLiteral("24608"));
        // A mismatch is refused in the dialog, which stays open.
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->message()->text(), QString::fromLatin1(PIN_MISMATCH));
        // The refused pair never reached the key: it still reports no attempt counter.
        QVERIFY(!key.select().pin_attempt_counter);
        answer_pin(dialog, QStringLiteral("24680"));
        QVERIFY(rig.wait_idle(1));
        QVERIFY(rig.added.has_value());
        // The new PIN is set with 8 attempts.
        QCOMPARE(pin_counter(key), 8u);
        QCOMPARE(key.names(std::string("24680")), QStringList{"bank"});
        // The entry is stored with secret encryption, and its password reads back with the new
        // PIN.
        QVERIFY(key.list(std::string("24680")).front().properties.secret_encryption);
        QCOMPARE(key.get("bank", std::string("24680")).password->text(), "hunter2");
    }

    void a_refused_new_pin_is_an_error() {
        SimKey key(json{{"credentials", json::array()}});
        WorkerRig rig;
        rig.post([&](SecretsWorker& w) {
            w.add_credential(key.record(), by_name("bank", true), std::nullopt);
        });
        answer_pin(wait_for_pin_dialog(), QStringLiteral("12"));  // too short for the key
        QVERIFY(rig.wait_idle(1));
        QVERIFY(!rig.added);
        QCOMPARE(rig.status.errors.size(), 1);
        // The message names the step and carries the key's exception, but never the typed PIN.
        QVERIFY(rig.status.errors[0].startsWith(QStringLiteral("Failed to set Secrets PIN: ")));
        QVERIFY(rig.status.errors[0].contains(QStringLiteral("SecretsAppException(code=")));
        QVERIFY(!rig.status.errors[0].contains(QStringLiteral("12")));
    }

    void cancelling_the_new_pin_adds_nothing() {
        SimKey key(json{{"credentials", json::array()}});
        WorkerRig rig;
        rig.post([&](SecretsWorker& w) {
            w.add_credential(key.record(), by_name("bank", true), std::nullopt);
        });
        // Cancelling the new PIN ends the job quietly: no error, no entry.
        cancel_pin(wait_for_pin_dialog());
        QVERIFY(rig.wait_idle(1));
        QVERIFY(!rig.added);
        QVERIFY(rig.status.errors.isEmpty());
        QVERIFY(key.names().isEmpty());
    }

    // Reading a touch-protected credential waits for a touch: the indication is on while the key
    // waits, whether the PIN came from the cache or from the dialog. The inner PIN check's own
    // prompt neither starts nor ends it.
    void the_touch_indication_covers_the_read_data() {
        QTest::addColumn<bool>("cached");
        QTest::newRow("PIN from the cache") << true;
        QTest::newRow("PIN from the dialog") << false;
    }
    void the_touch_indication_covers_the_read() {
        QFETCH(bool, cached);
        json touchy = credential("mail", "PWS", true);
        touchy["touch"] = true;
        SimKey key(key_with_pin({touchy}));
        // Manual touch: the key keeps waiting until press() is called.
        key.key().set_touch(quillbox::sim::TouchPolicy::manual());
        WorkerRig rig;
        // Fills the cache with the right PIN beforehand, so the job opens no dialog.
        if (cached)
            rig.cache().update(*key.record(), quillbox::SecureBytes(std::string_view("1234")));
        rig.post([&](SecretsWorker& w) { w.get_credential(key.record(), by_name("mail", true)); });
        if (!cached)
            answer_pin(wait_for_pin_dialog(), QStringLiteral("1234"));
        // Exactly one touch request reaches the key, and while it waits one start is not yet
        // matched by a stop.
        QVERIFY(QTest::qWaitFor([&] { return key.key().touch_requests() == 1; }));
        QTRY_COMPARE(rig.status.touch_starts, rig.status.touch_stops + 1);
        key.key().press();
        QVERIFY(rig.wait_idle(1));
        QVERIFY(rig.received);
        QCOMPARE(rig.status.touch_starts, rig.status.touch_stops);
        // From the cache there is exactly one start; on the dialog path only the balance of starts
        // and stops is checked.
        if (cached)
            QCOMPARE(rig.status.touch_starts, 1);
    }

    // An inner job that fails ends its outer jobs too: the worker is free again. A key that
    // left meanwhile is an everyday event: a status message, no error dialog.
    void a_failing_inner_job_ends_the_outer_one() {
        // Records failures that would be reported as errors; none may appear when the key leaves.
        apptest::FailureRecorder failures;
        SimKey key(key_with_pin({credential("mail", "PWS")}));
        WorkerRig rig;
        Credential edited = by_name("mail");
        rig.post([&](SecretsWorker& w) {
            w.edit_credential(key.record(), edited, std::nullopt, quillbox::to_bytes("mail"));
        });
        PinDialog* dialog = wait_for_pin_dialog();
        QVERIFY(dialog != nullptr);
        // The key leaves while the dialog is open, so the PIN check cannot open it once the PIN is
        // typed.
        key.key().unplug();
        answer_pin(dialog, QStringLiteral("1234"));
        QVERIFY(rig.wait_idle(1));
        // The outer edit ends with no result and a single status message, and the worker is idle
        // again.
        QVERIFY(!rig.edited);
        QCOMPARE(failures.count(), 0);
        QCOMPARE(rig.status.errors.size(), 1);
        QVERIFY2(rig.status.errors[0].startsWith(
                     QStringLiteral("VerifyPinJob - The key was removed: Failed to open")),
                 qPrintable(rig.status.errors[0]));
        // The error text never carries the typed PIN.
        QVERIFY(!rig.status.errors[0].contains(QStringLiteral("1234")));
    }

    // Windows are 30 s long. For example, 12:00:29 lies in the window from 12:00:00 to 12:00:30,
    // while 12:00:30 begins the next one, so the end of one window is the start of the next.
    void totp_windows_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("last second") << "2026-03-01T12:00:29"
                                     << "2026-03-01T12:00:00"
                                     << "2026-03-01T12:00:30";
        QTest::newRow("first second") << "2026-03-01T12:00:30"
                                      << "2026-03-01T12:00:30"
                                      << "2026-03-01T12:01:00";
    }
    void totp_windows() {
        QFETCH(QString, now);
        QFETCH(QString, start);
        QFETCH(QString, end);
        SimKey key(json{{"credentials", {credential("totp", "TOTP")}}});
        WorkerRig rig;
        TestClock clock(QDateTime::fromString(now, Qt::ISODate));
        // The worker takes its time from this fixed clock, so the window does not depend on when
        // the test runs.
        rig.worker().set_clock(clock.clock());
        Credential totp = by_name("totp");
        totp.otp = OtpKind::TOTP;
        rig.post([&](SecretsWorker& w) { w.generate_otp(key.record(), totp); });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(rig.otp && rig.otp->validity);
        QCOMPARE(rig.otp->validity->first, QDateTime::fromString(start, Qt::ISODate));
        QCOMPARE(rig.otp->validity->second, QDateTime::fromString(end, Qt::ISODate));
        // The TOTP step is seconds since the epoch divided by 30, truncated; 12:00:00 and 12:00:29
        // share one step.
        const auto step = static_cast<std::uint64_t>(clock.now().toSecsSinceEpoch() / 30);
        // The code equals the HOTP of the shared secret at that step.
        QCOMPARE(secure_text_of(rig.otp->otp), hotp(quillbox::from_hex(TOTP_SECRET_HEX), step));
        // At least one touch is announced, and each start is matched by a stop once the job ends.
        QVERIFY(rig.status.touch_starts >= 1);
        QCOMPARE(rig.status.touch_starts, rig.status.touch_stops);
    }

    void hotp_codes_have_no_window() {
        SimKey key(json{{"credentials", {credential("hotp", "HOTP")}}});
        WorkerRig rig;
        Credential hotp_credential = by_name("hotp");
        hotp_credential.otp = OtpKind::HOTP;
        rig.post([&](SecretsWorker& w) { w.generate_otp(key.record(), hotp_credential); });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(rig.otp && !rig.otp->validity);
        // A fresh HOTP entry gives the HOTP of counter 0, and the code has no validity window.
        QCOMPARE(secure_text_of(rig.otp->otp), hotp(quillbox::from_hex(TOTP_SECRET_HEX), 0));
    }

    void codes_only_for_code_kinds() {
        SimKey key(json{{"credentials", {credential("HmacSlot2", "HMAC")}}});
        WorkerRig rig;
        Credential slot = by_name("HmacSlot2");
        slot.other = OtherKind::HMAC;
        // An HMAC slot is not an OTP kind: the job ends with an error naming the kind and gives no
        // code.
        rig.post([&](SecretsWorker& w) { w.generate_otp(key.record(), slot); });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(!rig.otp);
        QCOMPARE(rig.status.errors, QStringList{"GenerateOtpJob - Unexpected OTP kind: HMAC"});
    }

    void duplicate_names_are_refused() {
        SimKey key(json{{"credentials", {credential("mail", "PWS")}}});
        WorkerRig rig;
        // The name is already on the key, so the job fails with the error below and nothing is
        // added.
        rig.post([&](SecretsWorker& w) {
            w.add_credential(key.record(), by_name("mail"), std::nullopt);
        });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(!rig.added);
        QCOMPARE(rig.status.errors,
                 QStringList{"AddCredentialJob - A credential with the name mail already exists."});
    }

    void editing_in_place_keeps_emptied_fields() {
        json mail = credential("mail", "PWS");
        mail["login"] = "anna";
        mail["comment"] = "work";
        SimKey key(json{{"credentials", {mail}}});
        WorkerRig rig;
        Credential edited = by_name("post");
        edited.login = quillbox::to_bytes("anna.b");
        // An empty comment leaves the stored comment, work, as it was, while the login is replaced
        // and the entry renamed from mail to post.
        edited.comment = quillbox::Bytes();
        // The touch flag set here reaches the stored entry's properties.
        edited.touch_required = true;
        rig.post([&](SecretsWorker& w) {
            w.edit_credential(key.record(), edited, std::nullopt, quillbox::to_bytes("mail"));
        });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(rig.edited.has_value());
        QCOMPARE(key.names(), QStringList{"post"});
        const auto entry = key.get("post");
        QCOMPARE(quillbox::to_string(*entry.login), std::string("anna.b"));
        QCOMPARE(quillbox::to_string(*entry.metadata), std::string("work"));
        QVERIFY(key.list().front().properties.touch_required);
    }

    void edit_errors_data() {
        QTest::addColumn<QString>("old_id");
        QTest::addColumn<QString>("new_id");
        QTest::addColumn<QString>("error");
        // Each message is compared in full, word for word. The first shows the old id as bytes
        // (b'gone'), the second the new name as text.
        QTest::newRow("old entry gone")
            << "gone"
            << "gone"
            << "EditCredentialJob - A credential with the name b'gone' does not exists.";
        QTest::newRow("new name taken")
            << "mail"
            << "bank"
            << "EditCredentialJob - A credential with the name bank does already exist.";
    }
    void edit_errors() {
        QFETCH(QString, old_id);
        QFETCH(QString, new_id);
        QFETCH(QString, error);
        SimKey key(json{{"credentials", {credential("mail", "PWS"), credential("bank", "PWS")}}});
        WorkerRig rig;
        const Credential edited = by_name(new_id.toUtf8().constData());
        const quillbox::Bytes old = quillbox::to_bytes(old_id.toStdString());
        rig.post(
            [&](SecretsWorker& w) { w.edit_credential(key.record(), edited, std::nullopt, old); });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(!rig.edited);
        QCOMPARE(rig.status.errors, QStringList{error});
    }

    // A new secret under the same name: the old entry moves to a free temporary name, the new one
    // is registered, and the temporary entry is deleted.
    void a_new_secret_moves_the_old_entry_aside() {
        // __mail is taken and holds a login. Its login still reading keep me afterwards shows that
        // the entry moved aside used another temporary name.
        json taken = credential("__mail", "PWS");
        taken["login"] = "keep me";
        SimKey key(json{{"credentials", {credential("mail", "PWS"), taken}}});
        WorkerRig rig;
        Credential edited = by_name("mail");
        edited.otp = OtpKind::TOTP;
        edited.new_secret = true;
        edited.login = quillbox::to_bytes("anna");
        const quillbox::SecureBytes secret(quillbox::from_hex(TOTP_SECRET_HEX));
        rig.post([&](SecretsWorker& w) {
            w.edit_credential(key.record(), edited, secret, quillbox::to_bytes("mail"));
        });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(rig.edited.has_value());
        // Only the existing __mail and the new mail remain, so the temporary entry was deleted.
        QCOMPARE(key.names(), (QStringList{"__mail", "mail"}));
        QCOMPARE(quillbox::to_string(*key.get("__mail").login), std::string("keep me"));
        for (const auto& item : key.list()) {
            // The entry now named mail is the new TOTP one.
            if (item.label == quillbox::to_bytes("mail"))
                QCOMPARE(item.kind, quillbox::qb3::Kind::Totp);
        }
    }

    void a_new_secret_and_a_new_name() {
        // A new secret under a new name: the old HOTP entry mail is gone and only post remains.
        SimKey key(json{{"credentials", {credential("mail", "HOTP")}}});
        WorkerRig rig;
        Credential edited = by_name("post");
        edited.otp = OtpKind::TOTP;
        edited.new_secret = true;
        const quillbox::SecureBytes secret(quillbox::from_hex(TOTP_SECRET_HEX));
        rig.post([&](SecretsWorker& w) {
            w.edit_credential(key.record(), edited, secret, quillbox::to_bytes("mail"));
        });
        QVERIFY(rig.wait_idle(1));
        QVERIFY(rig.edited.has_value());
        QCOMPARE(key.names(), QStringList{"post"});
    }

    void deleting_without_the_pin_is_refused_by_the_key() {
        SimKey key(key_with_pin({credential("secret", "PWS", true)}));
        WorkerRig rig;
        rig.post(
            [&](SecretsWorker& w) { w.delete_credential(key.record(), by_name("secret", true)); });
        // Without the PIN the key itself refuses the delete: the error carries its exception, and
        // a listing with the PIN still shows the entry.
        cancel_pin(wait_for_pin_dialog());
        QVERIFY(rig.wait_idle(1));
        QVERIFY(!rig.deleted);
        QCOMPARE(rig.status.errors.size(), 1);
        QVERIFY(rig.status.errors[0].startsWith(
            QStringLiteral("DeleteCredentialJob - SecretsAppException(code=")));
        QCOMPARE(key.names(std::string("1234")), QStringList{"secret"});
    }

    void check_device_versions_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("compatible");
        // These rows put 4.11.0 and 4.12.3 on the compatible side and 4.10.2 and 4.7.0 on the
        // other.
        QTest::newRow("4.11.0") << "4.11.0" << true;
        QTest::newRow("4.12.3") << "4.12.3" << true;
        QTest::newRow("4.10.2") << "4.10.2" << false;
        QTest::newRow("4.7.0") << "4.7.0" << false;
    }
    void check_device_versions() {
        QFETCH(QString, version);
        QFETCH(bool, compatible);
        SimKey key(json{{"version", version.toStdString()}});
        WorkerRig rig;
        rig.post([&](SecretsWorker& w) { w.check_device(key.record()); });
        QVERIFY(rig.wait_idle(1));
        QCOMPARE(rig.checked, std::optional<bool>(compatible));
    }

    void check_device_of_a_key_gone() {
        SimKey key;
        WorkerRig rig;
        // With the key unplugged the check cannot complete; the result is false and the failure
        // goes to the log, not to the status.
        key.key().unplug();
        rig.post([&](SecretsWorker& w) { w.check_device(key.record()); });
        QVERIFY(rig.wait_idle(1));
        QCOMPARE(rig.checked, std::optional<bool>(false));
        QVERIFY(apptest::log_text().contains(QStringLiteral("check device job failed: ")));
    }
};

QUILLBOX_APP_TEST_MAIN(JobsTest)
#include "jobs_test.moc"
