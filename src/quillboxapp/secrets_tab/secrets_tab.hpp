#pragma once
// The Passwords tab: the credentials of the selected key's secrets app, one shown at a time with
// its fields and codes, and the forms to add, edit and delete them. Every key access goes
// through the tab's worker.

#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/qb3/otpauth.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillbox/util/qr_scan.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"
#include "quillboxapp/secrets_tab/credential.hpp"
#include "quillboxapp/secrets_tab/jobs.hpp"
#include "quillboxapp/secrets_tab/qr_scan_job.hpp"
#include "quillboxapp/worker_thread.hpp"

class QAction;
class QCheckBox;
class QComboBox;
class QImage;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace quillboxapp {

class PinUi;
class SecretsWorker;
class SecureClipboard;

inline const char* const HMAC_SLOT_NAME = "HmacSlot2";
inline constexpr int COPY_DONE_MS = 5000;
inline const char* const COPIED = "contents copied to clipboard";
inline const char* const COPY_CLEARED = "The copied secret was removed from the clipboard";
inline const char* const OTP_PREVIOUS_PERIOD =
    "This code belongs to the previous period. Click it to compute the current one.";
inline constexpr int OTP_TICK_MS = 1000;
inline const char* const NOTHING_SHOWN = "Select a credential, or add a new one.";

class SecretsTab : public QWidget, public QtUtilsMixIn, public DeviceView {
    Q_OBJECT
  public:
    explicit SecretsTab(QWidget* parent = nullptr);
    ~SecretsTab() override;

    CommonUi& common_ui() override { return common_ui_; }
    static QString tab_title() { return QStringLiteral("Passwords"); }
    QString title() const override { return tab_title(); }
    QWidget* widget() override { return this; }
    Worker* worker() override;
    void reset() override;
    // Loads the key unless it is the one shown already (and `force` is false).
    void refresh(const DeviceDataPtr& data, bool force = false) override;
    void request_stop() override;
    void wait_stopped() override;

    // The trailing buttons of the fields, in the order they are created.
    enum class FieldAction {
        UsernameCopy,
        PasswordCopy,
        PasswordVisibility,
        CommentCopy,
        OtpCopy,
        OtpGenerate,
        OtpEditSecret,
        OtpHmacSecret,
    };
    QAction* action(FieldAction which) const;

    SecretsWorker& secrets_worker() const;
    PinUi& pin_ui() const { return *pin_ui_; }
    SecureClipboard& clipboard() const { return *clipboard_; }
    // The clock of codes and their countdown, here and in the worker.
    void set_clock(Clock clock);

    const DeviceDataPtr& data() const noexcept { return data_; }
    const std::optional<Credential>& active_credential() const noexcept { return active_; }
    const std::optional<QDateTime>& otp_timeout() const noexcept { return otp_timeout_; }
    // Whether the code shown belongs to the period before the current one.
    bool otp_stale() const noexcept { return otp_stale_; }

  public slots:
    // The key's Passwords PIN was changed or its app reset elsewhere: its cached PIN is wrong now
    // and must never be sent.
    void forget_pin(const quillboxapp::DeviceDataPtr& data);
    void refresh_credential_list();
    void add_new_credential();
    void edit_credential();
    void save_credential();
    void delete_credential();
    void cancel();
    void generate_otp();
    void update_otp_timeout();

    // Results of the worker. Each names its key; an answer for a key the tab no longer shows
    // (a late one, after the user chose another key) is dropped.
    void device_checked(const quillboxapp::DeviceDataPtr& data, bool compatible);
    void credentials_listed(const quillboxapp::DeviceDataPtr& data,
                            const quillboxapp::CredentialList& credentials);
    void received_credential(const quillboxapp::DeviceDataPtr& data,
                             const quillboxapp::Credential& credential);
    void otp_generated(const quillboxapp::DeviceDataPtr& data, const quillboxapp::OtpData& otp);
    void credential_added(const quillboxapp::DeviceDataPtr& data,
                          const quillboxapp::Credential& credential);
    void credential_edited(const quillboxapp::DeviceDataPtr& data,
                           const quillboxapp::Credential& credential);
    void credential_deleted(const quillboxapp::DeviceDataPtr& data,
                            const quillboxapp::Credential& credential);
    void uncheck_checkbox(const quillboxapp::DeviceDataPtr& data, bool uncheck);
    void credentials_imported(const quillboxapp::DeviceDataPtr& data, const QStringList& results,
                              int added);

