/*
 * Builds the PIN dialog's widgets and turns the typed text into its result. The constructor lays
 * out one masked field for a query, or two for choosing, plus a hidden error label and OK/Cancel
 * buttons. accept keeps the dialog open while the two chosen PINs differ; otherwise it copies the
 * PIN into secure bytes. done drops that copy unless the dialog was accepted and empties the
 * fields on every ending, and the destructor empties them once more.
 */
#include "quillboxapp/secrets_tab/pin_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "quillboxapp/palette_look.hpp"
#include "quillboxapp/secret_field.hpp"
#include "quillboxapp/secrets_tab/credential.hpp"

namespace quillboxapp {

namespace {

QLineEdit* masked_edit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text makes the label show its text literally, so nothing in it is read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

PinDialog::PinDialog(Mode mode, int retries, QWidget* parent) : QDialog(parent), mode_(mode) {
    auto* layout = new QVBoxLayout(this);
    if (mode == Mode::Query) {
        setWindowTitle(QString::fromLatin1(QUERY_PIN_TITLE));
        // The retry count replaces %1 in the query label, so 3 retries reads "remaining retries:
        // 3".
        QLabel* label = plain_label(QString::fromLatin1(QUERY_PIN_LABEL).arg(retries), this);
        layout->addWidget(label);
        pin_ = masked_edit(this);
        // The buddy ties each label to the field it names; the choose branch below does the same
        // for both of its fields.
        label->setBuddy(pin_);
        layout->addWidget(pin_);
    } else {
        setWindowTitle(QString::fromLatin1(CHOOSE_PIN_TITLE));
        QLabel* label = plain_label(QString::fromLatin1(CHOOSE_PIN_LABEL), this);
        layout->addWidget(label);
        pin_ = masked_edit(this);
        label->setBuddy(pin_);
        layout->addWidget(pin_);
        QLabel* repeat_label = plain_label(QString::fromLatin1(REPEAT_PIN_LABEL), this);
        layout->addWidget(repeat_label);
        repeat_ = masked_edit(this);
        repeat_label->setBuddy(repeat_);
        layout->addWidget(repeat_);
    }
    // The error label starts empty and hidden, and accept shows it only when the two chosen PINs
    // differ.
    message_ = plain_label(QString(), this);
    message_->setProperty("paletteRole", QStringLiteral("error"));
    message_->hide();
    layout->addWidget(message_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PinDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PinDialog::reject);
    layout->addWidget(buttons);
    setModal(true);
    follow_palette(this);
    // The first field takes the focus in both modes, so the user can type at once.
    pin_->setFocus();
}

PinDialog::~PinDialog() {
    wipe_fields();
}

void PinDialog::accept() {
    // Only the choose dialog has repeat_. An empty first field skips the check and leads to an
    // empty result. Example: "1234" against "1243" shows the message, clears the second field,
    // selects the first and leaves the dialog open.
    if (repeat_ != nullptr && !pin_->text().isEmpty() && pin_->text() != repeat_->text()) {
        message_->setText(QString::fromLatin1(PIN_MISMATCH));
        message_->show();
        repeat_->clear();
        pin_->selectAll();
        pin_->setFocus();
        return;
    }
    // The PIN is taken before QDialog::accept, because accept ends in done, which empties the
    // fields.
    result_ = secure_bytes_of(pin_->text());
    QDialog::accept();
}

void PinDialog::done(int result) {
    // On Cancel or Escape the result is wiped, so pin() is empty after any ending but an accepted
    // one.
    if (result != QDialog::Accepted)
        result_.wipe();
    // The fields are emptied here on every ending, and again by the destructor.
    wipe_fields();
    QDialog::done(result);
}

void PinDialog::wipe_fields() {
    // The fields' own buffers are overwritten where Qt lets us reach them, and only freed
    // elsewhere: wipe_secret_field says which.
    for (QLineEdit* edit : {pin_, repeat_})
        wipe_secret_field(edit);
}

}  // namespace quillboxapp
