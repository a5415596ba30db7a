#include "quillboxapp/accessibility.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <memory>

namespace quillboxapp::accessibility {

namespace {

constexpr const char* ROLE_PROPERTY = "quillboxAccessibleRole";
constexpr const char* FOLDED_PART_PROPERTY = "quillboxFoldedPart";

QString without_mnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The part a disclosure button shows and hides, when `widget` is one.
QWidget* folded_part(const QWidget* widget) {
    return qobject_cast<QWidget*>(widget->property(FOLDED_PART_PROPERTY).value<QObject*>());
}

// A widget with a role of our choosing. Its name is its accessible name, else its text; a button
// keeps its press action and its shortcut; a disclosure is expanded while its part is shown.
class RoleAccessible : public QAccessibleWidget {
  public:
    explicit RoleAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override {
        return static_cast<QAccessible::Role>(widget()->property(ROLE_PROPERTY).toInt());
    }

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !text.isEmpty())
            return text;
        if (const auto* label = qobject_cast<const QLabel*>(widget()))
            return label->text();
        if (const QAbstractButton* pressable = button())
            return without_mnemonic(pressable->text());
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (const QWidget* part = folded_part(widget())) {
            state.expandable = true;
            state.expanded = !part->isHidden();
            state.collapsed = part->isHidden();
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (button() != nullptr && widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name == pressAction() && button() != nullptr && widget()->isEnabled()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction() && button() != nullptr && !button()->shortcut().isEmpty())
            return {button()->shortcut().toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

  private:
    // Only a widget told as a button presses: an image made of a button (a mark in a field) does
    // not.
    QAbstractButton* button() const {
        return role() == QAccessible::Button ? qobject_cast<QAbstractButton*>(widget()) : nullptr;
    }
};

QAccessibleInterface* role_factory(const QString& class_name, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->property(ROLE_PROPERTY).isValid())
        return nullptr;
    // Qt asks once per class up the widget's class tree: answer the first, most derived one.
    if (class_name != QLatin1String(object->metaObject()->className()))
        return nullptr;
    return new RoleAccessible(widget);
}

// Tells that a disclosure button expanded or collapsed whenever its part is shown or hidden.
class DisclosureWatch : public QObject {
  public:
    DisclosureWatch(QAbstractButton* button, QWidget* part) : QObject(button), button_(button) {
        part->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (button_ &&
            (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
            QAccessible::State changed;
            changed.expanded = true;
            changed.collapsed = true;
            QAccessibleStateChangeEvent change(button_, changed);
            QAccessible::updateAccessibility(&change);
        }
        return false;
    }

  private:
    QPointer<QAbstractButton> button_;
};

// --- Masked fields -------------------------------------------------------------------------

QAccessible::UpdateHandler next_handler = nullptr;

void filter_update(QAccessibleEvent* event);

// Hands the event on: to the handler that was installed before ours, else to the platform's
// bridge (which updateAccessibility calls when no handler is installed).
void forward(QAccessibleEvent* event) {
    if (next_handler != nullptr) {
        next_handler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&filter_update);
}

void filter_update(QAccessibleEvent* event) {
    const std::unique_ptr<QAccessibleEvent> safe = without_secrets(*event);
    forward(safe ? safe.get() : event);
}

}  // namespace

void install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&role_factory);
    next_handler = QAccessible::installUpdateHandler(&filter_update);
}

void set_role(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(ROLE_PROPERTY, static_cast<int>(role));
    // Qt may have made the widget's interface already (a widget reports its text as it is built)
    // and would keep it: drop it, so that the next question makes ours.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made != nullptr && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void set_disclosure(QAbstractButton* button, QWidget* part) {
    set_role(button, QAccessible::Button);
    button->setProperty(FOLDED_PART_PROPERTY, QVariant::fromValue<QObject*>(part));
    new DisclosureWatch(button, part);
}

void alert(QLabel* label) {
    if (!label->isHidden())
        label->hide();
    label->show();
    QAccessibleEvent event(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

QString masked(const QString& text) {
    return QString(text.size(), QLatin1Char('*'));
}

std::unique_ptr<QAccessibleEvent> without_secrets(const QAccessibleEvent& event) {
    const auto type = event.type();
    if (type != QAccessible::TextInserted && type != QAccessible::TextRemoved &&
        type != QAccessible::TextUpdated)
        return nullptr;
    QObject* object = event.object();
    if (object == nullptr) {
        if (QAccessibleInterface* accessible = event.accessibleInterface())
            object = accessible->object();
    }
    auto* field = qobject_cast<QLineEdit*>(object);
    if (field == nullptr || field->echoMode() == QLineEdit::Normal)
        return nullptr;
    std::unique_ptr<QAccessibleTextCursorEvent> safe;
    if (type == QAccessible::TextInserted) {
        const auto& inserted = static_cast<const QAccessibleTextInsertEvent&>(event);
        safe = std::make_unique<QAccessibleTextInsertEvent>(field, inserted.changePosition(),
                                                            masked(inserted.textInserted()));
    } else if (type == QAccessible::TextRemoved) {
        const auto& removed = static_cast<const QAccessibleTextRemoveEvent&>(event);
        safe = std::make_unique<QAccessibleTextRemoveEvent>(field, removed.changePosition(),
                                                            masked(removed.textRemoved()));
    } else {
        const auto& updated = static_cast<const QAccessibleTextUpdateEvent&>(event);
        safe = std::make_unique<QAccessibleTextUpdateEvent>(field, updated.changePosition(),
                                                            masked(updated.textRemoved()),
                                                            masked(updated.textInserted()));
    }
    safe->setCursorPosition(static_cast<const QAccessibleTextCursorEvent&>(event).cursorPosition());
    return safe;
}

}  // namespace quillboxapp::accessibility
