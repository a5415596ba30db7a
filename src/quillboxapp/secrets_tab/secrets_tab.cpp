/*
 * Runs the Passwords tab on the window's thread. It asks a SecretsWorker for work through its
 * trigger signals and shows the results that come back through the worker's signals. Every result
 * names the key it came from and is dropped unless that key is data_. List items hold their
 * Credential in their data. Moving through the list opens an entry after a pause or on request,
 * and an answer opens only if it is the one awaited last. After an add, edit or delete the tab
 * lists again, then restores the current entry, the saved fields or the focus from active_,
 * saved_, next_after_delete_ and focus_list_after_listing_.
 */
#include "quillboxapp/secrets_tab/secrets_tab.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>

#include <utility>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/field_keys.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"
#include "quillboxapp/secrets_tab/pin_ui.hpp"
#include "quillboxapp/secrets_tab/worker.hpp"
#include "quillboxapp/secure_clipboard.hpp"

namespace quillboxapp {

namespace {

// Each list item keeps its whole Credential, as a QVariant, under this role.
constexpr int CREDENTIAL_ROLE = Qt::UserRole;
// A credential reached with the arrow keys opens once the keys rest this long, so that passing
// over entries does not read each from the key.
constexpr int FOLLOW_DELAY_MS = 250;

// Whether opening the credential asks something of the user (the PIN, a touch): it then opens
// only when the user asks for it (Enter, Space, a click).
bool needs_the_user(const Credential& credential) {
    return credential.is_protected || credential.touch_required;
}

// What the details panel says while the current entry is not open.
QString opening_hint(const Credential& credential) {
    // Protection is checked first, so an entry that is both protected and touch-only shows the PIN
    // hint.
    if (credential.is_protected)
        return QStringLiteral("Press Enter to open \"%1\". It asks for the Passwords PIN.")
            .arg(credential.name());
    if (credential.touch_required)
        return QStringLiteral("Press Enter to open \"%1\". Your Quillbox asks for a touch.")
            .arg(credential.name());
    return QStringLiteral("Opening \"%1\"…").arg(credential.name());
}

// What a screen reader says of an entry besides its name: what only its icon shows, and what
// opening it asks.
QString entry_description(const Credential& credential) {
    // Example: protected and touch-only gives "PIN protected, needs a touch"; neither gives an
    // empty description.
    QStringList parts;
    if (credential.is_protected)
        parts << QStringLiteral("PIN protected");
    if (credential.touch_required)
        parts << QStringLiteral("needs a touch");
    return parts.join(QStringLiteral(", "));
}

QString delete_question(const Credential& credential) {
    return QStringLiteral(
               "Delete the credential \"%1\" from this key?\n\nIts secret and password cannot be "
               "restored. If it is a second factor, make sure you have another way to sign in.")
        .arg(credential.name());
}

}  // namespace

SecretsTab::SecretsTab(QWidget* parent)
    : QWidget(parent),
      QtUtilsMixIn(this),
      pin_ui_(std::make_unique<PinUi>(this)),
      clock_([] { return QDateTime::currentDateTime(); }) {
    // The worker is built in the body, after pin_ui_ exists, because it receives a reference to
    // it.
    worker_thread_ = std::make_unique<WorkerThread>(
        std::make_unique<SecretsWorker>(common_ui_, *pin_ui_), QStringLiteral("secrets worker"));
    clipboard_ = new SecureClipboard(this);
    connect(clipboard_, &SecureClipboard::cleared, this,
            [this] { emit common_ui_.info->info(QString::fromLatin1(COPY_CLEARED)); });
    // Widgets are found by object name after the .ui file is loaded. The actions and connections
    // that follow need those pointers, so this order must stay.
    load_ui(QStringLiteral("secrets_tab.ui"), this);
    find_widgets();
    create_actions();
    create_link_actions();
    connect_signals();
    otp_timer_.setInterval(OTP_TICK_MS);
    otp_->installEventFilter(this);
    list_->installEventFilter(this);
    name_->installEventFilter(this);
    // follow stops the timer and starts it again on each move, so only an entry the arrow keys
    // rest on for 250 ms opens.
    follow_timer_.setSingleShot(true);
    follow_timer_.setInterval(FOLLOW_DELAY_MS);
    connect(&follow_timer_, &QTimer::timeout, this, [this] { open_item(list_->currentItem()); });
    // reset leaves the tab with no key, an empty list and closed details.
    reset();
}

SecretsTab::~SecretsTab() {
    // The worker's jobs use the PIN dialogs: stop them first.
    worker_thread_.reset();
}

Worker* SecretsTab::worker() {
    return worker_thread_->worker();
}

SecretsWorker& SecretsTab::secrets_worker() const {
    // The cast holds because the thread's worker is the SecretsWorker built in the constructor.
    return *static_cast<SecretsWorker*>(worker_thread_->worker());
}

void SecretsTab::request_stop() {
    worker_thread_->request_stop();
}

void SecretsTab::wait_stopped() {
    worker_thread_->wait_stopped();
}

void SecretsTab::set_clock(Clock clock) {
    // The tab keeps one copy of the clock, and the worker gets the other.
    clock_ = clock;
    secrets_worker().set_clock(std::move(clock));
}

QAction* SecretsTab::action(FieldAction which) const {
    // at() throws for an index outside the array rather than reading past it.
    return actions_.at(static_cast<std::size_t>(which));
}

void SecretsTab::find_widgets() {
    pages_ = get_widget<QStackedWidget>(QStringLiteral("pages"));
    page_empty_ = get_widget<QWidget>(QStringLiteral("page_empty"));
    page_compatible_ = get_widget<QWidget>(QStringLiteral("page_compatible"));
    page_incompatible_ = get_widget<QWidget>(QStringLiteral("page_incompatible"));
    search_ = get_widget<QLineEdit>(QStringLiteral("search"));
    list_ = get_widget<QListWidget>(QStringLiteral("secrets_list"));
    btn_add_ = get_widget<QPushButton>(QStringLiteral("btn_add"));
    btn_refresh_ = get_widget<QPushButton>(QStringLiteral("btn_refresh"));
    is_protected_ = get_widget<QCheckBox>(QStringLiteral("is_protected"));
    credential_empty_ = get_widget<QWidget>(QStringLiteral("credential_empty"));
    credential_show_ = get_widget<QWidget>(QStringLiteral("credential_show"));
    name_ = get_widget<QLineEdit>(QStringLiteral("name"));
    name_label_ = get_widget<QLabel>(QStringLiteral("name_label"));
    username_ = get_widget<QLineEdit>(QStringLiteral("username"));
    username_label_ = get_widget<QLabel>(QStringLiteral("username_label"));
    password_ = get_widget<QLineEdit>(QStringLiteral("password"));
    password_label_ = get_widget<QLabel>(QStringLiteral("password_label"));
    comment_ = get_widget<QLineEdit>(QStringLiteral("comment"));
    comment_label_ = get_widget<QLabel>(QStringLiteral("comment_label"));
    is_pin_protected_ = get_widget<QCheckBox>(QStringLiteral("is_pin_protected"));
    is_pin_protection_label_ = get_widget<QLabel>(QStringLiteral("is_pin_protection_label"));
    is_touch_protected_ = get_widget<QCheckBox>(QStringLiteral("is_touch_protected"));
    is_touch_protection_label_ = get_widget<QLabel>(QStringLiteral("is_touch_protection_label"));
    algorithm_tab_ = get_widget<QStackedWidget>(QStringLiteral("algorithm_tab"));
    algorithm_edit_ = get_widget<QWidget>(QStringLiteral("algorithm_edit"));
    select_algorithm_ = get_widget<QComboBox>(QStringLiteral("select_algorithm"));
    algorithm_show_ = get_widget<QWidget>(QStringLiteral("algorithm_show"));
    algorithm_ = get_widget<QLabel>(QStringLiteral("algorithm"));
    otp_ = get_widget<QLineEdit>(QStringLiteral("otp"));
    otp_timeout_progress_ = get_widget<QProgressBar>(QStringLiteral("otp_timeout_progress"));
    btn_abort_ = get_widget<QPushButton>(QStringLiteral("btn_abort"));
    btn_save_ = get_widget<QPushButton>(QStringLiteral("btn_save"));
    btn_edit_ = get_widget<QPushButton>(QStringLiteral("btn_edit"));
    btn_delete_ = get_widget<QPushButton>(QStringLiteral("btn_delete"));
    btn_paste_link_ = get_widget<QPushButton>(QStringLiteral("btn_paste_link"));
    btn_scan_qr_ = get_widget<QPushButton>(QStringLiteral("btn_scan_qr"));
    otp_options_label_ = get_widget<QLabel>(QStringLiteral("otp_options_label"));
    otp_options_ = get_widget<QWidget>(QStringLiteral("otp_options"));
    select_hash_ = get_widget<QComboBox>(QStringLiteral("select_hash"));
    select_digits_ = get_widget<QComboBox>(QStringLiteral("select_digits"));
    counter_label_ = get_widget<QLabel>(QStringLiteral("counter_label"));
    counter_ = get_widget<QLineEdit>(QStringLiteral("counter"));
    name_caption_ = get_widget<QLabel>(QStringLiteral("name_caption"));
    credential_empty_hint_ = get_widget<QLabel>(QStringLiteral("credential_empty_hint"));

    // Names and fields come from the key: never read them as markup.
    for (QLabel* label : {name_label_, algorithm_})
        label->setTextFormat(Qt::PlainText);
    page_empty_->hide();
    // The fields start at the same place whether or not the kind column is shown.
    if (auto* grid = findChild<QGridLayout*>(QStringLiteral("detailsGrid")))
        grid->setColumnMinimumWidth(0, algorithm_tab_->sizeHint().width());
    // The countdown comes and goes with codes; the fields around it stay where they are.
    QSizePolicy bar_policy = otp_timeout_progress_->sizePolicy();
    // Keeping its size while hidden stops the layout from shifting when the countdown hides.
    bar_policy.setRetainSizeWhenHidden(true);
    otp_timeout_progress_->setSizePolicy(bar_policy);
    btn_add_->setIcon(get_qicon(QStringLiteral("add.svg")));
    btn_refresh_->setIcon(get_qicon(QStringLiteral("refresh.svg")));
    btn_delete_->setIcon(get_qicon(QStringLiteral("delete.svg")));
    btn_abort_->setIcon(get_qicon(QStringLiteral("close.svg")));
    btn_save_->setIcon(get_qicon(QStringLiteral("save.svg")));
    btn_edit_->setIcon(get_qicon(QStringLiteral("edit.svg")));
    QAction* search_icon =
        search_->addAction(get_qicon(QStringLiteral("search.svg")), QLineEdit::LeadingPosition);
    search_icon->setText(QStringLiteral("Search"));
    // Qt's own clear button has no name for screen readers.
    if (auto* clear = search_->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(QStringLiteral("Clear the search"));
    // The leading search icon joins the field's reachable buttons, as the field actions do in
    // create_actions.
    make_field_buttons_reachable(search_, {search_icon});
}

void SecretsTab::create_actions() {
    // `name`: what the button is called in the field's menu and by screen readers, which tell
    // the three copy buttons apart by it.
    const auto add = [this](FieldAction which, QLineEdit* field, const char* icon, const char* tip,
                            const char* name) {
        QAction* action =
            field->addAction(get_qicon(QString::fromLatin1(icon)), QLineEdit::TrailingPosition);
        action->setToolTip(QString::fromLatin1(tip));
        action->setText(QString::fromLatin1(name));
        // Each action is stored at the index of its FieldAction, which is how action() finds it
        // again.
        actions_.at(static_cast<std::size_t>(which)) = action;
        return action;
    };
    const char* const copy_icon = "content_copy.svg";
    QAction* username_copy =
        add(FieldAction::UsernameCopy, username_, copy_icon, "Copy", "Copy the username");
    QAction* password_copy =
        add(FieldAction::PasswordCopy, password_, copy_icon, "Copy", "Copy the password");
    QAction* visibility = add(FieldAction::PasswordVisibility, password_, "visibility_off.svg",
                              "Show or hide the password", "Show or hide the password");
    QAction* comment_copy =
        add(FieldAction::CommentCopy, comment_, copy_icon, "Copy", "Copy the comment");
    QAction* otp_copy = add(FieldAction::OtpCopy, otp_, copy_icon, "Copy", "Copy the code");
    QAction* generate = add(FieldAction::OtpGenerate, otp_, "OTP_generate.svg", "Generate a code",
                            "Generate a code");
    QAction* edit_secret = add(FieldAction::OtpEditSecret, otp_, "edit.svg", "Enter a new secret",
                               "Enter a new secret");
    QAction* hmac_secret = add(FieldAction::OtpHmacSecret, otp_, "refresh.svg",
                               "Generate a random secret", "Generate a random secret");

    // Username and comment are copied as plain text. Password and code are copied as secrets,
    // which the clipboard clears after a while (see copy_field).
    connect(username_copy, &QAction::triggered, this,
            [this, username_copy] { copy_field(username_, username_copy, false); });
    connect(password_copy, &QAction::triggered, this,
            [this, password_copy] { copy_field(password_, password_copy, true); });
    connect(comment_copy, &QAction::triggered, this,
            [this, comment_copy] { copy_field(comment_, comment_copy, false); });
    connect(otp_copy, &QAction::triggered, this,
            [this, otp_copy] { copy_field(otp_, otp_copy, true); });
    connect(visibility, &QAction::triggered, this, &SecretsTab::toggle_password);
    connect(generate, &QAction::triggered, this, &SecretsTab::generate_otp);
    connect(edit_secret, &QAction::triggered, this, &SecretsTab::edit_secret);
    connect(hmac_secret, &QAction::triggered, this, &SecretsTab::fill_hmac_secret);
    add_keyboard_access(username_, username_copy);
    add_keyboard_access(password_, password_copy);
    add_keyboard_access(comment_, comment_copy);
    add_keyboard_access(otp_, otp_copy);
    for (QLineEdit* field : {username_, password_, comment_, otp_})
        make_field_buttons_reachable(field);
}

void SecretsTab::connect_signals() {
    SecretsWorker* worker = &secrets_worker();
    // Each request travels as a signal to the worker. Qt's automatic connection queues the call
    // when the worker lives on another thread.
    connect(this, &SecretsTab::trigger_check_device, worker, &SecretsWorker::check_device);
    connect(this, &SecretsTab::trigger_refresh_credentials, worker,
            &SecretsWorker::refresh_credentials);
    connect(this, &SecretsTab::trigger_get_credential, worker, &SecretsWorker::get_credential);
    connect(this, &SecretsTab::trigger_generate_otp, worker, &SecretsWorker::generate_otp);
    connect(this, &SecretsTab::trigger_delete_credential, worker,
            &SecretsWorker::delete_credential);
    connect(this, &SecretsTab::trigger_add_credential, worker, &SecretsWorker::add_credential);
    connect(this, &SecretsTab::trigger_edit_credential, worker, &SecretsWorker::edit_credential);
    connect(this, &SecretsTab::trigger_import_credentials, worker,
            &SecretsWorker::import_credentials);
    connect(worker, &SecretsWorker::credentials_imported, this, &SecretsTab::credentials_imported);
    connect(this, &SecretsTab::trigger_scan_qr_codes, worker, &SecretsWorker::scan_qr_codes);
    connect(worker, &SecretsWorker::qr_codes_scanned, this, &SecretsTab::qr_codes_scanned);
    connect(worker, &SecretsWorker::qr_scan_failed, this, &SecretsTab::qr_scan_failed);

    connect(worker, &SecretsWorker::device_checked, this, &SecretsTab::device_checked);
    connect(worker, &SecretsWorker::credentials_listed, this, &SecretsTab::credentials_listed);
    connect(worker, &SecretsWorker::received_credential, this, &SecretsTab::received_credential);
    connect(worker, &SecretsWorker::otp_generated, this, &SecretsTab::otp_generated);
    connect(worker, &SecretsWorker::credential_added, this, &SecretsTab::credential_added);
    connect(worker, &SecretsWorker::credential_edited, this, &SecretsTab::credential_edited);
    connect(worker, &SecretsWorker::credential_deleted, this, &SecretsTab::credential_deleted);
    connect(worker, &SecretsWorker::uncheck_checkbox, this, &SecretsTab::uncheck_checkbox);

    PinCache* cache = &worker->pin_cache();
    connect(cache, &PinCache::pin_cleared, common_ui_.info, &InfoUi::pin_cleared);
    // When the cache drops the PIN, the protected filter is unchecked, and its stateChanged lists
    // again without protected entries.
    connect(cache, &PinCache::pin_cleared, this, [this] { is_protected_->setChecked(false); });
    connect(cache, &PinCache::pin_cached, common_ui_.info, &InfoUi::pin_cached);
    // Pressing the PIN indicator in the info area drops the cached PIN.
    connect(common_ui_.info, &InfoUi::pin_pressed, this, [cache] { cache->clear(); });

    connect(btn_add_, &QPushButton::pressed, this, &SecretsTab::add_new_credential);
    connect(btn_refresh_, &QPushButton::pressed, this, &SecretsTab::refresh_credential_list);
    connect(btn_abort_, &QPushButton::pressed, this, &SecretsTab::cancel);
    connect(btn_save_, &QPushButton::pressed, this, &SecretsTab::save_credential);
    connect(btn_edit_, &QPushButton::pressed, this, &SecretsTab::edit_credential);
    connect(btn_delete_, &QPushButton::pressed, this, &SecretsTab::delete_credential);

    for (QLineEdit* field : {name_, username_, password_, comment_, otp_, counter_})
        connect(field, &QLineEdit::textChanged, this, &SecretsTab::run_form_check);
    connect(select_algorithm_, &QComboBox::currentIndexChanged, this, &SecretsTab::run_form_check);
    // Any change of the filter's state lists again, including changes made by code through
    // setChecked.
    connect(is_protected_, &QCheckBox::stateChanged, this, &SecretsTab::refresh_credential_list);
    connect(list_, &QListWidget::currentItemChanged, this, &SecretsTab::current_changed);
    connect(list_, &QListWidget::itemClicked, this, &SecretsTab::item_clicked);
    connect(list_, &QListWidget::itemActivated, this, &SecretsTab::open_item);
    connect(search_, &QLineEdit::textChanged, this, &SecretsTab::filter_list);
    connect(search_, &QLineEdit::returnPressed, this, &SecretsTab::search_entered);
    connect(&otp_timer_, &QTimer::timeout, this, &SecretsTab::update_otp_timeout);
    // A job whose key left said so in the status line; the tab goes back to rest.
    connect(common_ui_.info, &InfoUi::key_removed, this, [this] {
        // A pending answer is ignored, a pending saved view is dropped and the details close.
        receiver_ = Receiver::None;
        saved_.reset();
        close_details();
    });
}

void SecretsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Arrow keys on the tab bar go from tab to tab: the focus stays there.
    if (qobject_cast<QTabBar*>(QApplication::focusWidget()) == nullptr)
        search_->setFocus();
}

// --- The key -------------------------------------------------------------------------------

void SecretsTab::reset() {
    // reset also cancels a running QR scan and clears the search and the remembered entries.
    cancel_scan();
    data_.reset();
    active_.reset();
    saved_.reset();
    receiver_ = Receiver::None;
    list_->clear();
    search_->clear();
    pages_->setCurrentWidget(page_compatible_);
    close_details();
}

void SecretsTab::refresh(const DeviceDataPtr& data, bool force) {
    // The same key without force changes nothing. A new key, or force, starts over with a device
    // check.
    if (data == data_ && !force)
        return;
    reset();
    data_ = data;
    if (!data_)
        return;
    {
        // A PIN belongs to one key. The filter goes off with it; the list follows the device
        // check instead of asking a key that may be too old for it.
        const QSignalBlocker quiet(is_protected_);
        // The blocker mutes is_protected_ during clear(), so an uncheck made through the
        // pin_cleared connection in that time does not list through stateChanged.
        secrets_worker().pin_cache().clear();
    }
    list_->clear();
    pages_->setCurrentWidget(page_compatible_);
    close_details();
    // The answer comes to device_checked, which lists the credentials only for a compatible key.
    emit trigger_check_device(data_);
}

void SecretsTab::forget_pin(const DeviceDataPtr& data) {
    // A key whose UUID is unknown is never cached; forgetting everything is then the safe side.
    secrets_worker().pin_cache().forget(data ? data->uuid() : std::nullopt);
}

void SecretsTab::device_checked(const DeviceDataPtr& data, bool compatible) {
    // Answers about a key that is no longer shown are dropped, here and in every result slot
    // below.
    if (data != data_)
        return;
    pages_->setCurrentWidget(compatible ? page_compatible_ : page_incompatible_);
    if (compatible)
        refresh_credential_list();
}

// --- The list ------------------------------------------------------------------------------

std::optional<Credential> SecretsTab::credential_of(const QListWidgetItem* item) {
    // A null item, or an item without a Credential, yields nothing.
    if (item == nullptr)
        return std::nullopt;
    const QVariant value = item->data(CREDENTIAL_ROLE);
    if (!value.canConvert<Credential>())
        return std::nullopt;
    return value.value<Credential>();
}

QListWidgetItem* SecretsTab::find_item(const quillbox::Bytes& id) const {
    // This is a linear scan that returns the first item whose credential has the id, or null.
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        const std::optional<Credential> credential = credential_of(item);
        if (credential && credential->id == id)
            return item;
    }
    return nullptr;
}

