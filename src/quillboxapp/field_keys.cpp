#include "quillboxapp/field_keys.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <memory>

namespace quillboxapp {

namespace {

class FieldKeys : public QObject {
  public:
    FieldKeys(QLineEdit* field, QAction* copy) : QObject(field), field_(field), copy_(copy) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_)
            return false;
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return copy_whole_value();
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
        if (selection_copies || copy_ == nullptr || !copy_->isVisible() || !copy_->isEnabled())
            return false;
        copy_->trigger();
        return true;
    }

    void show_menu(const QPoint& where) {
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

}  // namespace quillboxapp
