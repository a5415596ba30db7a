/*
 * Builds the Passkeys page and fills it from a PasskeysResult: a message line, a PIN row, a line
 * with the room left on the key, a two-level tree of sites and their passkeys, and a delete
 * button. show_result calls show_loading first, so every result is drawn onto a blank page. Each
 * passkey row carries its credential id in an item data role. selected() maps the current row back
 * to a Passkey through the kept inventory, and ask_delete emits that id only after the user
 * confirms. A PIN leaves the page only through pin_given, and the field is wiped before that
 * signal is emitted.
 */
#include "quillboxapp/settings_tab/passkeys_page.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "quillboxapp/secret_field.hpp"

namespace quillboxapp {

namespace {

using quillbox::fido2::Passkey;

// Item data role that holds the credential id bytes on passkey rows. Site rows never set it, so
// their id reads back empty.
constexpr int ID_ROLE = Qt::UserRole;

// Decodes the bytes the key reports as UTF-8 using the explicit size, so an embedded zero byte
// does not cut the text short.
QString from_key(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A missing value gives an empty QString, which shows as a blank column.
QString from_key(const std::optional<std::string>& text) {
    return text ? from_key(*text) : QString();
}

// Copies the credential id bytes into a QByteArray so they can be stored as item data and carried
// by a signal.
QByteArray id_of(const Passkey& passkey) {
    return QByteArray(reinterpret_cast<const char*>(passkey.credential_id.data()),
                      static_cast<qsizetype>(passkey.credential_id.size()));
}

}  // namespace

namespace passkeys_view {

// Example: existing 1 and remaining 24 give "1 passkey on this key, room for 24 more". Any other
// count, zero included, takes the plural.
QString room_text(const quillbox::fido2::CredentialsMetadata& metadata) {
    return QStringLiteral("%1 %2 on this key, room for %3 more")
        .arg(metadata.existing)
        .arg(metadata.existing == 1 ? QStringLiteral("passkey") : QStringLiteral("passkeys"))
        .arg(metadata.remaining);
}

// An empty name counts as missing and falls through to the next choice.
QString user_text(const Passkey& passkey) {
    if (passkey.user_name && !passkey.user_name->empty())
        return from_key(*passkey.user_name);
    if (passkey.display_name && !passkey.display_name->empty())
        return from_key(*passkey.display_name);
    return QStringLiteral("(no name)");
}

QString site_text(const std::string& rp_id) {
    const QString encoded = from_key(rp_id);
    // Only ids that contain an ACE label prefix are decoded. Plain ASCII ids come back unchanged.
    if (!encoded.contains(QStringLiteral("xn--"), Qt::CaseInsensitive))
        return encoded;
    // Both forms: the readable one, and the one the site really is (look-alike letters).
    const QString readable = QUrl::fromAce(encoded.toUtf8(), QUrl::IgnoreIDNWhitelist);
    // When decoding fails, or gives back the same text, only the encoded form is shown.
    if (readable.isEmpty() || readable == encoded)
        return encoded;
    return QStringLiteral("%1 (%2)").arg(readable, encoded);
}

// arg fills every %1 with the user and every %2 with the site, so both sentences name the same
// pair. Decoded sites appear in both their forms each time.
QString delete_question(const Passkey& passkey) {
    return QStringLiteral(
               "Delete the passkey of %1 for %2?\n\nYou will no longer be able to sign "
               "in to %2 with this key as %1.")
        .arg(user_text(passkey), site_text(passkey.rp_id));
}

}  // namespace passkeys_view

// Lays the page out top to bottom: message, PIN row, room line, tree, then the delete button.
// Every part ends up hidden through show_loading until a result arrives.
PasskeysPage::PasskeysPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("passkeys_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("passkeys_message"));
    // Plain text, so a message is never read as markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    layout->addWidget(message_);

    pin_row_ = new QWidget(this);
    auto* pin_layout = new QHBoxLayout(pin_row_);
    pin_layout->setContentsMargins(0, 0, 0, 0);
    auto* pin_label = new QLabel(QStringLiteral("FIDO2 PIN:"), pin_row_);
    pin_ = new QLineEdit(pin_row_);
    pin_->setObjectName(QStringLiteral("passkeys_pin"));
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setPlaceholderText(QStringLiteral("<enter the FIDO2 PIN>"));
    pin_->setAccessibleName(QStringLiteral("FIDO2 PIN"));
    pin_label->setBuddy(pin_);
    unlock_ = new QPushButton(QStringLiteral("Show passkeys"), pin_row_);
    unlock_->setObjectName(QStringLiteral("btn_passkeys_unlock"));
    pin_layout->addWidget(pin_label);
    // Stretch factor 1 gives the PIN field the spare width between the label and the button.
    pin_layout->addWidget(pin_, 1);
    pin_layout->addWidget(unlock_);
    layout->addWidget(pin_row_);

    room_ = new QLabel(this);
    room_->setObjectName(QStringLiteral("passkeys_room"));
    room_->setTextFormat(Qt::PlainText);
    layout->addWidget(room_);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("passkeys_list"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("Site / user"), QStringLiteral("Display name")});
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->setAccessibleName(QStringLiteral("Passkeys by site"));
    list_->header()->setAccessibleName(QStringLiteral("Passkey columns"));
    list_->setMinimumHeight(140);
    // The tree takes the page's spare height.
    layout->addWidget(list_, 1);