void SecretsTab::store(const Credential& credential) {
    // Only an entry still in the list is updated, and only its stored Credential changes, not its
    // text or icon.
    if (QListWidgetItem* item = find_item(credential.id))
        item->setData(CREDENTIAL_ROLE, QVariant::fromValue(credential));
}

void SecretsTab::refresh_credential_list() {
    if (!data_)
        return;
    // An active_ already set, for example by an add or an edit, is kept. Otherwise the current
    // entry is remembered so the new list can select it again.
    if (!active_)
        active_ = credential_of(list_->currentItem());
    emit trigger_refresh_credentials(data_, is_protected_->isChecked());
}

void SecretsTab::credentials_listed(const DeviceDataPtr& data, const CredentialList& credentials) {
    if (data != data_)
        return;
    // The id is taken before clear() deletes the items.
    const std::optional<quillbox::Bytes> remembered =
        active_ ? std::optional(active_->id) : std::nullopt;
    list_->clear();
    // clear() deleted the item this pointer named, so it must not be compared again.
    opened_by_press_ = nullptr;
    close_details();
    // The key stays unlocked once its PIN was verified, and lists its protected credentials to
    // anyone until it is unplugged; without the filter the tab still leaves them out.
    const bool show_protected = is_protected_->isChecked();
    for (const Credential& credential : credentials) {
        if (credential.is_protected && !show_protected)
            continue;
        auto* item = new QListWidgetItem(
            get_qicon(credential.is_protected ? QStringLiteral("lock.svg")
                                              : QStringLiteral("lock_open.svg")),
            credential.name());
        item->setData(CREDENTIAL_ROLE, QVariant::fromValue(credential));
        const QString description = entry_description(credential);
        item->setData(Qt::AccessibleDescriptionRole, description);
        item->setToolTip(description);
        list_->addItem(item);
    }
    // Items are sorted by their text, and the current search is applied to the new items.
    list_->sortItems(Qt::AscendingOrder);
    filter_list();
    // choosing_ stays true until the function returns, so the selections below do not open entries
    // through current_changed.
    const QScopedValueRollback choosing(choosing_, true);
    // The remembered entry is selected first; a neighbour after a deletion, set next, takes
    // precedence over it.
    if (remembered) {
        if (QListWidgetItem* item = find_item(*remembered))
            list_->setCurrentItem(item);
    }
    // After a deletion: the entry that took the deleted one's place, and the focus on the list.
    if (const auto next = std::exchange(next_after_delete_, std::nullopt)) {
        if (QListWidgetItem* item = find_item(*next))
            list_->setCurrentItem(item);
    }
    if (std::exchange(focus_list_after_listing_, false))
        emit common_ui_.gui->focus(list_);
    // show_saved runs last, and its selection replaces the ones made above.
    show_saved();
}

