/*
 * Drives the Settings tab: a tree of entries, each tagged with a State, and a frame that shows the
 * page of the current entry. A move in the tree reaches show_entry, which records active_ and lays
 * out the overview, PIN, reset or passkeys view. Each view asks the worker for the key's status
 * through trigger signals. The worker's answers come back to slots that drop any answer whose
 * DeviceDataPtr is not data_ or whose entry is no longer active. The PIN form is rechecked through
 * check_pin_fields on every edit, and apply_check maps the result onto the field actions, marks
 * and Save button.
 */
#include "quillboxapp/settings_tab/settings_tab.hpp"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/field_keys.hpp"
#include "quillboxapp/secret_field.hpp"
#include "quillboxapp/settings_tab/passkeys_page.hpp"
#include "quillboxapp/settings_tab/pin_check.hpp"
#include "quillboxapp/settings_tab/worker.hpp"

namespace quillboxapp {

namespace {

const QString NO_PIN_PLACEHOLDER = QStringLiteral("<No PIN Set>");
const QString OLD_PIN_PLACEHOLDER = QStringLiteral("<insert old PIN>");
const QString CANNOT_SAVE = QStringLiteral("Cannot save");
const QString FIDO_RESET_WARNING = QStringLiteral(
    "**Reset for FIDO 2 is only possible within 10secs after plugging in the device.**");
const QString ICON_MASKED = QStringLiteral("visibility_off.svg");
const QString ICON_SHOWN = QStringLiteral("visibility.svg");
const char* const PINS_MATCH = "The PINs match";
const char* const PINS_DIFFER = "The PINs do not match";

// Item data role holding each tree entry's State as an int; state_of reads it back.
constexpr int STATE_ROLE = Qt::UserRole;

QString yes_no(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// An empty list gives an empty string.
QString joined(const std::vector<std::string>& texts) {
    QStringList list;
    for (const auto& text : texts)
        list << QString::fromStdString(text);
    return list.join(QStringLiteral(", "));
}

State state_of(const QTreeWidgetItem& item) {
    return static_cast<State>(item.data(0, STATE_ROLE).toInt());
}

}  // namespace

SettingsTab::SettingsTab(QWidget* parent)
    : QWidget(parent),
      QtUtilsMixIn(this),
      worker_thread_(std::make_unique<SettingsWorker>(common_ui_),
                     QStringLiteral("settings worker")) {
    // The cast relies on the worker being the SettingsWorker handed to worker_thread_ above.
    auto* worker = static_cast<SettingsWorker*>(worker_thread_.worker());
    connect(this, &SettingsTab::trigger_fido_status, worker, &SettingsWorker::fido_status);
    connect(this, &SettingsTab::trigger_passwords_status, worker,
            &SettingsWorker::passwords_status);
    connect(this, &SettingsTab::trigger_fido_change_pw, worker, &SettingsWorker::fido_change_pw);
    connect(this, &SettingsTab::trigger_passwords_change_pw, worker,
            &SettingsWorker::passwords_change_pw);
    connect(this, &SettingsTab::trigger_fido_reset, worker, &SettingsWorker::fido_reset);
    connect(this, &SettingsTab::trigger_passwords_reset, worker, &SettingsWorker::passwords_reset);
    connect(worker, &SettingsWorker::status_fido, this, &SettingsTab::status_fido);
    connect(worker, &SettingsWorker::info_passwords, this, &SettingsTab::info_passwords);
    // Both apps' PIN changes go to one slot, which tells them apart by the active entry.
    connect(worker, &SettingsWorker::change_pw_fido, this, &SettingsTab::pin_changed);
    connect(worker, &SettingsWorker::change_pw_passwords, this, &SettingsTab::pin_changed);
    connect(worker, &SettingsWorker::reset_fido, this, &SettingsTab::reset_done);
    connect(worker, &SettingsWorker::reset_passwords, this, &SettingsTab::reset_done);
    // Whichever key the tab shows now: the cached PIN of that key must go.
    for (auto changed : {&SettingsWorker::change_pw_passwords, &SettingsWorker::reset_passwords})
        connect(worker, changed, this, &SettingsTab::passwords_pin_changed);
    connect(this, &SettingsTab::trigger_passkeys_list, worker, &SettingsWorker::passkeys_list);
    connect(this, &SettingsTab::trigger_passkeys_delete, worker, &SettingsWorker::passkeys_delete);
    connect(worker, &SettingsWorker::passkeys, this, &SettingsTab::passkeys_shown);
    // A FIDO PIN change or reset leaves the cached FIDO PIN stale, so both results clear it.
    for (auto changed : {&SettingsWorker::change_pw_fido, &SettingsWorker::reset_fido})
        connect(worker, changed, this, &SettingsTab::forget_fido_pin);

    // The get_widget lookups below depend on these object names in the loaded .ui file.
    load_ui(QStringLiteral("settings_tab.ui"), this);
    tree_ = get_widget<QTreeWidget>(QStringLiteral("settings_tree"));
    frame_ = get_widget<QWidget>(QStringLiteral("settings_frame"));
    headline_ = get_widget<QLabel>(QStringLiteral("headline_label"));
    info_ = get_widget<QLabel>(QStringLiteral("info_label"));
    warning_ = get_widget<QLabel>(QStringLiteral("warning_label"));
    status_form_ = get_widget<QWidget>(QStringLiteral("status_form"));
    // STATUS_ROWS label/value pairs named label_i and value_i. set_rows shows only as many as it
    // is given.
    for (int i = 0; i < STATUS_ROWS; ++i) {
        row_labels_.push_back(get_widget<QLabel>(QStringLiteral("label_%1").arg(i)));
        row_values_.push_back(get_widget<QLabel>(QStringLiteral("value_%1").arg(i)));
    }
    pin_form_ = get_widget<QWidget>(QStringLiteral("pin_form"));
    current_ = get_widget<QLineEdit>(QStringLiteral("current_password"));
    current_label_ = get_widget<QLabel>(QStringLiteral("current_password_label"));
    new_ = get_widget<QLineEdit>(QStringLiteral("new_password"));
    repeat_ = get_widget<QLineEdit>(QStringLiteral("repeat_password"));
    btn_abort_ = get_widget<QPushButton>(QStringLiteral("btn_abort"));
    btn_save_ = get_widget<QPushButton>(QStringLiteral("btn_save"));
    btn_reset_ = get_widget<QPushButton>(QStringLiteral("btn_reset"));
    passkeys_ = new PasskeysPage(frame_);
    // The static_cast relies on the frame's layout from the .ui being a QVBoxLayout.
    auto* frame_layout = static_cast<QVBoxLayout*>(frame_->layout());
    // The page goes right after the PIN form and takes the frame's spare height.
    frame_layout->insertWidget(frame_layout->indexOf(pin_form_) + 1, passkeys_, 1);
    passkeys_->hide();
    connect(passkeys_, &PasskeysPage::pin_given, this, [this](const QString& pin) {
        if (!data_)
            return;
        passkeys_->show_loading();
        // Marks that the answer to this request should move the focus into the page.
        passkeys_answer_awaited_ = true;
        emit trigger_passkeys_list(data_, pin);
    });
    connect(passkeys_, &PasskeysPage::delete_confirmed, this, [this](const QByteArray& id) {
        // The passkeys entry must still be active, so a confirmation answered after the user moved
        // on sends nothing.
        if (!data_ || active_state() != State::FidoPasskeys)
            return;
        passkeys_->show_loading();
        passkeys_answer_awaited_ = true;
        emit trigger_passkeys_delete(data_, id);
    });
    // The tree keeps its place on the left while the frame beside it is empty.
    QSizePolicy frame_policy = frame_->sizePolicy();
    frame_policy.setRetainSizeWhenHidden(true);
    frame_->setSizePolicy(frame_policy);
    // Rows show what the key reports: never read it as markup.
    for (QLabel* label : row_values_)
        label->setTextFormat(Qt::PlainText);

    // Each field gets a show/hide toggle that stays hidden until apply_check reveals it.
    current_toggle_ = add_toggle(current_);
    new_toggle_ = add_toggle(new_);
    repeat_toggle_ = add_toggle(repeat_);
    // At most one of the two marks is ever visible: check_pin_fields sets match only when the
    // fields are equal and mismatch only when they differ.
    match_mark_ =
        repeat_->addAction(get_qicon(QStringLiteral("done.svg")), QLineEdit::TrailingPosition);
    mismatch_mark_ =
        repeat_->addAction(get_qicon(QStringLiteral("close.svg")), QLineEdit::TrailingPosition);
    match_mark_->setText(QString::fromLatin1(PINS_MATCH));
    mismatch_mark_->setText(QString::fromLatin1(PINS_DIFFER));
    for (QAction* action :
         {current_toggle_, new_toggle_, repeat_toggle_, match_mark_, mismatch_mark_})
        action->setVisible(false);
    make_field_buttons_reachable(current_);
    make_field_buttons_reachable(new_);
    make_field_buttons_reachable(repeat_, {match_mark_, mismatch_mark_});

    build_tree();
    // The frame follows the tree's current entry, whether the keys or the mouse moved it; a click
    // on the entry shown already shows it anew.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // The new item is remembered only when a mouse button is down, that is, when a press moved
        // the current item. The following itemClicked then sees the same item and skips a second
        // show.
        moved_by_press_ = QApplication::mouseButtons() != Qt::NoButton ? current : nullptr;
        show_entry(current);
    });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // A click on the entry already current, which no press just moved to, reopens it. exchange
        // clears the marker either way.
        if (std::exchange(moved_by_press_, nullptr) != item)
            open_entry(item);
    });
    // Enter on an entry goes on to its page, as Tab does.
    connect(tree_, &QTreeWidget::itemActivated, this, &SettingsTab::focus_page);
    connect(btn_abort_, &QPushButton::pressed, this, &SettingsTab::cancel);
    connect(btn_save_, &QPushButton::pressed, this, &SettingsTab::save);
    connect(btn_reset_, &QPushButton::pressed, this, &SettingsTab::reset_app);
    // Every edit in any of the three fields reruns the whole check.
    for (QLineEdit* field : {current_, new_, repeat_})
        connect(field, &QLineEdit::textChanged, this, &SettingsTab::check_fields);
    // The tab starts with no key and an empty frame.
    reset();
}