    // The add form's link actions (link_import.cpp). A single credential fills the form for the
    // user to check and save; a batch opens a list to choose from.
    void paste_link();
    void scan_qr_from_screen();
    void scan_qr_from_clipboard();
    void scan_qr_from_file();

  signals:
    void trigger_check_device(const quillboxapp::DeviceDataPtr& data);
    void trigger_refresh_credentials(const quillboxapp::DeviceDataPtr& data, bool pin_protected);
    void trigger_get_credential(const quillboxapp::DeviceDataPtr& data,
                                const quillboxapp::Credential& credential);
    void trigger_generate_otp(const quillboxapp::DeviceDataPtr& data,
                              const quillboxapp::Credential& credential);
    void trigger_delete_credential(const quillboxapp::DeviceDataPtr& data,
                                   const quillboxapp::Credential& credential);
    void trigger_add_credential(const quillboxapp::DeviceDataPtr& data,
                                const quillboxapp::Credential& credential,
                                const std::optional<quillbox::SecureBytes>& secret);
    void trigger_import_credentials(const quillboxapp::DeviceDataPtr& data,
                                    const quillboxapp::CredentialImports& imports);
    void trigger_edit_credential(const quillboxapp::DeviceDataPtr& data,
                                 const quillboxapp::Credential& credential,
                                 const std::optional<quillbox::SecureBytes>& secret,
                                 const quillbox::Bytes& old_id);
    void trigger_scan_qr_codes(const QList<QImage>& pictures, const QString& file,
                               const quillboxapp::ScanCancel& cancel, qint64 time_limit_ms);