void SecretsTab::show_saved() {
    if (!saved_)
        return;
    // saved_ is consumed here, so a later listing does not show it again.
    const Credential saved = *std::exchange(saved_, std::nullopt);
    QListWidgetItem* item = find_item(saved.id);
    const std::optional<Credential> listed = credential_of(item);
    // If the saved entry is not listed, for example because it is filtered out, nothing is shown.
    if (!listed)
        return;
    // What the key listed, with the fields the user just wrote: nothing to read again (which
    // could ask for a touch).
    Credential shown = *listed;
    // loaded marks the entry as read, so showing it reads nothing from the key.
    shown.login = saved.login;
    shown.password = saved.password;
    shown.comment = saved.comment;
    shown.loaded = true;
    {
        // The rollback ends with this block, so choosing_ is false again before show_credential.
        const QScopedValueRollback choosing(choosing_, true);
        list_->setCurrentItem(item);
    }
    show_credential(shown);
    // The form is gone with the save: the user goes on from the saved credential in the list.
    emit common_ui_.gui->focus(list_);
}

void SecretsTab::current_changed(QListWidgetItem* current) {
    // Every change of the current entry cancels a pending delayed open.
    follow_timer_.stop();
    if (current == nullptr || !data_) {
        close_details();
        return;
    }
    // The tab's own choice (the entry shown before a list arrived) leaves the panel as it is.
    if (choosing_)
        return;
    // A mouse press: the entry opens now, whatever it asks; its click then does nothing more.
    if (QApplication::mouseButtons() != Qt::NoButton) {
        opened_by_press_ = current;
        open_item(current);
        return;
    }
    // Keyboard moves go through follow, which delays the open or waits for Enter.
    follow(current);
}