// The toggle starts with the masked icon; each trigger flips the echo of its own field.
QAction* SettingsTab::add_toggle(QLineEdit* field) {
    QAction* toggle = field->addAction(get_qicon(ICON_MASKED), QLineEdit::TrailingPosition);
    toggle->setText(QStringLiteral("Show or hide the PIN"));
    add_keyboard_access(field, nullptr);
    connect(toggle, &QAction::triggered, this,
            [this, field, toggle] { toggle_echo(field, toggle); });
    return toggle;
}

void SettingsTab::toggle_echo(QLineEdit* field, QAction* toggle) {
    const bool masked = field->echoMode() == QLineEdit::Password;
    field->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
    // The icon shows the new state: visibility.svg once the text is shown, visibility_off.svg once
    // it is masked again.
    toggle->setIcon(get_qicon(masked ? ICON_SHOWN : ICON_MASKED));
}

void SettingsTab::build_tree() {
    // Top-level entries are made in the first pass and children in the second, so items_.at finds
    // each parent's item already made.
    for (bool children : {false, true}) {
        for (const SettingsEntry& setting : SETTINGS) {
            if (setting.parent.has_value() != children)
                continue;
            QTreeWidgetItem* item = children ? new QTreeWidgetItem(items_.at(*setting.parent))
                                             : new QTreeWidgetItem(tree_);
            item->setText(0, entry_name(setting.state));
            item->setData(0, STATE_ROLE, static_cast<int>(setting.state));
            items_[setting.state] = item;
        }
    }
}

