/*
 * Gives a line edit's embedded action buttons keyboard access. add_keyboard_access installs a
 * FieldKeys event filter, parented to the field so it goes with it. The filter turns Ctrl+C into
 * the field's copy action when no usable selection exists, and opens a context menu on a
 * context-menu event or Shift+F10, with the field's visible, labelled actions after the standard
 * entries. make_field_buttons_reachable chains the field's direct tool buttons into Tab order
 * after the field, except the marks, which get no focus and are announced as graphics.
 */
#include "quillboxapp/field_keys.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "quillboxapp/accessibility.hpp"

namespace quillboxapp {

namespace {

class FieldKeys : public QObject {
  public:
    FieldKeys(QLineEdit* field, QAction* copy) : QObject(field), field_(field), copy_(copy) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_)
            return false;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Copy))
                return copy_whole_value();
            // The desktops' other key for a context menu; Qt only knows the Menu key.
            if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
                // Shift+F10 has no mouse position, so the menu opens below the text cursor's
                // rectangle, mapped to screen coordinates.
                const QRect cursor = field_->inputMethodQuery(Qt::ImCursorRectangle).toRect();
                show_menu(field_->mapToGlobal(cursor.bottomLeft()));
                return true;
            }
        }
        if (event->type() == QEvent::ContextMenu) {
            show_menu(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        return false;
    }

  private:
    bool copy_whole_value() {
        const bool selection_copies =
            field_->hasSelectedText() && field_->echoMode() == QLineEdit::Normal;
        // A selection in an unmasked field copies as usual; otherwise the action copies the whole
        // value, if it is visible and enabled.
        if (selection_copies || copy_ == nullptr || !copy_->isVisible() || !copy_->isEnabled())
            return false;
        copy_->trigger();
        return true;
    }

    void show_menu(const QPoint& where) {
        // The menu is freed once exec returns; the field's actions are only added to it, so they
        // stay with the field.
        const std::unique_ptr<QMenu> menu(field_->createStandardContextMenu());
        bool separated = false;
        for (QAction* action : field_->actions()) {
            if (!action->isVisible() || action->text().isEmpty())
                continue;
            if (!separated)
                menu->addSeparator();
            separated = true;
            menu->addAction(action);
        }
        menu->exec(where);
    }

    QPointer<QLineEdit> field_;
    QPointer<QAction> copy_;
};

}  // namespace

void add_keyboard_access(QLineEdit* field, QAction* copy) {
    field->installEventFilter(new FieldKeys(field, copy));
}

void make_field_buttons_reachable(QLineEdit* field, std::initializer_list<QAction*> marks) {
    QWidget* before = field;
    for (auto* button : field->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        QAction* action = button->defaultAction();
        if (action == nullptr)
            continue;
        if (std::find(marks.begin(), marks.end(), action) != marks.end()) {
            accessibility::set_role(button, QAccessible::Graphic);
            button->setAccessibleName(action->text());
            continue;
        }
        button->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(before, button);
        before = button;
    }
}

}  // namespace quillboxapp