void SecretsTab::follow(QListWidgetItem* item) {
    const std::optional<Credential> credential = credential_of(item);
    if (!credential)
        return;
    // An entry already read from the key is shown at once, without a delay.
    if (credential->loaded) {
        show_credential(*credential);
        return;
    }
    // An answer still on its way is for an entry the user has left.
    receiver_ = Receiver::None;
    hide_details(opening_hint(*credential));
    // Entries that need the PIN or a touch wait for Enter, Space or a click; the others open after
    // FOLLOW_DELAY_MS.
    if (!needs_the_user(*credential))
        follow_timer_.start();
}

void SecretsTab::item_clicked(QListWidgetItem* item) {
    // Example: pressing on A opens A and records it, so the click on A at release returns here. A
    // click on any other item opens that item.
    if (std::exchange(opened_by_press_, nullptr) == item)
        return;
    open_item(item);
}

void SecretsTab::open_item(QListWidgetItem* item) {
    follow_timer_.stop();
    const std::optional<Credential> credential = credential_of(item);
    if (!data_ || !credential)
        return;
    // Shown or asked for already (Enter after the arrow keys opened it, a double click).
    if ((mode_ == Mode::Show && active_ && active_->id == credential->id) ||
        (receiver_ == Receiver::Show && awaited_id_ == credential->id))
        return;
    // A loaded entry is shown from the list. Otherwise the worker is asked for it, and the answer
    // is shown.
    if (credential->loaded) {
        show_credential(*credential);
    } else {
        request_credential(*credential, Receiver::Show);
    }
}