// The state of the entry last passed to show_entry; nullopt when there is none.
std::optional<State> SettingsTab::active_state() const {
    if (active_ == nullptr)
        return std::nullopt;
    return state_of(*active_);
}

// Drops the key, clears the worker's FIDO PIN cache and empties the frame.
void SettingsTab::reset() {
    data_.reset();
    forget_fido_pin();
    show_empty();
}

void SettingsTab::forget_fido_pin() {
    static_cast<SettingsWorker*>(worker_thread_.worker())->fido_pin_cache().clear();
}

void SettingsTab::refresh(const DeviceDataPtr& data, bool force) {
    // The same key is skipped unless force is set.
    if (data == data_ && !force)
        return;
    show_empty();
    // The PIN given for the Passkeys page belongs to the key shown until now.
    if (data != data_)
        forget_fido_pin();
    data_ = data;
    // The entry chosen before, taken before the Passwords entries are shown or hidden: hiding
    // rows can move the tree's current entry, and the page must not follow that move.
    QTreeWidgetItem* entry = active_ != nullptr ? active_ : tree_->currentItem();
    // Without a key, or with a key of another model, the Passwords entries are hidden.
    const bool qb3 = data_ && data_->model() == quillbox::Model::QB3;
    {
        // Blocking the tree's signals keeps hiding rows from firing currentItemChanged and showing
        // an entry mid-update.
        const QSignalBlocker quiet(tree_);
        for (State state : {State::Passwords, State::PasswordsPin, State::PasswordsReset})
            items_.at(state)->setHidden(!qb3);
    }
    // With no key, the frame stays empty from show_empty above.
    if (!data_)
        return;
    // Never an empty page for a key: the entry chosen before (or FIDO2) shows with this key's
    // status.
    if (entry == nullptr || entry->isHidden())
        entry = items_.at(State::Fido);
    open_entry(entry);
}

