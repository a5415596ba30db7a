// The add form's link actions: an otpauth link pasted from the clipboard or read from a QR code
// (on the screen, in the clipboard's image, in an image file) fills the form; a batch lists its
// credentials to choose from and adds the chosen ones through the worker.
//
// Links hold secrets: they stay in wiped buffers until the form's secret field or the worker's
// job takes them, and no message repeats one.
#include <QAction>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "qr_image/qr_image.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/qb3/credential_rules.hpp"
#include "quillboxapp/secrets_tab/form_check.hpp"
#include "quillboxapp/secrets_tab/link_import_dialog.hpp"
#include "quillboxapp/secrets_tab/secrets_tab.hpp"

namespace quillboxapp {

namespace {

using quillbox::qb3::OtpAuthEntry;

// Any kind other than HOTP is shown as TOTP, so the text always matches one of the two choices of
// the form's algorithm combo box.
QString kind_text(const OtpAuthEntry& entry) {
    return entry.kind == quillbox::qb3::Kind::Hotp ? to_string(OtpKind::HOTP)
                                                   : to_string(OtpKind::TOTP);
}

// Builds the line that the batch dialog shows for an entry, without its secret. For example, a
// SHA1 entry named "mail" with 6 digits reads "<kind> mail (SHA1, 6 digits)". Any algorithm other
// than SHA256 is written as SHA1.
QString describe(const OtpAuthEntry& entry) {
    // One pass over every value: a name holding "%1" stays as it is.
    QString text =
        QStringLiteral("%1 %2 (%3, %4 digits")
            .arg(kind_text(entry), QString::fromStdString(entry.name()),
                 entry.algorithm == quillbox::qb3::Algorithm::Sha256 ? QStringLiteral("SHA256")
                                                                     : QStringLiteral("SHA1"),
                 QString::number(entry.digits));
    // Only HOTP entries carry a counter, which goes before the closing parenthesis, for example ",
    // counter 5)".
    if (entry.kind == quillbox::qb3::Kind::Hotp)
        text += QStringLiteral(", counter %1").arg(entry.counter);
    return text + QStringLiteral(")");
}

// Why the name of an entry cannot be a credential's name on the key, by the credential rules.
std::optional<QString> name_problem(const std::string& name) {
    using quillbox::qb3::NameFault;
    // An empty result means the credential rules accept the name, so there is no reason to report.
    const auto fault = quillbox::qb3::name_fault(name);
    if (!fault)
        return std::nullopt;
    // TooLong leaves the switch and reaches the final return, which also covers any fault the
    // switch does not list. Unlike TooShort, it does not quote the name in the message.
    switch (*fault) {
        case NameFault::Missing:
            return QStringLiteral("it has no name");
        case NameFault::TooShort:
            return QStringLiteral("its name %1 is too short").arg(QString::fromStdString(name));
        case NameFault::TooLong:
            break;
    }
    return QStringLiteral("its name is too long");
}

}  // namespace

// Gives the scan button a drop-down menu with three sources, wires the paste button, and adds a
// hidden cancel button. It needs btn_scan_qr_ and btn_paste_link_ to exist already, and
// btn_scan_qr_ to have a parent widget. The object names let code find the actions and buttons by
// name.
void SecretsTab::create_link_actions() {
    auto* menu = new QMenu(btn_scan_qr_);
    menu->setObjectName(QStringLiteral("scan_qr_menu"));
    // The lambda captures `menu` by reference, which is safe only because it is called within this
    // function.
    const auto add = [&](const char* name, const QString& text, void (SecretsTab::*slot)()) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
    };
    add("scan_qr_screen", QStringLiteral("Scan QR code from screen"),
        &SecretsTab::scan_qr_from_screen);
    add("scan_qr_clipboard", QStringLiteral("Scan QR code from the clipboard's image"),
        &SecretsTab::scan_qr_from_clipboard);
    add("scan_qr_file", QStringLiteral("Scan QR code from an image file…"),
        &SecretsTab::scan_qr_from_file);
    btn_scan_qr_->setMenu(menu);
    connect(btn_paste_link_, &QPushButton::pressed, this, &SecretsTab::paste_link);

