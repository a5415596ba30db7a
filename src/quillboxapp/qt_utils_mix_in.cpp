#include "quillboxapp/qt_utils_mix_in.hpp"

#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "quillboxapp/ui_loader.hpp"

namespace quillboxapp {

namespace {

void message_box(QMessageBox::Icon icon, const QString& msg, const QString& title,
                 QWidget* parent) {
    auto* box = new QMessageBox(icon, title.isEmpty() ? msg : title, msg, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString icon_path(const QString& filename) {
    return ui_folder() + QStringLiteral("/icons/") + filename;
}

}  // namespace

QString ui_folder() {
    return QStringLiteral(":/ui");
}

QWidget* QtUtilsMixIn::load_ui(const QString& filename, QWidget* base_instance) {
    QFile form(ui_folder() + QLatin1Char('/') + filename);
    if (!form.open(QIODevice::ReadOnly))
        throw quillbox::ValueError("Cannot open the form " + filename.toStdString());
    UiLoader loader(base_instance);
    loader.setWorkingDirectory(QDir(ui_folder()));
    return loader.load_form(form);
}

QIcon QtUtilsMixIn::get_qicon(const QString& filename) {
    return QIcon(icon_path(filename));
}

QPixmap QtUtilsMixIn::get_pixmap(const QString& filename, QSize size) {
    if (size.isEmpty())
        return QPixmap(icon_path(filename));
    return QIcon(icon_path(filename)).pixmap(size);
}

void QtUtilsMixIn::user_warn(const QString& msg, const QString& title, QWidget* parent) const {
    message_box(QMessageBox::Warning, msg, title,
                parent != nullptr ? parent : qobject_cast<QWidget*>(owner_));
}

void QtUtilsMixIn::user_info(const QString& msg, const QString& title, QWidget* parent) const {
    message_box(QMessageBox::Information, msg, title,
                parent != nullptr ? parent : qobject_cast<QWidget*>(owner_));
}

void QtUtilsMixIn::user_err(const QString& msg, const QString& title, QWidget* parent) const {
    message_box(QMessageBox::Critical, msg, title,
                parent != nullptr ? parent : qobject_cast<QWidget*>(owner_));
}

void QtUtilsMixIn::collapse(QWidget* frame, QAbstractButton* expand_button) {
    if (!expand_button->isChecked()) {
        expand_button->setIcon(get_qicon(QStringLiteral("right_arrow.svg")));
        expand_button->setIconSize(QSize(12, 12));
        frame->setFixedHeight(0);
    } else {
        expand_button->setIcon(get_qicon(QStringLiteral("down_arrow.svg")));
        frame->setFixedHeight(frame->sizeHint().height());
    }
}

}  // namespace quillboxapp