// setCurrentItem shows the entry through the currentItemChanged handler. When the item is current
// already, no signal would fire, so the entry is shown directly.
void SettingsTab::open_entry(QTreeWidgetItem* item) {
    if (tree_->currentItem() != item) {
        tree_->setCurrentItem(item);  // which shows it
    } else {
        show_entry(item);
    }
}

void SettingsTab::focus_page() {
    // Walks the focus chain from the tree and focuses the first visible, enabled widget inside the
    // frame that takes Tab focus. The walk stops once the chain comes back round to the tree.
    for (QWidget* next = tree_->nextInFocusChain(); next != tree_;
         next = next->nextInFocusChain()) {
        if (frame_->isAncestorOf(next) && next->isVisible() && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus) != 0) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void SettingsTab::show_empty() {
    frame_->hide();
    set_buttons(false, false, false);
}

void SettingsTab::set_buttons(bool abort, bool save, bool reset) {
    btn_abort_->setVisible(abort);
    btn_save_->setVisible(save);
    btn_reset_->setVisible(reset);
}

void SettingsTab::show_entry(QTreeWidgetItem* item) {
    // Recorded before the checks, so answers that arrive later are matched against this item.
    active_ = item;
    if (item == nullptr || item->isHidden()) {
        show_empty();
        return;
    }
    const State state = state_of(*item);
    switch (state) {
        case State::Fido:
        case State::Passwords:
            show_overview(state);
            // An overview entry expands its own branch and collapses the others.
            expand_only(item);
            break;
        case State::FidoPin:
        case State::PasswordsPin:
            show_pin_view(state);
            break;
        case State::FidoReset:
        case State::PasswordsReset:
            show_reset_view(state);
            break;
        case State::FidoPasskeys:
            show_passkeys_view();
            break;
    }
}

void SettingsTab::expand_only(QTreeWidgetItem* top) {
    const auto expand = [this, top] {
        for (int i = 0; i < tree_->topLevelItemCount(); ++i)
            tree_->topLevelItem(i)->setExpanded(tree_->topLevelItem(i) == top);
    };
    // Within a mouse press the rows must stay where they are: the press goes on to select the
    // row under the pointer, and a collapse above it would leave it selecting nothing.
    if (QApplication::mouseButtons() != Qt::NoButton) {
        // The queued call runs after the press has been handled, once the row under the pointer is
        // selected.
        QMetaObject::invokeMethod(this, expand, Qt::QueuedConnection);
    } else {
        expand();
    }
}

void SettingsTab::show_overview(State state) {
    passkeys_->hide();
    frame_->show();
    status_form_->show();
    // Rows of an earlier entry or key stay hidden until this app's status arrives.
    set_rows(Rows{});
    pin_form_->hide();
    warning_->hide();
    info_->show();
    set_buttons(false, false, false);
    headline_->setText(entry_name(state));
    info_->setText(entry_description(state));
    request_status(state);
}

void SettingsTab::show_pin_view(State state) {
    passkeys_->hide();
    current_->show();
    current_label_->show();
    // The current field stays disabled with the no-PIN hint until the status answer reaches
    // set_current_pin_field.
    current_->setEnabled(false);
    current_->setPlaceholderText(NO_PIN_PLACEHOLDER);
    frame_->show();
    pin_form_->show();
    status_form_->hide();
    warning_->hide();
    info_->hide();
    // The fields are emptied before the status request, so any answer finds a blank form.
    clear_fields();
    request_status(app_of(state));
    set_buttons(true, true, false);
    // Save stays disabled until an edit runs check_fields.
    btn_save_->setEnabled(false);
    btn_save_->setToolTip(CANNOT_SAVE);
    // The headline is the app entry's name, a bar, then the entry's own name.
    headline_->setText(entry_name(app_of(state)) + QStringLiteral(" | ") + entry_name(state));
}

void SettingsTab::show_reset_view(State state) {
    passkeys_->hide();
    headline_->setText(entry_name(app_of(state)) + QStringLiteral(" | ") + entry_name(state));
    frame_->show();
    status_form_->show();
    set_rows(Rows{});
    info_->show();
    info_->setText(entry_description(state));
    pin_form_->hide();
    set_buttons(true, false, true);
    // Only the FIDO reset shows the timing warning.
    if (state == State::FidoReset) {
        warning_->setText(FIDO_RESET_WARNING);
        warning_->show();
    } else {
        warning_->hide();
    }
    request_status(app_of(state));
}

void SettingsTab::show_passkeys_view() {
    headline_->setText(entry_name(State::Fido) + QStringLiteral(" | ") +
                       entry_name(State::FidoPasskeys));
    frame_->show();
    status_form_->hide();
    pin_form_->hide();
    warning_->hide();
    info_->show();
    info_->setText(entry_description(State::FidoPasskeys));
    set_buttons(false, false, false);
    // Emptied before it is shown, so no list from an earlier key appears. passkeys_answer_awaited_
    // is not set here, so the answer to this first request leaves the focus where it is.
    passkeys_->show_loading();
    passkeys_->show();
    if (data_)
        emit trigger_passkeys_list(data_, QString());
}

void SettingsTab::passkeys_shown(const DeviceDataPtr& data, const PasskeysResult& result) {
    // Drops answers for another key, or arriving after the user left the passkeys entry.
    if (data != data_ || active_state() != State::FidoPasskeys)
        return;
    passkeys_->show_result(result);
    // After the PIN or a deletion the user goes on in the page: the PIN field asked again, the
    // list, or the tree when the key has nothing to show.
    if (std::exchange(passkeys_answer_awaited_, false)) {
        // Falls back to the tree when the page offers nothing to focus.
        QWidget* next = passkeys_->focus_target();
        emit common_ui_.gui->focus(next != nullptr ? next : tree_);
    }
}

// Any app other than Fido takes the passwords request.
void SettingsTab::request_status(State app) {
    if (!data_)
        return;
    if (app == State::Fido)
        emit trigger_fido_status(data_);
    else
        emit trigger_passwords_status(data_);
}

// nullopt hides the whole form. A Rows fills the first rows->size() pairs and hides the rest; rows
// beyond the label count are never shown.
void SettingsTab::set_rows(const std::optional<Rows>& rows) {
    status_form_->setVisible(rows.has_value());
    for (std::size_t i = 0; i < row_labels_.size(); ++i) {
        const bool shown = rows && i < rows->size();
        if (shown) {
            row_labels_[i]->setText((*rows)[i].first + QStringLiteral(": "));
            row_values_[i]->setText((*rows)[i].second);
        }
        row_labels_[i]->setVisible(shown);
        row_values_[i]->setVisible(shown);
    }
}

// Called once the status answer tells whether a PIN is set.
void SettingsTab::set_current_pin_field(bool pin_set) {
    current_->show();
    current_label_->show();
    current_->setEnabled(pin_set);
    current_->setPlaceholderText(pin_set ? OLD_PIN_PLACEHOLDER : NO_PIN_PLACEHOLDER);
    // Whether the current PIN is needed has just been learnt: a form filled in before must not
    // send an empty current PIN, which would cost one of the key's attempts.
    if (!current_->text().isEmpty() || !new_->text().isEmpty() || !repeat_->text().isEmpty()) {
        // Messages are dropped so this recheck posts nothing; only the marks, the tooltip and Save
        // follow.
        PinCheck check = check_pin_fields(
            {current_->text(), current_->isEnabled(), new_->text(), repeat_->text()});
        check.messages.clear();
        apply_check(check);
    }
}

void SettingsTab::status_fido(const DeviceDataPtr& data, const quillbox::fido2::Info& info,
                              int retries) {
    const auto state = active_state();
    // Drops answers when no entry is active or the key changed.
    if (!state || data != data_)
        return;
    // A key that does not report clientPin is treated as having no PIN.
    const bool pin_set = info.client_pin().value_or(false);
    // Only these two views show rows; the PIN view only adjusts its current field, and any other
    // entry ignores the answer.
    if (state == State::Fido || state == State::FidoReset) {
        set_rows(Rows{
            {QStringLiteral("PIN set"), yes_no(pin_set)},
            {QStringLiteral("PIN retries"),
             pin_set ? QString::number(retries) : QStringLiteral("n/a")},
            {QStringLiteral("Versions"), joined(info.versions)},
            {QStringLiteral("Extensions"), joined(info.extensions)},
        });
    } else if (state == State::FidoPin) {
        set_current_pin_field(pin_set);
        status_form_->hide();
    }
}

void SettingsTab::info_passwords(const DeviceDataPtr& data, bool pin_set,
                                 const quillbox::qb3::SelectResponse& select) {
    const auto state = active_state();
    // Drops answers when no entry is active or the key changed.
    if (!state || data != data_)
        return;
    if (state == State::Passwords || state == State::PasswordsReset) {
        Rows rows = {
            {QStringLiteral("PIN set"), yes_no(pin_set)},
            {QStringLiteral("PIN retries"), select.pin_attempt_counter
                                                ? QString::number(*select.pin_attempt_counter)
                                                : QStringLiteral("None")},
            {QStringLiteral("Version"), QString::fromStdString(select.version_str())},
        };
        // The serial is shown as uppercase hex, so bytes 0x0a 0x1b become "0A1B". It is a fourth
        // row only when the key reports one.
        if (select.serial_number) {
            const auto& serial = *select.serial_number;
            rows.emplace_back(
                QStringLiteral("Serial"),
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(serial.data()),
                                               static_cast<qsizetype>(serial.size()))
                                        .toHex()
                                        .toUpper()));
        }
        set_rows(rows);
        set_current_pin_field(pin_set);
    } else if (state == State::PasswordsPin) {
        set_current_pin_field(pin_set);
        status_form_->hide();
    }
}