    // Shown beside the scan button while a scan runs.
    btn_cancel_scan_ =
        new QPushButton(QStringLiteral("Cancel scanning"), btn_scan_qr_->parentWidget());
    btn_cancel_scan_->setObjectName(QStringLiteral("btn_cancel_scan"));
    btn_cancel_scan_->setToolTip(QStringLiteral("Stop looking for QR codes in the picture"));
    btn_cancel_scan_->hide();
    // The cancel button is placed right after the scan button only when the row is a box layout.
    // Otherwise it stays a child of the same parent but sits in no layout.
    if (auto* row = qobject_cast<QBoxLayout*>(btn_scan_qr_->parentWidget()->layout()))
        row->insertWidget(row->indexOf(btn_scan_qr_) + 1, btn_cancel_scan_);
    connect(btn_cancel_scan_, &QPushButton::pressed, this, &SecretsTab::cancel_scan);
}

// Puts the clipboard text into a one-element list so it takes the same path as QR results.
// Clearing is offered only when open_links reports that an otpauth link was found.
void SecretsTab::paste_link() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    std::vector<quillbox::SecureBytes> texts;
    texts.push_back(secure_bytes_of(clipboard->text()));
    if (open_links(texts, QStringLiteral("on the clipboard")))
        offer_to_clear_clipboard();
}

void SecretsTab::offer_to_clear_clipboard() {
    // The link holds the credential's secret. Only a digest is kept, to tell whether the
    // clipboard still holds it when the user answers.
    const QByteArray read = QCryptographicHash::hash(QGuiApplication::clipboard()->text().toUtf8(),
                                                     QCryptographicHash::Sha256);
    // NoButton leaves the box with only the two buttons added below. open() shows it without
    // blocking, and WA_DeleteOnClose frees it once it closes.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Clear the clipboard?"),
                                QStringLiteral("The link holds the credential's secret and is "
                                               "still on the clipboard, where other programs can "
                                               "read it."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clear_clipboard_offer"));
    QPushButton* clear =
        box->addButton(QStringLiteral("Clear the clipboard"), QMessageBox::AcceptRole);
    clear->setObjectName(QStringLiteral("clear_clipboard"));
    box->addButton(QStringLiteral("Keep it"), QMessageBox::RejectRole);
    box->setDefaultButton(clear);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Runs on any answer, including closing the box. Because `read` is a copy of the digest, the
    // comparison still works after this method has returned.
    connect(box, &QMessageBox::finished, this, [box, clear, read] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // What the user copied since is not ours to remove.
        if (box->clickedButton() == clear &&
            QCryptographicHash::hash(clipboard->text().toUtf8(), QCryptographicHash::Sha256) ==
                read)
            clipboard->clear();
    });
    box->open();
}

// grabWindow(0) takes the whole area of each screen. All pictures go to the worker together as a
// single scan.
void SecretsTab::scan_qr_from_screen() {
    // Every screen in turn; the code may be on any of them (and must not hide behind this window).
    QList<QImage> pictures;
    for (QScreen* screen : QGuiApplication::screens())
        pictures << screen->grabWindow(0).toImage();
    scan_images(pictures, QStringLiteral("on the screen"));
}

void SecretsTab::scan_qr_from_clipboard() {
    scan_image(QGuiApplication::clipboard()->image(), QStringLiteral("in the clipboard's image"));
}

// An empty path means the user cancelled, so nothing starts. The path is passed as `file` with no
// pictures, so the worker loads the image itself.
void SecretsTab::scan_qr_from_file() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Image with a QR code"), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.pbm *.pgm *.ppm);;All files (*)"));
    if (!path.isEmpty())
        scan_images({}, QStringLiteral("in %1").arg(path), path);
}

