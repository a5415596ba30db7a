#include "quillboxapp/prompt_box.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace quillboxapp {

PromptBox::PromptBox(QWidget* parent) : QObject(parent), box_(new QMessageBox(parent)) {
    box_->setTextFormat(Qt::PlainText);
    connect(box_, &QMessageBox::finished, this, [this] {
        auto* ok = box_->button(QMessageBox::Ok);
        emit confirmed(ok != nullptr && box_->clickedButton() == ok);
    });
}

void PromptBox::confirm(const QString& title, const QString& text, const QString& accept) {
    box_->setText(text);
    box_->setWindowTitle(title);
    box_->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // A verb says what the button does where "OK" only agrees; the box stays an OK/Cancel box.
    if (!accept.isEmpty())
        box_->button(QMessageBox::Ok)->setText(accept);
    box_->setEscapeButton(QMessageBox::Cancel);
    box_->setIcon(QMessageBox::Information);
    box_->show();
}

}  // namespace quillboxapp