void SettingsTab::clear_fields() {
    // PIN fields: overwritten where Qt lets us reach their text, only freed elsewhere
    // (wipe_secret_field says which).
    for (QLineEdit* field : {current_, new_, repeat_}) {
        // Blocked so that wiping does not run check_fields and post messages.
        const QSignalBlocker quiet(field);
        wipe_secret_field(field);
    }
    // No messages for fields the user did not touch; only the actions and marks follow.
    PinCheck check = check_pin_fields({});
    check.messages.clear();
    apply_check(check);
}

void SettingsTab::check_fields() {
    apply_check(
        check_pin_fields({current_->text(), current_->isEnabled(), new_->text(), repeat_->text()}));
}

void SettingsTab::apply_check(const PinCheck& check) {
    // The leading empty message is emitted first, then each posted reason.
    for (const QString& message : check.messages)
        emit common_ui_.info->info(message);
    current_toggle_->setVisible(check.current_action);
    new_toggle_->setVisible(check.new_action);
    repeat_toggle_->setVisible(check.repeat_action);
    match_mark_->setVisible(check.match_mark);
    mismatch_mark_->setVisible(check.mismatch_mark);
    // The marks are images; the field itself tells a screen reader that the PINs differ.
    repeat_->setAccessibleDescription(check.mismatch_mark ? QString::fromLatin1(PINS_DIFFER)
                                                          : QString());
    btn_save_->setEnabled(check.save_enabled);
    btn_save_->setToolTip(check.tooltip);
}