// Does nothing without a key or while a scan runs. It keeps the source for later messages and the
// button's text so end_scan can restore it. It also disables scanning and pasting so that no
// second scan or link can start. The worker shares the atomic flag that cancel_scan sets.
void SecretsTab::scan_images(const QList<QImage>& pictures, const QString& source,
                             const QString& file) {
    if (!data_ || scanning())
        return;
    scan_cancel_ = std::make_shared<std::atomic<bool>>(false);
    scan_source_ = source;
    scan_button_text_ = btn_scan_qr_->text();
    btn_scan_qr_->setText(QString::fromUtf8(SCANNING));
    btn_scan_qr_->setEnabled(false);
    btn_paste_link_->setEnabled(false);
    // The cancel button appears only where the scan button itself is visible.
    btn_cancel_scan_->setVisible(btn_scan_qr_->isVisible());
    emit common_ui_.info->info(QString::fromUtf8(SCANNING));
    emit trigger_scan_qr_codes(pictures, file, scan_cancel_, qr_scan_time_limit_.count());
}

// Only raises the flag. The buttons come back when the worker answers through qr_codes_scanned or
// qr_scan_failed, both of which call end_scan.
void SecretsTab::cancel_scan() {
    if (scan_cancel_)
        scan_cancel_->store(true);
}

// The early return makes a second call harmless. reset() drops only the tab's share of the flag;
// the worker may still hold its own.
void SecretsTab::end_scan() {
    if (!scan_cancel_)
        return;
    scan_cancel_.reset();
    btn_scan_qr_->setText(scan_button_text_);
    btn_scan_qr_->setEnabled(true);
    btn_paste_link_->setEnabled(true);
    btn_cancel_scan_->hide();
}

void SecretsTab::qr_codes_scanned(const QrTexts& texts) {
    const QString source = scan_source_;
    end_scan();
    // Clears the "scanning" status before open_links posts its own message.
    emit common_ui_.info->info(QString());
    open_links(texts, source);
}

void SecretsTab::qr_scan_failed(const QString& message) {
    end_scan();
    emit common_ui_.info->info(message);
}

// Returns true when at least one text looks like an otpauth link, which the caller takes as the
// cue to offer clearing the clipboard. Texts that do not look like links are skipped without a
// message, and parse errors become refusal reasons. Exactly one entry with no refusal fills the
// form, and no entry with one refusal shows that reason. Anything else opens the batch dialog: for
// example, two links with one good and one bad give one entry and one refusal.
bool SecretsTab::open_links(const std::vector<quillbox::SecureBytes>& texts,
                            const QString& source) {
    if (!data_)
        return false;
    std::vector<OtpAuthEntry> entries;
    std::vector<std::string> refused;
    bool found = false;
    for (const auto& text : texts) {
        if (!quillbox::qb3::looks_like_otpauth(text.text()))
            continue;
        found = true;
        try {
            auto batch = quillbox::qb3::parse_otpauth(text.text());
            for (auto& entry : batch.entries)
                entries.push_back(std::move(entry));
            refused.insert(refused.end(), batch.refused.begin(), batch.refused.end());
        } catch (const quillbox::qb3::OtpAuthError& failure) {
            refused.emplace_back(failure.what());
        }
    }
    if (!found) {
        emit common_ui_.info->info(QStringLiteral("No otpauth link %1").arg(source));
        return false;
    }
    if (entries.size() == 1 && refused.empty()) {
        fill_from_link(entries.front());
        return true;
    }
    if (entries.empty() && refused.size() == 1) {
        emit common_ui_.info->info(QString::fromStdString(refused.front()));
        return true;
    }
    choose_from_batch(std::move(entries), refused);
    return true;
}