void SecretsTab::request_credential(const Credential& credential, Receiver receiver) {
    // A newer request overwrites awaited_id_, so only the answer to the last request opens.
    receiver_ = receiver;
    awaited_id_ = credential.id;
    emit trigger_get_credential(data_, credential);
}

void SecretsTab::received_credential(const DeviceDataPtr& data, const Credential& credential) {
    if (data != data_)
        return;
    // Every answer is kept in its list item, so returning to that entry later needs no new read.
    store(credential);
    // Only the credential asked for last is opened; an earlier answer just stays in the list.
    if (receiver_ == Receiver::None || credential.id != awaited_id_)
        return;
    // receiver_ is cleared before acting, so a second answer with the same id only stores.
    const Receiver receiver = receiver_;
    receiver_ = Receiver::None;
    if (receiver == Receiver::Show) {
        show_credential(credential);
    } else {
        // Any receiver other than Show opens the edit form.
        open_edit_form(credential);
    }
}

void SecretsTab::filter_list() {
    // This is a trimmed, case-insensitive substring match; "mail" keeps "Webmail" and "MAIL", and
    // an empty search shows every item.
    const QString text = search_->text().trimmed();
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive));
    }
}

void SecretsTab::search_entered() {
    // Enter in the search opens an entry only when exactly one item is visible; a second visible
    // item returns without doing anything.
    QListWidgetItem* match = nullptr;
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        if (item->isHidden())
            continue;
        if (match != nullptr)
            return;
        match = item;
    }
    if (match == nullptr)
        return;
    {
        // With choosing_ set, the selection does not follow, and open_item then opens the entry
        // even if it needs the PIN or a touch.
        const QScopedValueRollback choosing(choosing_, true);
        list_->setCurrentItem(match);
    }
    open_item(match);
}

