/*
 * Loads forms and icons from the `:/ui` resource folder and shows message boxes on behalf of the
 * mix-in's owner. load_ui opens the form and builds it through UiLoader, with the forms' folder as
 * working directory. It then reads the same file again as XML to give each named button a palette
 * icon, and passes the result to follow_palette. The icon and pixmap look-ups both go through
 * palette_icon on paths under the icons subfolder. The three user_* methods differ only in the
 * icon they pass to message_box.
 */
#include "quillboxapp/qt_utils_mix_in.hpp"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include "quillboxapp/palette_look.hpp"
#include "quillboxapp/ui_loader.hpp"

namespace quillboxapp {

namespace {

void message_box(QMessageBox::Icon icon, const QString& msg, const QString& title,
                 QWidget* parent) {
    // open() returns at once, so the caller is not blocked. With an empty title the message itself
    // becomes the window title.
    auto* box = new QMessageBox(icon, title.isEmpty() ? msg : title, msg, QMessageBox::Ok, parent);
    // A message that holds angle brackets, such as an error text or a path, is shown exactly as
    // written instead of being read as markup.
    box->setTextFormat(Qt::PlainText);
    // The box is created on the heap and nothing keeps the pointer, so WA_DeleteOnClose is what
    // frees it once the user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString icon_path(const QString& filename) {
    return ui_folder() + QStringLiteral("/icons/") + filename;
}

// The form's button icons again, as icons that follow the palette: Qt's form loader makes plain
// ones. Each <property name="icon"> names its file relative to the forms' folder.
void use_palette_icons(const QString& form_path, QWidget* base_instance) {
    QFile form(form_path);
    if (!form.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader xml(&form);
    // A stack of the names of the open <widget> elements. Properties nest inside the widget they
    // set, so the last entry names the widget that owns the icon being read.
    QStringList widgets;
    // True between the start and the end of a property named "icon", so a normaloff element is
    // taken only when it belongs to an icon.
    bool in_icon = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("widget")) {
                widgets << xml.attributes().value(QLatin1String("name")).toString();
            } else if (xml.name() == QLatin1String("property")) {
                in_icon = xml.attributes().value(QLatin1String("name")) == QLatin1String("icon");
            } else if (in_icon && xml.name() == QLatin1String("normaloff") && !widgets.isEmpty()) {
                const QString file = xml.readElementText().trimmed();
                // A name that matches no button, or a widget that is not a button, is skipped
                // without an error.
                if (auto* button = base_instance->findChild<QAbstractButton*>(widgets.back()))
                    button->setIcon(palette_icon(ui_folder() + QLatin1Char('/') + file));
            }
        } else if (xml.isEndElement()) {
            // Popping the stack on each closing widget tag keeps it in step with the nesting, so a
            // property that follows a nested widget belongs to the outer widget again.
            if (xml.name() == QLatin1String("widget") && !widgets.isEmpty())
                widgets.removeLast();
            else if (xml.name() == QLatin1String("property"))
                in_icon = false;
        }
    }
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
    // Relative paths inside the form, such as icon files, are resolved against the forms' folder.
    loader.setWorkingDirectory(QDir(ui_folder()));
    QWidget* loaded = loader.load_form(form);
    // The form is read a second time, now as XML, after the loader has made the widgets whose
    // icons it replaces.
    use_palette_icons(form.fileName(), loaded);
    follow_palette(loaded);
    return loaded;
}

QIcon QtUtilsMixIn::get_qicon(const QString& filename) {
    return palette_icon(icon_path(filename));
}

QPixmap QtUtilsMixIn::get_pixmap(const QString& filename, QSize size) {
    // The default, empty size takes the SVG's own default size.
    if (size.isEmpty())
        size = QSvgRenderer(icon_path(filename)).defaultSize();
    return palette_icon(icon_path(filename)).pixmap(size);
}

void QtUtilsMixIn::user_warn(const QString& msg, const QString& title, QWidget* parent) const {
    // An explicit parent wins. Otherwise qobject_cast gives the owner when it is a widget and null
    // when it is not, and then the box has no parent.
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
        // Only the folded arrow sets an icon size of 12 by 12; the unfolded arrow keeps the size
        // the button already has.
        expand_button->setIconSize(QSize(12, 12));
        // A fixed height of zero is used instead of hiding the frame, so the frame keeps its place
        // in the layout.
        frame->setFixedHeight(0);
    } else {
        expand_button->setIcon(get_qicon(QStringLiteral("down_arrow.svg")));
        // The height is taken from the size hint at this moment. Content that grows later does not
        // change it until the next call.
        frame->setFixedHeight(frame->sizeHint().height());
    }
}

}  // namespace quillboxapp