// Switches the form to Add mode first when it is in another mode. An 8-digit entry selects index 1
// of the digits box, and any other count selects index 0. A TOTP entry clears any counter left in
// the form. run_form_check checks the filled form again.
void SecretsTab::fill_from_link(const OtpAuthEntry& entry) {
    if (mode_ != Mode::Add)
        add_new_credential();
    select_algorithm_->setCurrentText(kind_text(entry));
    name_->setText(QString::fromStdString(entry.name()));
    otp_->setText(secure_text_of(entry.secret_base32()));
    select_hash_->setCurrentText(entry.algorithm == quillbox::qb3::Algorithm::Sha256
                                     ? QStringLiteral("SHA256")
                                     : QStringLiteral("SHA1"));
    select_digits_->setCurrentIndex(entry.digits == 8 ? 1 : 0);
    if (entry.kind == quillbox::qb3::Kind::Hotp)
        counter_->setText(QString::number(entry.counter));
    else
        counter_->clear();
    run_form_check();
    emit common_ui_.info->info(
        QStringLiteral("The form holds the link's credential: check it and save"));
}

// Lists the parse refusals first, then entries whose names the credential rules refuse. `offered`
// and `usable` grow together, so a dialog position is also an index into `usable`. `data` is
// captured so that acceptance can be compared with the key that was current when the dialog
// opened.
void SecretsTab::choose_from_batch(std::vector<OtpAuthEntry> entries,
                                   const std::vector<std::string>& refused) {
    QStringList offered;
    QStringList reasons;
    for (const auto& reason : refused)
        reasons << QString::fromStdString(reason);
    std::vector<OtpAuthEntry> usable;
    for (auto& entry : entries) {
        if (const auto problem = name_problem(entry.name())) {
            reasons << QStringLiteral("%1: %2").arg(describe(entry), *problem);
            continue;
        }
        offered << describe(entry);
        usable.push_back(std::move(entry));
    }
    auto* dialog = new LinkImportDialog(offered, reasons, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const DeviceDataPtr data = data_;
    connect(dialog, &QDialog::accepted, this, [this, dialog, data, usable = std::move(usable)] {
        // If the key changed while the dialog was open, nothing is imported.
        if (data != data_)
            return;
        CredentialImports imports;
        for (std::size_t position : dialog->chosen()) {
            const OtpAuthEntry& entry = usable.at(position);
            // The entry's name, turned into bytes, becomes the credential's id. The secret is
            // copied from the entry into the import.
            CredentialImport import;
            import.credential.id = bytes_of(QString::fromStdString(entry.name()));
            import.credential.otp =
                entry.kind == quillbox::qb3::Kind::Hotp ? OtpKind::HOTP : OtpKind::TOTP;
            import.credential.algorithm = entry.algorithm;
            import.credential.digits = entry.digits;
            import.credential.counter = entry.counter;
            import.secret = entry.secret;
            imports.push_back(std::move(import));
        }
        // When nothing is chosen, no job starts.
        if (imports.empty())
            return;
        cancel();
        emit trigger_import_credentials(data_, imports);
    });
    dialog->open();
}

// Ignores a report meant for another key. For example, 3 results with 2 added give the title "Some
// credentials not added" and a warning icon. An empty batch has both counts at 0, so it gets the
// title "No credentials added" with the information icon. The credential list is refreshed
// afterwards so the added entries show.
void SecretsTab::credentials_imported(const DeviceDataPtr& data, const QStringList& results,
                                      int added) {
    if (data != data_)
        return;
    emit common_ui_.info->info(
        QStringLiteral("Added %1 of %2 credentials").arg(added).arg(results.size()));
    // Titled by what happened, so that a batch that added nothing does not read as a success.
    const qsizetype total = results.size();
    const QString title = added == 0      ? QStringLiteral("No credentials added")
                          : added < total ? QStringLiteral("Some credentials not added")
                                          : QStringLiteral("Credentials added");
    auto* box = new QMessageBox(added == total ? QMessageBox::Information : QMessageBox::Warning,
                                title, results.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("import_report"));
    // Names come from the link: never read them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    refresh_credential_list();
}

}  // namespace quillboxapp