// --- Requests and results ------------------------------------------------------------------

void SecretsTab::delete_credential() {
    const std::optional<Credential> credential = credential_of(list_->currentItem());
    if (!data_ || !credential)
        return;
    // The box is not blocking and deletes itself on close; its answer arrives in the finished
    // lambda.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete credential"),
                        delete_question(*credential), QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("delete_confirmation"));
    box->setTextFormat(Qt::PlainText);
    // Cancel is the default button, so Enter alone does not delete.
    box->setDefaultButton(QMessageBox::Cancel);
    QAbstractButton* remove = box->button(QMessageBox::Yes);
    remove->setText(QStringLiteral("Delete"));
    // Not the style's green "OK" mark: this button destroys.
    remove->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-delete"), get_qicon(QStringLiteral("delete.svg"))));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The key is captured, so an answer given after the key changed is dropped by the data ==
    // data_ test.
    const DeviceDataPtr data = data_;
    connect(box, &QMessageBox::finished, this, [this, box, data, credential](int) {
        // Closing with Escape or the window button counts as Cancel, since only the Yes button
        // deletes.
        if (box->clickedButton() == box->button(QMessageBox::Yes) && data == data_) {
            // The neighbour is found now, while the deleted entry is still in the list.
            next_after_delete_ = neighbour_of(credential->id);
            emit trigger_delete_credential(data, *credential);
        }
    });
    box->open();
}

