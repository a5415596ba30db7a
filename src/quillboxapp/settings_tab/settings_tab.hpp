#pragma once
// The Settings tab of a key: a tree of the FIDO2 and Passwords apps with their PIN change and
// reset entries (and FIDO2's passkeys), and a frame that shows the clicked entry's overview
// (description and status rows), PIN change form, reset page or Passkeys page.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quillbox/fido2/device.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"
#include "quillboxapp/settings_tab/entries.hpp"
#include "quillboxapp/settings_tab/passkey_jobs.hpp"
#include "quillboxapp/worker_thread.hpp"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillboxapp {

struct PinCheck;
class PasskeysPage;

inline constexpr int STATUS_ROWS = 6;

class SettingsTab : public QWidget, public QtUtilsMixIn, public DeviceView {
    Q_OBJECT
  public:
    explicit SettingsTab(QWidget* parent = nullptr);

    CommonUi& common_ui() override { return common_ui_; }
    static QString tab_title() { return QStringLiteral("Settings"); }
    QString title() const override { return tab_title(); }
    QWidget* widget() override { return this; }
    Worker* worker() override { return worker_thread_.worker(); }
    void reset() override;
    void refresh(const DeviceDataPtr& data, bool force = false) override;
    void request_stop() override { worker_thread_.request_stop(); }
    void wait_stopped() override { worker_thread_.wait_stopped(); }

    const DeviceDataPtr& data() const noexcept { return data_; }
    QTreeWidgetItem* item(State state) const { return items_.at(state); }
    std::optional<State> active_state() const;

  public slots:
    // A click on a tree entry.
    // Expands `top` and collapses the other top-level entries.
    void expand_only(QTreeWidgetItem* top);
    void show_entry(QTreeWidgetItem* item);
    void save();
    void reset_app();
    void cancel();
    void check_fields();

    // Results of the worker. Each names its key; an answer for a key the tab no longer shows is
    // dropped.
    void status_fido(const quillboxapp::DeviceDataPtr& data, const quillbox::fido2::Info& info,
                     int retries);
    void info_passwords(const quillboxapp::DeviceDataPtr& data, bool pin_set,
                        const quillbox::qb3::SelectResponse& select);
    // A PIN job ended.
    void pin_changed(const quillboxapp::DeviceDataPtr& data);
    // A reset job ended.
    void reset_done(const quillboxapp::DeviceDataPtr& data);
    void passkeys_shown(const quillboxapp::DeviceDataPtr& data,
                        const quillboxapp::PasskeysResult& result);

  signals:
    // A change of the key's Passwords PIN or a reset of its Passwords app was tried: a PIN cached
    // for that key elsewhere may be wrong now.
    void passwords_pin_changed(const quillboxapp::DeviceDataPtr& data);

    void trigger_fido_status(const quillboxapp::DeviceDataPtr& data);
    void trigger_passwords_status(const quillboxapp::DeviceDataPtr& data);
    void trigger_fido_change_pw(const quillboxapp::DeviceDataPtr& data, const QString& old_pin,
                                const QString& new_pin);
    void trigger_passwords_change_pw(const quillboxapp::DeviceDataPtr& data, const QString& old_pin,
                                     const QString& new_pin);
    void trigger_fido_reset(const quillboxapp::DeviceDataPtr& data);
    void trigger_passwords_reset(const quillboxapp::DeviceDataPtr& data);
    void trigger_passkeys_list(const quillboxapp::DeviceDataPtr& data, const QString& pin);
    void trigger_passkeys_delete(const quillboxapp::DeviceDataPtr& data,
                                 const QByteArray& credential_id);

  private:
    using Rows = std::vector<std::pair<QString, QString>>;

    void build_tree();
    // Makes `item` the tree's current entry and shows it (shows it anew when it is current).
    void open_entry(QTreeWidgetItem* item);
    // The keyboard focus to the first control of the page shown.
    void focus_page();
    void show_empty();
    void show_overview(State state);
    void show_pin_view(State state);
    void show_reset_view(State state);
    void show_passkeys_view();
    // Forgets the FIDO2 PIN held for the Passkeys page.
    void forget_fido_pin();
    void set_buttons(bool abort, bool save, bool reset);
    void request_status(State app);
    void set_rows(const std::optional<Rows>& rows);
    void set_current_pin_field(bool pin_set);
    void clear_fields();
    void apply_check(const PinCheck& check);
    QAction* add_toggle(QLineEdit* field);
    void toggle_echo(QLineEdit* field, QAction* toggle);

    CommonUi common_ui_;
    WorkerThread worker_thread_;
    DeviceDataPtr data_;
    std::map<State, QTreeWidgetItem*> items_;
    QTreeWidgetItem* active_ = nullptr;
    // The entry that a mouse press made current (and showed): its click shows nothing more.
    QTreeWidgetItem* moved_by_press_ = nullptr;
    // The Passkeys page waits for the key after the user gave the PIN or deleted a passkey.
    bool passkeys_answer_awaited_ = false;

    QTreeWidget* tree_;
    QWidget* frame_;
    QLabel* headline_;
    QLabel* info_;
    QLabel* warning_;
    QWidget* status_form_;
    std::vector<QLabel*> row_labels_;
    std::vector<QLabel*> row_values_;
    QWidget* pin_form_;
    QLineEdit* current_;
    QLabel* current_label_;
    QLineEdit* new_;
    QLineEdit* repeat_;
    QPushButton* btn_abort_;
    QPushButton* btn_save_;
    QPushButton* btn_reset_;
    QAction* current_toggle_;
    QAction* new_toggle_;
    QAction* repeat_toggle_;
    QAction* match_mark_;
    QAction* mismatch_mark_;
    PasskeysPage* passkeys_;
};

}  // namespace quillboxapp
