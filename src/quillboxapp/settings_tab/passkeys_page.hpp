#pragma once
// The Passkeys page of the Settings tab: the FIDO2 PIN field (until the worker holds the PIN),
// the room left on the key, the sites with their passkeys, and the delete button. Everything the
// key reports is shown as plain text. The page only shows and asks; the tab sends its requests.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <optional>

#include "quillbox/fido2/credential_management.hpp"
#include "quillboxapp/settings_tab/passkey_jobs.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillboxapp {

class PasskeysPage : public QWidget {
    Q_OBJECT
  public:
    explicit PasskeysPage(QWidget* parent = nullptr);

    // Empty, waiting for the key's answer.
    void show_loading();
    void show_result(const PasskeysResult& result);

    // Where the user goes on once the key answered: the PIN field when it is asked, else the
    // list of passkeys (on its first passkey); none when the page shows only a message.
    QWidget* focus_target();

    // The selected passkey, when a passkey (not a site) is selected.
    std::optional<quillbox::fido2::Passkey> selected() const;

  signals:
    // The user gave the PIN to list with.
    void pin_given(const QString& pin);
    // The user confirmed the deletion of the passkey with that id.
    void delete_confirmed(const QByteArray& credential_id);

  private:
    void submit_pin();
    void ask_delete();
    void selection_changed();
    void show_pin_field(bool shown);

    QLabel* message_;
    QWidget* pin_row_;
    QLineEdit* pin_;
    QPushButton* unlock_;
    QLabel* room_;
    QTreeWidget* list_;
    QPushButton* delete_;
    std::optional<quillbox::fido2::PasskeyInventory> shown_;
};

// The texts of the page that are made from what the key reports.
namespace passkeys_view {
// "3 passkeys on this key, room for 22 more"
QString room_text(const quillbox::fido2::CredentialsMetadata& metadata);
// What a passkey's user is called: the user name, else the display name, else "(no name)".
QString user_text(const quillbox::fido2::Passkey& passkey);
// A site's id as the user reads it: an internationalised name ("xn--...") in Unicode with its
// encoded form beside it ("münchen.de (xn--mnchen-3ya.de)"); any other id as it is.
QString site_text(const std::string& rp_id);
// "Delete the passkey of {user} for {site}? ..."
QString delete_question(const quillbox::fido2::Passkey& passkey);
}  // namespace passkeys_view

}  // namespace quillboxapp