std::optional<quillbox::Bytes> SecretsTab::neighbour_of(const quillbox::Bytes& id) const {
    QListWidgetItem* item = find_item(id);
    if (item == nullptr)
        return std::nullopt;
    // Example: with rows A, B hidden, C, deleting A skips B and returns C; deleting C finds
    // nothing after it, goes back past B and returns A. A lone entry returns nothing.
    const int row = list_->row(item);
    // The next entry the user can see, else the one before.
    for (int step : {1, -1}) {
        for (int other = row + step; other >= 0 && other < list_->count(); other += step) {
            QListWidgetItem* candidate = list_->item(other);
            if (!candidate->isHidden()) {
                if (const auto credential = credential_of(candidate))
                    return credential->id;
            }
        }
    }
    return std::nullopt;
}

void SecretsTab::credential_added(const DeviceDataPtr& data, const Credential& credential) {
    if (data != data_)
        return;
    // Setting both active_ and saved_ makes the next listing select the new entry and show it with
    // the fields just written.
    active_ = credential;
    saved_ = credential;
    list_including(credential);
}

void SecretsTab::credential_edited(const DeviceDataPtr& data, const Credential& credential) {
    if (data != data_)
        return;
    // saved keeps the fields for display, while active_ gets the credential as it was sent.
    Credential saved = credential;
    // An emptied field is not sent and keeps its stored value, which the edit form had read.
    if (active_ && active_->loaded && !credential.new_secret) {
        // Example: a password emptied in the edit form is not sent, so the panel shows the
        // password active_ had read instead of an empty field.
        const auto empty = [](const auto& field) { return !field || field->empty(); };
        if (empty(saved.login))
            saved.login = active_->login;
        if (empty(saved.password))
            saved.password = active_->password;
        if (empty(saved.comment))
            saved.comment = active_->comment;
    }
    active_ = credential;
    saved_ = std::move(saved);
    list_including(credential);
}