  public:
    // The links of these texts (the rest is ignored), as the link actions read them; `source`
    // says where they came from ("on the clipboard") when none is a link.
    // Fills the form from a single link or offers a batch; false when no otpauth link was there.
    bool open_links(const std::vector<quillbox::SecureBytes>& texts, const QString& source);
    // After a link was read from the clipboard: offers to remove it from there.
    void offer_to_clear_clipboard();
    // Scans pictures (and the picture file `file`, read there too) for QR codes on the worker,
    // as the scan actions do: the tab shows SCANNING and a cancel button until the links are
    // opened or the scan fails; `source` says where the pictures came from ("on the screen").
    void scan_images(const QList<QImage>& pictures, const QString& source,
                     const QString& file = {});
    void scan_image(const QImage& image, const QString& source) { scan_images({image}, source); }
    bool scanning() const noexcept { return scan_cancel_ != nullptr; }
    void cancel_scan();
    // How long a scan may take (quillbox::util::QR_SCAN_TIME_LIMIT by default).
    void set_qr_scan_time_limit(std::chrono::milliseconds limit) { qr_scan_time_limit_ = limit; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Mode { Closed, Show, Edit, Add };
    enum class Receiver { None, Show, Edit };

    void find_widgets();
    void create_actions();
    void connect_signals();

    // List.
    QListWidgetItem* find_item(const quillbox::Bytes& id) const;
    static std::optional<Credential> credential_of(const QListWidgetItem* item);
    void store(const Credential& credential);
    // The details follow the list's current entry (follow); a click, Enter or Space opens it
    // (open_item).
    void current_changed(QListWidgetItem* current);
    void follow(QListWidgetItem* item);
    void item_clicked(QListWidgetItem* item);
    void open_item(QListWidgetItem* item);
    // The entry after the one of `id` that the user can see, else the one before.
    std::optional<quillbox::Bytes> neighbour_of(const quillbox::Bytes& id) const;
    void filter_list();
    void search_entered();
    void request_credential(const Credential& credential, Receiver receiver);
    // Lists again, with the protected credentials when `credential` is one of them, and shows
    // it once the list is in.
    void list_including(const Credential& credential);
    void show_saved();

    // Details panel (credential_form.cpp).
    void show_credential(const Credential& credential);
    void open_edit_form(const Credential& credential);
    void edit_secret();
    void close_details();
    // The panel's placeholder with `hint` instead of a credential; the list keeps its selection.
    void hide_details(const QString& hint);
    void show_details(bool editing);
    // The secret field's placeholder, with what a screen reader says of the field instead.
    void set_otp_placeholder(const QString& placeholder);
    void set_field(QLineEdit* field, const std::optional<QString>& value, QAction* copy,
                   QAction* extra = nullptr);
    void set_fields_read_only(bool read_only);
    void set_password_masked(bool masked);
    void toggle_password();
    void set_hmac_view(bool on);
    void fill_hmac_secret();
    void run_form_check();
    void remove_otp();
    void set_otp_stale(bool stale);
    void copy_field(QLineEdit* field, QAction* action, bool secret);
    // The code options (hash, digits, counter) while a new HOTP or TOTP credential is added.
    void update_otp_options();

    // Link import (link_import.cpp).
    void create_link_actions();
    void fill_from_link(const quillbox::qb3::OtpAuthEntry& entry);
    void choose_from_batch(std::vector<quillbox::qb3::OtpAuthEntry> entries,
                           const std::vector<std::string>& refused);
    void qr_codes_scanned(const quillboxapp::QrTexts& texts);
    void qr_scan_failed(const QString& message);
    void end_scan();

    CommonUi common_ui_;
    std::unique_ptr<PinUi> pin_ui_;
    std::unique_ptr<WorkerThread> worker_thread_;
    SecureClipboard* clipboard_ = nullptr;
    Clock clock_;

    DeviceDataPtr data_;
    std::optional<Credential> active_;
    // A credential just saved, shown once the list that follows the save has arrived.
    std::optional<Credential> saved_;
    Receiver receiver_ = Receiver::None;
    quillbox::Bytes awaited_id_;
    std::optional<QDateTime> otp_timeout_;
    int otp_period_ = 0;
    bool otp_stale_ = false;
    QTimer otp_timer_;
    Mode mode_ = Mode::Closed;
    QTimer follow_timer_;
    // The tab itself makes an entry current (not the user): the details do not follow.
    bool choosing_ = false;
    // The entry a mouse press made current (and opened): its click opens nothing more.
    QListWidgetItem* opened_by_press_ = nullptr;
    // After a deletion: the entry that takes the deleted one's place, and the focus that goes to
    // the list once it is in.
    std::optional<quillbox::Bytes> next_after_delete_;
    bool focus_list_after_listing_ = false;
    bool checking_ = false;
    bool check_posted_ = false;

    QStackedWidget* pages_ = nullptr;
    QWidget* page_empty_ = nullptr;
    QWidget* page_compatible_ = nullptr;
    QWidget* page_incompatible_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* btn_add_ = nullptr;
    QPushButton* btn_refresh_ = nullptr;
    QCheckBox* is_protected_ = nullptr;
    QWidget* credential_empty_ = nullptr;
    QLabel* credential_empty_hint_ = nullptr;
    QWidget* credential_show_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* name_caption_ = nullptr;
    QLabel* name_label_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLabel* username_label_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* password_label_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QLabel* comment_label_ = nullptr;
    QCheckBox* is_pin_protected_ = nullptr;
    QLabel* is_pin_protection_label_ = nullptr;
    QCheckBox* is_touch_protected_ = nullptr;
    QLabel* is_touch_protection_label_ = nullptr;
    QStackedWidget* algorithm_tab_ = nullptr;
    QWidget* algorithm_edit_ = nullptr;
    QComboBox* select_algorithm_ = nullptr;
    QWidget* algorithm_show_ = nullptr;
    QLabel* algorithm_ = nullptr;
    QLineEdit* otp_ = nullptr;
    QProgressBar* otp_timeout_progress_ = nullptr;
    QPushButton* btn_abort_ = nullptr;
    QPushButton* btn_save_ = nullptr;
    QPushButton* btn_edit_ = nullptr;
    QPushButton* btn_delete_ = nullptr;
    QPushButton* btn_paste_link_ = nullptr;
    QPushButton* btn_scan_qr_ = nullptr;
    QPushButton* btn_cancel_scan_ = nullptr;
    // The running scan: its cancel flag and where its pictures came from.
    ScanCancel scan_cancel_;
    QString scan_source_;
    QString scan_button_text_;
    std::chrono::milliseconds qr_scan_time_limit_ = quillbox::util::QR_SCAN_TIME_LIMIT;
    QLabel* otp_options_label_ = nullptr;
    QWidget* otp_options_ = nullptr;
    QComboBox* select_hash_ = nullptr;
    QComboBox* select_digits_ = nullptr;
    QLabel* counter_label_ = nullptr;
    QLineEdit* counter_ = nullptr;
    std::array<QAction*, 8> actions_{};
};

}  // namespace quillboxapp
