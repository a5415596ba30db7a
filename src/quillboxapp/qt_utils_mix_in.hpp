#pragma once
// Helpers shared by the window and the tabs: forms and icons from the application's `ui` folder
// (compiled into the program as a Qt resource), message boxes and widget look-ups.

#include <QAbstractButton>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "quillbox/errors.hpp"

namespace quillboxapp {

// The folder that holds the forms; icons are in its "icons" subfolder.
QString ui_folder();

class QtUtilsMixIn {
  public:
    // `owner` is the widget or object the helpers act for.
    explicit QtUtilsMixIn(QObject* owner) : owner_(owner) {}
    virtual ~QtUtilsMixIn() = default;

    // Builds ui/<filename> into `base_instance`; afterwards every named widget of the form is a
    // child of it under its object name. Throws quillbox::ValueError for a missing or broken form.
    static QWidget* load_ui(const QString& filename, QWidget* base_instance);

    // Icon and pixmap from ui/icons/<filename>; a pixmap of `size` when one is given.
    static QIcon get_qicon(const QString& filename);
    static QPixmap get_pixmap(const QString& filename, QSize size = {});

    // Modal message boxes that do not block the caller. The title is `msg` when none is given; the
    // parent is the owner when it is a widget. Texts are shown as plain text.
    void user_warn(const QString& msg, const QString& title = {}, QWidget* parent = nullptr) const;
    void user_info(const QString& msg, const QString& title = {}, QWidget* parent = nullptr) const;
    void user_err(const QString& msg, const QString& title = {}, QWidget* parent = nullptr) const;

    // The owner's child of type T named `name`; the first look-up is remembered. Throws
    // quillbox::KeyError when there is none.
    template <class T>
    T* get_widget(const QString& name) {
        if (auto cached = widget_cache_.value(name); cached != nullptr) {
            if (auto* typed = qobject_cast<T*>(cached.data()))
                return typed;
        }
        auto* found = owner_->findChild<T*>(name);
        if (found == nullptr)
            throw quillbox::KeyError("No widget named " + name.toStdString());
        widget_cache_.insert(name, found);
        return found;
    }

    // Folds `frame` when the checkable `expand_button` is not checked, unfolds it otherwise.
    static void collapse(QWidget* frame, QAbstractButton* expand_button);

  private:
    QObject* owner_;
    QHash<QString, QPointer<QObject>> widget_cache_;
};

}  // namespace quillboxapp