    delete_ = new QPushButton(QStringLiteral("Delete passkey"), this);
    delete_->setObjectName(QStringLiteral("btn_passkeys_delete"));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(delete_);
    layout->addLayout(buttons);

    connect(unlock_, &QPushButton::clicked, this, &PasskeysPage::submit_pin);
    connect(pin_, &QLineEdit::returnPressed, this, &PasskeysPage::submit_pin);
    // The button is enabled only while the field holds text. submit_pin also ignores an empty
    // field, which covers Enter.
    connect(pin_, &QLineEdit::textChanged, this,
            [this](const QString& text) { unlock_->setEnabled(!text.isEmpty()); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &PasskeysPage::selection_changed);
    connect(delete_, &QPushButton::clicked, this, &PasskeysPage::ask_delete);
    // The page starts blank and waits for the first show_result.
    show_loading();
}

// Hiding the row also wipes the PIN, so a typed PIN does not outlive the row. The button state is
// then recomputed from the field, which may now be empty.
void PasskeysPage::show_pin_field(bool shown) {
    pin_row_->setVisible(shown);
    if (!shown)
        wipe_secret_field(pin_);
    unlock_->setEnabled(!pin_->text().isEmpty());
}

void PasskeysPage::show_loading() {
    // A question about a passkey that is no longer shown must not be answered.
    for (QMessageBox* box : findChildren<QMessageBox*>()) {
        // reject finishes the box without its Yes button being clicked, so the finished handler in
        // ask_delete emits nothing.
        if (box->isVisible())
            box->reject();
    }
    // With no inventory kept, selected() returns nothing until a new list is shown.
    shown_.reset();
    list_->clear();
    list_->hide();
    room_->hide();
    delete_->hide();
    message_->clear();
    message_->hide();
    show_pin_field(false);
}

// Starts from a blank page and shows any message. PinNeeded then adds only the PIN row,
// Unavailable leaves just the message, and Listed fills the room line and the tree.
void PasskeysPage::show_result(const PasskeysResult& result) {
    show_loading();
    if (!result.message.isEmpty()) {
        message_->setText(result.message);
        message_->show();
    }
    switch (result.outcome) {
        case PasskeysResult::Outcome::PinNeeded:
            show_pin_field(true);
            return;
        case PasskeysResult::Outcome::Unavailable:
            return;
        case PasskeysResult::Outcome::Listed:
            break;
    }
    // The kept copy is what selected() searches; the tree itself stores only ids.
    shown_ = result.inventory;
    room_->setText(passkeys_view::room_text(result.inventory.metadata));
    room_->show();
    for (const auto& entry : result.inventory.parties) {
        auto* site = new QTreeWidgetItem(list_);
        site->setText(0, passkeys_view::site_text(entry.party.id));
        site->setText(1, from_key(entry.party.name));
        // Site rows are enabled but not selectable, so only passkey rows can become the selection
        // that delete acts on.
        site->setFlags(Qt::ItemIsEnabled);
        for (const Passkey& passkey : entry.passkeys) {
            auto* user = new QTreeWidgetItem(site);
            user->setText(0, passkeys_view::user_text(passkey));
            user->setText(1, from_key(passkey.display_name));
            user->setData(0, ID_ROLE, id_of(passkey));
        }
        // Every site starts expanded so all its passkeys are visible at once.
        site->setExpanded(true);
    }
    // An empty inventory replaces any result message with this text and keeps the list and the
    // delete button hidden.
    if (result.inventory.parties.empty()) {
        message_->setText(QStringLiteral("There are no passkeys on this key."));
        message_->show();
    }
    list_->setVisible(!result.inventory.parties.empty());
    delete_->setVisible(!result.inventory.parties.empty());
    // Delete stays disabled until selection_changed finds a passkey selected.
    delete_->setEnabled(false);
}

// isHidden checks each widget's own flag, so the answer holds even while the page itself is not
// yet visible.
QWidget* PasskeysPage::focus_target() {
    if (!pin_row_->isHidden())
        return pin_;
    if (!list_->isHidden()) {
        // On the first passkey rather than on a site, which cannot be deleted.
        if (list_->currentItem() == nullptr && list_->topLevelItemCount() > 0 &&
            list_->topLevelItem(0)->childCount() > 0)
            list_->setCurrentItem(list_->topLevelItem(0)->child(0));
        return list_;
    }
    return nullptr;
}

// Returns a passkey only when an inventory is kept, the current row is also selected, and that row
// carries an id. Site rows have no id, so they yield nothing.
std::optional<Passkey> PasskeysPage::selected() const {
    const QTreeWidgetItem* item = list_->currentItem();
    if (!shown_ || item == nullptr || !item->isSelected())
        return std::nullopt;
    const QByteArray id = item->data(0, ID_ROLE).toByteArray();
    if (id.isEmpty())
        return std::nullopt;
    return shown_->find(quillbox::ByteView(reinterpret_cast<const std::uint8_t*>(id.constData()),
                                           static_cast<std::size_t>(id.size())));
}

void PasskeysPage::selection_changed() {
    delete_->setEnabled(selected().has_value());
}

// Copies the PIN, wipes the field, and only then emits the copy. An empty field, reached by Enter,
// is ignored.
void PasskeysPage::submit_pin() {
    const QString pin = pin_->text();
    if (pin.isEmpty())
        return;
    wipe_secret_field(pin_);
    emit pin_given(pin);
}

// open() shows the box window-modal and returns at once; the answer arrives later through
// finished.
void PasskeysPage::ask_delete() {
    const auto passkey = selected();
    if (!passkey)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete passkey"),
                                passkeys_view::delete_question(*passkey),
                                QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("passkey_delete_confirmation"));
    box->setTextFormat(Qt::PlainText);
    // Cancel is the default, so Enter alone never deletes.
    box->setDefaultButton(QMessageBox::Cancel);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Delete"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The id is captured by value now, so the answer refers to the passkey asked about even if the
    // selection changes in the meantime.
    const QByteArray id = id_of(*passkey);
    connect(
        box, &QMessageBox::finished, this,
        [this, box, id](int) {
            // Only the Yes button, relabelled Delete, emits. Cancel, Escape, or a reject from
            // show_loading emit nothing.
            if (box->clickedButton() == box->button(QMessageBox::Yes))
                emit delete_confirmed(id);
        },
        Qt::SingleShotConnection);
    box->open();
}

}  // namespace quillboxapp
