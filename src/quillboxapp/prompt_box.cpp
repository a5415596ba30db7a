/*
 * Drives one reused QMessageBox. confirm shows OK and Cancel, while ask shows Cancel and one
 * custom accept button. Both first call show, which removes the previous ask's button and sets the
 * texts. The box's finished handler turns the clicked button into a single confirmed signal.
 */
#include "quillboxapp/prompt_box.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace quillboxapp {

PromptBox::PromptBox(QWidget* parent) : QObject(parent), box_(new QMessageBox(parent)) {
    box_->setTextFormat(Qt::PlainText);
    box_->setObjectName(QStringLiteral("prompt_box"));
    connect(box_, &QMessageBox::finished, this, [this] {
        QAbstractButton* clicked = box_->clickedButton();
        auto* ok = box_->button(QMessageBox::Ok);
        // Escape or the title bar's close button leaves neither OK nor the accept button clicked,
        // so the answer is false. In an ask box button(Ok) is null, and after a confirm accept_ is
        // null.
        emit confirmed(clicked != nullptr && (clicked == ok || clicked == accept_));
    });
}

void PromptBox::show(const QString& title, const QString& text, const QString& details) {
    if (accept_ != nullptr) {
        box_->removeButton(accept_);
        accept_->deleteLater();
        accept_ = nullptr;
    }
    box_->setText(text);
    box_->setInformativeText(details);
    box_->setWindowTitle(title);
    box_->setIcon(QMessageBox::Information);
    // Plain text: the details hold a release's notes, which come from outside.
    if (auto* label = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

void PromptBox::confirm(const QString& title, const QString& text, const QString& accept) {
    show(title, text, QString());
    box_->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // A verb says what the button does where "OK" only agrees; the box stays an OK/Cancel box.
    if (!accept.isEmpty())
        box_->button(QMessageBox::Ok)->setText(accept);
    box_->setEscapeButton(QMessageBox::Cancel);
    box_->show();
}

void PromptBox::ask(const PromptQuestion& question) {
    show(question.title, question.text, question.details);
    box_->setStandardButtons(QMessageBox::Cancel);
    // The next show removes this button again, so accept buttons do not pile up from one question
    // to the next.
    accept_ = box_->addButton(question.accept, QMessageBox::AcceptRole);
    accept_->setObjectName(QStringLiteral("prompt_accept"));
    box_->setDefaultButton(accept_);
    box_->setEscapeButton(QMessageBox::Cancel);
    box_->show();
}

}  // namespace quillboxapp
