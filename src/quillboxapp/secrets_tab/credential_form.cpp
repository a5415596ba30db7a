// The details panel of the Passwords tab: showing a credential, the add and edit forms, the
// HMAC slot view, the form check, codes with their countdown, and saving.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <openssl/rand.h>

#include "quillbox/errors.hpp"
#include "quillbox/qb3/credential_rules.hpp"
#include "quillbox/util/base32.hpp"
#include "quillboxapp/secret_field.hpp"
#include "quillboxapp/secrets_tab/form_check.hpp"
#include "quillboxapp/secrets_tab/secrets_tab.hpp"

namespace quillboxapp {

namespace {

// These are the pages of algorithm_tab_: the editable kind selector and the read-only kind label.
constexpr int ALGORITHM_PAGE_EDIT = 0;
constexpr int ALGORITHM_PAGE_SHOW = 1;
// 20 random bytes make a new HMAC secret. 160 bits encode to exactly 32 Base32 characters.
constexpr int HMAC_SECRET_BYTES = 20;
const QString PLACEHOLDER_HIDDEN = QStringLiteral("<hidden>");
const QString PLACEHOLDER_EMPTY = QStringLiteral("<empty>");
const QString PLACEHOLDER_SELECT = QStringLiteral("<select algorithm>");
const QString PLACEHOLDER_CLICK_TO_EDIT = QStringLiteral("<hidden - click to edit>");
const QString PLACEHOLDER_CANNOT_EDIT = QStringLiteral("<cannot edit>");

// What a screen reader says of the secret field instead of its placeholder, which is meant to be
// seen ("<hidden>" read aloud says little). `codes`: the credential shown computes codes.
QString otp_description(const QString& placeholder, bool codes) {
    if (placeholder == PLACEHOLDER_HIDDEN)
        return codes ? QStringLiteral("No code shown: generate one")
                     : QStringLiteral("The secret stays on the key");
    if (placeholder == PLACEHOLDER_SELECT)
        return QStringLiteral("Choose the kind of one-time password first");
    if (placeholder == PLACEHOLDER_CLICK_TO_EDIT)
        return QStringLiteral("Hidden: use Enter a new secret to replace it");
    if (placeholder == PLACEHOLDER_CANNOT_EDIT)
        return QStringLiteral("This secret cannot be changed");
    return QStringLiteral("The secret in Base32");
}

// Absent and empty values both give nothing. set_field then wipes the field and disables the
// field's actions.
std::optional<QString> text_field(const std::optional<quillbox::Bytes>& value) {
    if (!value || value->empty())
        return std::nullopt;
    return text_of(*value);
}

std::optional<QString> text_field(const std::optional<quillbox::SecureBytes>& value) {
    if (!value || value->empty())
        return std::nullopt;
    return secure_text_of(*value);
}

// Empties a field that may hold a secret; what of it is overwritten, and what only freed, is
// told at wipe_secret_field.
void wipe(QLineEdit* field) {
    wipe_secret_field(field);
}

// Only HOTP and TOTP produce codes. REVERSE_HOTP and HMAC credentials have a kind but never get a
// code.
bool is_code_kind(const Credential& credential) {
    return credential.otp.has_value();
}

}  // namespace

void SecretsTab::show_details(bool editing) {
    credential_empty_->hide();
    credential_show_->show();
    // The show view and both forms share this layout. Delete appears only in the edit form, and
    // link and QR import only in the add form.
    btn_abort_->setVisible(editing);
    btn_save_->setVisible(editing);
    btn_delete_->setVisible(editing && mode_ == Mode::Edit);
    btn_edit_->setVisible(!editing);
    btn_paste_link_->setVisible(editing && mode_ == Mode::Add);
    btn_scan_qr_->setVisible(editing && mode_ == Mode::Add);
    update_otp_options();
}

void SecretsTab::update_otp_options() {
    const auto kind = otp_kind_from_str(select_algorithm_->currentText());
    // The hash, digit and counter options are shown only while adding HOTP or TOTP, because
    // save_credential reads them only in Add mode.
    const bool shown = mode_ == Mode::Add && kind.has_value();
    otp_options_label_->setVisible(shown);
    otp_options_->setVisible(shown);
    // Only HOTP has a starting counter; TOTP counts time instead.
    counter_label_->setVisible(shown && kind == OtpKind::HOTP);
    counter_->setVisible(shown && kind == OtpKind::HOTP);
}

void SecretsTab::close_details() {
    hide_details(QString::fromLatin1(NOTHING_SHOWN));
    list_->clearSelection();
}

void SecretsTab::hide_details(const QString& hint) {
    // Closed makes run_form_check do nothing while the fields below are changed or hidden.
    mode_ = Mode::Closed;
    active_.reset();
    remove_otp();
    credential_empty_hint_->setText(hint);
    credential_empty_->show();
    credential_show_->hide();
    for (QPushButton* button :
         {btn_abort_, btn_save_, btn_edit_, btn_delete_, btn_paste_link_, btn_scan_qr_})
        button->hide();
    update_otp_options();
    // Nothing typed or read stays behind in the hidden fields.
    wipe(password_);
    wipe(otp_);
}

void SecretsTab::set_field(QLineEdit* field, const std::optional<QString>& value, QAction* copy,
                           QAction* extra) {
    // An absent value wipes the field instead of clearing it, so an earlier secret does not
    // linger. Each given action is enabled only when there is a value to act on.
    if (value) {
        field->setText(*value);
    } else {
        wipe(field);
    }
    for (QAction* action : {copy, extra}) {
        if (action != nullptr)
            action->setEnabled(value.has_value());
    }
}

void SecretsTab::set_otp_placeholder(const QString& placeholder) {
    otp_->setPlaceholderText(placeholder);
    // In Show the field holds a generated code. In the forms it holds the secret being typed.
    otp_->setAccessibleName(mode_ == Mode::Show ? QStringLiteral("One-time password")
                                                : QStringLiteral("Secret"));
    // With no active credential, as in the add form, the description given is the one for
    // credentials without codes.
    otp_->setAccessibleDescription(otp_description(placeholder, active_ && is_code_kind(*active_)));
}

void SecretsTab::set_fields_read_only(bool read_only) {
    for (QLineEdit* field : {name_, username_, password_, comment_})
        field->setReadOnly(read_only);
}

void SecretsTab::set_password_masked(bool masked) {
    // The echo mode and the eye icon are always switched together, so the icon tells which state
    // the field is in.
    password_->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    action(FieldAction::PasswordVisibility)
        ->setIcon(get_qicon(masked ? QStringLiteral("visibility_off.svg")
                                   : QStringLiteral("visibility.svg")));
}

void SecretsTab::toggle_password() {
    set_password_masked(password_->echoMode() != QLineEdit::Password);
}

void SecretsTab::show_credential(const Credential& credential) {
    active_ = credential;
    // With no selected item the panel stays empty, and the mode is left as it was.
    if (list_->currentItem() == nullptr) {
        credential_empty_->show();
        credential_show_->hide();
        for (QPushButton* button : {btn_abort_, btn_save_, btn_edit_, btn_delete_})
            button->hide();
        return;
    }
    mode_ = Mode::Show;
    store(credential);
    set_password_masked(true);
    for (QAction* field_action : actions_)
        field_action->setVisible(true);
    show_details(false);
    // Hiding name_ also hides its caption through the event filter. The label shows the name in
    // its place.
    name_->hide();
    name_label_->show();
    name_label_->setText(credential.name());
    name_->setText(credential.name());
    set_field(username_, text_field(credential.login), action(FieldAction::UsernameCopy));
    set_field(password_, text_field(credential.password), action(FieldAction::PasswordCopy),
              action(FieldAction::PasswordVisibility));
    set_field(comment_, text_field(credential.comment), action(FieldAction::CommentCopy));
    set_fields_read_only(true);
    is_pin_protected_->setChecked(credential.is_protected);
    is_touch_protected_->setChecked(credential.touch_required);
    // Shown, not changed: protection is chosen when a credential is added or edited.
    is_pin_protected_->setEnabled(false);
    is_touch_protected_->setEnabled(false);
    set_hmac_view(false);
    remove_otp();
    algorithm_tab_->setCurrentIndex(ALGORITHM_PAGE_SHOW);
    // Only credentials with a kind get the algorithm page and the secret field; a password-only
    // entry hides them.
    if (credential.otp || credential.other) {
        algorithm_tab_->show();
        algorithm_show_->show();
        action(FieldAction::OtpHmacSecret)->setVisible(false);
        otp_->show();
        otp_->setReadOnly(true);
        // In Show the field never holds the stored secret. It is filled only with a generated
        // code, and only code kinds get the copy and generate actions.
        set_otp_placeholder(PLACEHOLDER_HIDDEN);
        algorithm_->setText(credential.kind_text() + QStringLiteral(":"));
        action(FieldAction::OtpCopy)->setVisible(is_code_kind(credential));
        action(FieldAction::OtpGenerate)->setVisible(is_code_kind(credential));
        if (credential.other == OtherKind::HMAC)
            set_hmac_view(true);
        action(FieldAction::OtpEditSecret)->setVisible(false);
    } else {
        algorithm_tab_->hide();
        algorithm_show_->hide();
        otp_->hide();
    }
}

void SecretsTab::add_new_credential() {
    if (!data_)
        return;
    mode_ = Mode::Add;
    active_.reset();
    receiver_ = Receiver::None;
    // The form is for a new credential, not the one highlighted before.
    list_->clearSelection();
    show_details(true);
    set_password_masked(true);
    for (QAction* field_action : actions_)
        field_action->setVisible(false);
    action(FieldAction::PasswordVisibility)->setVisible(true);
    action(FieldAction::PasswordVisibility)->setEnabled(true);
    name_->show();
    name_label_->hide();
    // Every field, counter included, is wiped, so no value or secret of an earlier credential
    // carries into the new one.
    for (QLineEdit* field : {name_, username_, password_, comment_, otp_, counter_})
        wipe(field);
    select_hash_->setCurrentIndex(0);
    select_digits_->setCurrentIndex(0);
    set_otp_placeholder(PLACEHOLDER_EMPTY);
    set_fields_read_only(false);
    for (QCheckBox* box : {is_pin_protected_, is_touch_protected_}) {
        box->setChecked(false);
        box->setEnabled(true);
    }
    remove_otp();
    otp_->show();
    otp_->setReadOnly(false);
    algorithm_tab_->show();
    algorithm_tab_->setCurrentIndex(ALGORITHM_PAGE_EDIT);
    algorithm_edit_->show();
    // The add form is the only place that offers an HMAC slot. The HMAC entry is appended when
    // missing, and the edit form's smaller maximum count drops entries from the end.
    select_algorithm_->setMaxCount(4);
    if (select_algorithm_->findText(QString::fromLatin1(SELECTOR_HMAC)) < 0)
        select_algorithm_->addItem(QString::fromLatin1(SELECTOR_HMAC));
    select_algorithm_->setCurrentText(QString::fromLatin1(SELECTOR_NONE));
    select_algorithm_->setEnabled(true);
    action(FieldAction::OtpHmacSecret)->setVisible(false);
    name_->setFocus();
    // The check runs once here so that the save button and the hints match the empty form from the
    // start.
    run_form_check();
}

void SecretsTab::edit_credential() {
    if (!data_ || !active_)
        return;
    // This only asks for the credential together with the Edit receiver; it does not open the edit
    // form itself.
    request_credential(*active_, Receiver::Edit);
}

void SecretsTab::open_edit_form(const Credential& credential) {
    // The credential's list entry is selected when it is still there, so the list matches the
    // form.
    if (QListWidgetItem* item = find_item(credential.id))
        list_->setCurrentItem(item);
    store(credential);
    active_ = credential;
    mode_ = Mode::Edit;
    show_details(true);
    set_password_masked(true);
    for (QAction* field_action : actions_)
        field_action->setVisible(false);
    // Enabled but hidden: the password cannot be revealed in the edit form.
    action(FieldAction::PasswordVisibility)->setEnabled(true);
    name_->show();
    name_->setText(credential.name());
    name_label_->hide();
    set_field(username_, text_field(credential.login), nullptr);
    set_field(password_, text_field(credential.password), nullptr);
    set_field(comment_, text_field(credential.comment), nullptr);
    set_fields_read_only(false);
    is_pin_protected_->setChecked(credential.is_protected);
    // PIN protection is fixed once a credential exists. The touch requirement can still be
    // changed.
    is_pin_protected_->setEnabled(false);
    is_touch_protected_->setChecked(credential.touch_required);
    is_touch_protected_->setEnabled(true);
    remove_otp();
    algorithm_tab_->show();
    algorithm_tab_->setCurrentIndex(ALGORITHM_PAGE_EDIT);
    select_algorithm_->setMaxCount(3);
    algorithm_edit_->show();
    select_algorithm_->show();
    otp_->show();
    // An existing kind keeps its secret on the key. The secret field stays read-only and the kind
    // stays locked until edit_secret opens them.
    if (credential.otp || credential.other) {
        wipe(otp_);
        otp_->setReadOnly(true);
        select_algorithm_->setCurrentText(credential.kind_text());
        select_algorithm_->setEnabled(false);
        if (credential.otp) {
            action(FieldAction::OtpEditSecret)->setVisible(true);
            set_otp_placeholder(PLACEHOLDER_CLICK_TO_EDIT);
        } else {
            // REVERSE_HOTP and HMAC show their kind as a label, and their secret cannot be
            // replaced.
            algorithm_tab_->setCurrentIndex(ALGORITHM_PAGE_SHOW);
            algorithm_->setText(credential.kind_text() + QStringLiteral(":"));
            set_otp_placeholder(PLACEHOLDER_CANNOT_EDIT);
        }
    } else {
        // A password-only entry may gain a kind: the selector is open and the secret field is
        // editable.
        wipe(otp_);
        otp_->setReadOnly(false);
        set_otp_placeholder(PLACEHOLDER_EMPTY);
        select_algorithm_->setCurrentText(QString::fromLatin1(SELECTOR_NONE));
        select_algorithm_->setEnabled(true);
    }
    run_form_check();
    if (credential.other == OtherKind::HMAC) {
        // HMAC slots cannot be edited.
        set_hmac_view(true);
        // This runs after run_form_check, so the check cannot enable saving again.
        btn_save_->setEnabled(false);
    }
    // The edit button is gone with the shown credential: the form starts at its first field.
    emit common_ui_.gui->focus(name_->isHidden() ? static_cast<QWidget*>(btn_abort_) : name_);
}

void SecretsTab::edit_secret() {
    if (!active_)
        return;
    // The selector is opened as well, so the new secret may come with a different kind.
    // save_credential then marks the credential as written again.
    active_->new_secret = true;
    otp_->setReadOnly(false);
    select_algorithm_->setEnabled(true);
    set_otp_placeholder(PLACEHOLDER_EMPTY);
    wipe(otp_);
    run_form_check();
}

void SecretsTab::set_hmac_view(bool on) {
    // adding is true only for the add form of a new credential. Only then does the HMAC view set
    // the slot's fixed name and offer to copy or generate a secret.
    const bool adding = mode_ == Mode::Add && !active_;
    QAction* copy = action(FieldAction::OtpCopy);
    QAction* hmac_secret = action(FieldAction::OtpHmacSecret);
    const std::initializer_list<QWidget*> fields = {username_,
                                                    username_label_,
                                                    password_,
                                                    password_label_,
                                                    comment_,
                                                    comment_label_,
                                                    is_pin_protected_,
                                                    is_pin_protection_label_,
                                                    is_touch_protected_,
                                                    is_touch_protection_label_};
    if (on) {
        copy->setVisible(adding);
        hmac_secret->setVisible(adding);
        if (adding) {
            name_label_->setText(QString::fromLatin1(HMAC_SLOT_NAME));
            name_->setText(QString::fromLatin1(HMAC_SLOT_NAME));
        }
        name_->hide();
        name_label_->show();
        for (QWidget* field : fields)
            field->hide();
        return;
    }
    // Leaving the HMAC kind in the add form undoes the fixed slot name and wipes the generated
    // secret. Testing the label text keeps a name the user typed.
    if (adding && name_label_->text() == QString::fromLatin1(HMAC_SLOT_NAME)) {
        name_label_->clear();
        name_label_->hide();
        name_->clear();
        name_->show();
        wipe(otp_);
    }
    hmac_secret->setVisible(false);
    // All the user fields come back, whatever view had hidden them.
    for (QWidget* field : fields)
        field->show();
}

void SecretsTab::fill_hmac_secret() {
    quillbox::Bytes buffer(HMAC_SECRET_BYTES);
    // RAND_bytes returns 1 on success. Any other result stops here, so no secret is made from
    // unfilled bytes.
    if (RAND_bytes(buffer.data(), HMAC_SECRET_BYTES) != 1)
        throw quillbox::Error("The system's random source failed");
    const quillbox::SecureBytes random(std::move(buffer));
    std::string text = quillbox::util::base32_encode(random.view());
    // Base32 output is ASCII, so Latin-1 reads it unchanged.
    otp_->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    // The std::string copy is overwritten here. The text now held by the field is wiped only when
    // the field itself is wiped.
    quillbox::secure_wipe(text.data(), text.size());
}

void SecretsTab::run_form_check() {
    // Only the open forms are checked; switching views below changes fields again.
    if (checking_ || (mode_ != Mode::Add && mode_ != Mode::Edit))
        return;
    checking_ = true;
    const QString selector = select_algorithm_->currentText();
    // Only an open selector decides the secret field. The None choice locks the field and asks for
    // a kind first; the HMAC choice switches to the slot view.
    if (select_algorithm_->isEnabled()) {
        const bool none = selector == QString::fromLatin1(SELECTOR_NONE);
        otp_->setReadOnly(none);
        set_otp_placeholder(none ? PLACEHOLDER_SELECT : PLACEHOLDER_EMPTY);
        set_hmac_view(selector == QString::fromLatin1(SELECTOR_HMAC));
    }
    update_otp_options();
    const FormCheck check =
        check_form({name_->text(), username_->text(), password_->text(), comment_->text(),
                    select_algorithm_->isEnabled(), selector, otp_->text(),
                    mode_ == Mode::Add ? counter_->text() : QString()});
    checking_ = false;

    // A hint stays until the next check; a check that finds nothing wipes the last one.
    if (check.messages.isEmpty() && check_posted_)
        emit common_ui_.info->info(QString());
    for (const QString& message : check.messages)
        emit common_ui_.info->info(message);
    // check_posted_ records whether the last check posted a hint, so the empty info that clears it
    // is sent only once.
    check_posted_ = !check.messages.isEmpty();
    btn_save_->setEnabled(check.can_save);
    btn_save_->setToolTip(check.tooltip());
}

void SecretsTab::save_credential() {
    if (!data_)
        return;
    const QString name = name_->text();
    // This counts code points, not UTF-16 units, so a character outside the Basic Multilingual
    // Plane counts once and not twice. A name that is too short returns without saving.
    if (static_cast<std::size_t>(name.toUcs4().size()) < quillbox::qb3::CREDENTIAL_NAME_MIN_CHARS)
        return;
    Credential credential;
    credential.id = bytes_of(name);
    std::optional<quillbox::SecureBytes> secret;
    const QString selector = select_algorithm_->currentText();
    const bool selector_enabled = select_algorithm_->isEnabled();
    if (selector_enabled) {
        // The selector text picks the enum. An OtherKind name is tried first, then OtpKind, which
        // gives nothing for the None entry.
        if (const auto other = other_kind_from_str(selector)) {
            credential.other = other;
        } else {
            credential.otp = otp_kind_from_str(selector);
        }
        // Only a kind brings a secret. A locked selector, where an existing kind is kept, sends no
        // secret, so the key keeps its own.
        if (credential.otp || credential.other)
            secret = read_base32(secret_text(otp_->text()));
    }
    // Empty fields become empty values, not absent ones.
    credential.login = bytes_of(username_->text());
    credential.password = secure_bytes_of(password_->text());
    credential.comment = bytes_of(comment_->text());
    credential.is_protected = is_pin_protected_->isChecked();
    credential.touch_required = is_touch_protected_->isChecked();
    // new_secret is set when the selector is open and names a kind, in the add form as well as in
    // the edit form.
    credential.new_secret = selector_enabled && selector != QString::fromLatin1(SELECTOR_NONE);
    if (mode_ == Mode::Add && credential.otp) {
        credential.algorithm = select_hash_->currentText() == QStringLiteral("SHA256")
                                   ? quillbox::qb3::Algorithm::Sha256
                                   : quillbox::qb3::Algorithm::Sha1;
        // Index 1 of the digit list gives 8. Index 0, or any other index, gives 6.
        credential.digits = select_digits_->currentIndex() == 1 ? 8 : 6;
        if (credential.otp == OtpKind::HOTP)
            credential.counter = counter_->text().toULongLong();
    }
    // No active credential means the add form. An edit also passes the old id, so a renamed
    // credential is still found by its former name.
    if (!active_) {
        emit trigger_add_credential(data_, credential, secret);
    } else {
        emit trigger_edit_credential(data_, credential, secret, active_->id);
    }
}

void SecretsTab::cancel() {
    const Mode cancelled = mode_;
    pages_->setCurrentWidget(page_compatible_);
    close_details();
    // Back to what started the form: the add button, or the credential in the list.
    emit common_ui_.gui->focus(cancelled == Mode::Add ? static_cast<QWidget*>(btn_add_) : list_);
}

// --- Codes ---------------------------------------------------------------------------------

void SecretsTab::generate_otp() {
    // The credential is taken from the list's current item, not from active_, so the code belongs
    // to the entry that is selected.
    const std::optional<Credential> credential = credential_of(list_->currentItem());
    if (!data_ || !credential)
        return;
    emit trigger_generate_otp(data_, *credential);
}

void SecretsTab::otp_generated(const DeviceDataPtr& data, const OtpData& otp) {
    // An answer for a device other than the one now shown is dropped.
    if (data != data_)
        return;
    otp_->setText(secure_text_of(otp.otp));
    emit common_ui_.info->info(QStringLiteral("Secret is generated"));
    // Without a validity window, as for HOTP, there is no countdown.
    if (!otp.validity) {
        otp_timeout_progress_->hide();
        return;
    }
    const auto& [start, end] = *otp.validity;
    // For example, a window from 12:00:00 to 12:00:30 gives a period of 30. The bar then runs from
    // 0 to 60, and the code stays until 12:01:00.
    const int period = static_cast<int>(start.secsTo(end));
    otp_period_ = period;
    otp_timeout_progress_->setMaximum(2 * period);
    // The code stays until the end of the period after the one it was made for.
    otp_timeout_ = end.addSecs(period);
    otp_timer_.start();
    update_otp_timeout();
}

void SecretsTab::update_otp_timeout() {
    otp_timeout_progress_->show();
    if (!otp_timeout_)
        return;
    // Whole seconds left, truncated toward zero. With a period of 30, 45 seconds left is fresh, 30
    // or fewer is stale, and below zero the code is removed.
    const qint64 left = clock_().msecsTo(*otp_timeout_) / 1000;
    if (left >= 0) {
        otp_timeout_progress_->setValue(static_cast<int>(left));
        // The code stays for one more period, but a service now wants the next one.
        set_otp_stale(left <= otp_period_);
    } else {
        remove_otp();
    }
}

void SecretsTab::set_otp_stale(bool stale) {
    // Only a change of state restyles the widgets.
    if (stale == otp_stale_)
        return;
    otp_stale_ = stale;
    const QString tip = stale ? QString::fromLatin1(OTP_PREVIOUS_PERIOD) : QString();
    otp_timeout_progress_->setToolTip(tip);
    otp_->setToolTip(tip);
    // The dynamic property lets stylesheets match a stale bar, and the inline chunk colour greys
    // the bar itself.
    otp_timeout_progress_->setProperty("stale", stale);
    otp_timeout_progress_->setStyleSheet(
        stale ? QStringLiteral("QProgressBar::chunk { background-color: #9e9e9e; }") : QString());
}

bool SecretsTab::eventFilter(QObject* watched, QEvent* event) {
    // Space opens the current entry of the list, as Enter does (the list would only select it).
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            open_item(list_->currentItem());
            // The key press is consumed, so the list does not also toggle the selection.
            return true;
        }
    }
    // The name's caption comes and goes with the name field.
    if (watched == name_ &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        name_caption_->setVisible(!name_->isHidden());
    // One click on a code of the previous period computes the current one.
    if (watched == otp_ && event->type() == QEvent::MouseButtonRelease && otp_stale_ &&
        mode_ == Mode::Show) {
        generate_otp();
        // The click is consumed once it has asked for a new code.
        return true;
    }
    // All other events go on to the base class's filter.
    return QWidget::eventFilter(watched, event);
}

void SecretsTab::remove_otp() {
    // The countdown stops before the field is wiped, and the stale state is reset so the next code
    // starts fresh.
    otp_timer_.stop();
    otp_timeout_progress_->hide();
    wipe(otp_);
    otp_timeout_.reset();
    set_otp_stale(false);
}

}  // namespace quillboxapp