void SettingsTab::save() {
    const auto state = active_state();
    // Acts only on a PIN entry with a key present.
    if (!data_ || (state != State::FidoPin && state != State::PasswordsPin))
        return;
    const QString old_pin = current_->text();
    // Taken from the repeat field, which equals the new field whenever Save is enabled.
    const QString new_pin = repeat_->text();
    if (state == State::FidoPin)
        emit trigger_fido_change_pw(data_, old_pin, new_pin);
    else
        emit trigger_passwords_change_pw(data_, old_pin, new_pin);
    // The job tells when the key has taken the new PIN; nothing is claimed here before that.
    clear_fields();
    // Save is disabled with the fields emptied: the user goes on from the tree.
    emit common_ui_.gui->focus(tree_);
}

void SettingsTab::reset_app() {
    const auto state = active_state();
    // Resets only from a reset entry with a key present, then returns to the app's entry either
    // way.
    if (data_ && state == State::FidoReset)
        emit trigger_fido_reset(data_);
    else if (data_ && state == State::PasswordsReset)
        emit trigger_passwords_reset(data_);
    cancel();
}

void SettingsTab::cancel() {
    // The active entry's parent is its app entry; a top-level entry or no entry empties the frame
    // instead.
    QTreeWidgetItem* parent = active_ != nullptr ? active_->parent() : nullptr;
    if (parent == nullptr) {
        show_empty();
        return;
    }
    open_entry(parent);
    // The page's buttons are gone with it: the user goes on from the tree, on the app's entry.
    emit common_ui_.gui->focus(tree_);
}

void SettingsTab::pin_changed(const DeviceDataPtr& data) {
    if (data != data_)
        return;
    const auto state = active_state();
    // Asking for the status again refreshes the current field's enabled state and placeholder for
    // the new PIN.
    if (state == State::FidoPin || state == State::PasswordsPin)
        request_status(app_of(*state));
}

void SettingsTab::reset_done(const DeviceDataPtr& data) {
    if (data != data_)
        return;
    const auto state = active_state();
    // Asking for the status again shows the key's state after the reset.
    if (state == State::FidoReset || state == State::PasswordsReset)
        request_status(app_of(*state));
}

}  // namespace quillboxapp