void SecretsTab::list_including(const Credential& credential) {
    // A protected credential with the filter off turns the filter on, and stateChanged lists
    // again, so refresh_credential_list is not called a second time.
    if (credential.is_protected && !is_protected_->isChecked()) {
        // Listing again follows from the filter's change.
        is_protected_->setChecked(true);
    } else {
        refresh_credential_list();
    }
}

void SecretsTab::credential_deleted(const DeviceDataPtr& data, const Credential&) {
    if (data != data_)
        return;
    // active_ is cleared so that refresh_credential_list takes the current entry anew. The focus
    // moves to the list once the new listing arrives.
    active_.reset();
    focus_list_after_listing_ = true;
    refresh_credential_list();
}

void SecretsTab::uncheck_checkbox(const DeviceDataPtr& data, bool uncheck) {
    if (data != data_)
        return;
    // Only a request to uncheck acts; false leaves the filter as it is.
    if (uncheck)
        is_protected_->setChecked(false);
}

void SecretsTab::copy_field(QLineEdit* field, QAction* action, bool secret) {
    // Secrets go through copy_secret, which clears them after clear_after; other fields are copied
    // as plain text.
    if (secret) {
        clipboard_->copy_secret(field->text());
    } else {
        clipboard_->copy_text(field->text());
    }
    QString message = QString::fromLatin1(COPIED);
    if (secret) {
        // The duration is truncated to whole seconds, so 30500 ms reads "cleared in 30 s".
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(clipboard_->clear_after()).count();
        message += QStringLiteral(", cleared in %1 s").arg(seconds);
    }
    emit common_ui_.info->info(message);
    action->setIcon(get_qicon(QStringLiteral("done.svg")));
    // The action is the timer's context, so the icon is not restored once the action is destroyed.
    QTimer::singleShot(COPY_DONE_MS, action, [action] {
        action->setIcon(get_qicon(QStringLiteral("content_copy.svg")));
    });
}

}  // namespace quillboxapp
