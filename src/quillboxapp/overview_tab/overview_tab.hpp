#pragma once
// The first tab of a key: its path, UUID, firmware version, variant and initialisation status,
// and the start of firmware updates.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/overview_tab/file_chooser.hpp"
#include "quillboxapp/overview_tab/worker.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"
#include "quillboxapp/worker_thread.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

namespace quillboxapp {

inline const char* const UPDATE_HINT_MULTIPLE_KEYS =
    "Please remove all Quillbox devices except the one you want to update.";
inline const char* const UPDATE_HINT_RUNNING = "Update is already running. Please wait.";
inline const char* const NOT_READABLE_HINT =
    "The key could not be read. Select it again to read it once more.";
inline const char* const UPDATE_KEY_CHANGED =
    "The shown key changed while the file was chosen; no update was started.";
inline const char* const FIRMWARE_UP_TO_DATE = "up to date";

class ReleaseCheckThread;

class OverviewTab : public QWidget, public QtUtilsMixIn, public DeviceView {
    Q_OBJECT
  public:
    // `chooser` asks for the file of an update from a file; Qt's file dialog by default.
    explicit OverviewTab(QWidget* parent = nullptr, std::unique_ptr<FileChooser> chooser = {});
    ~OverviewTab() override;

    CommonUi& common_ui() override { return common_ui_; }
    QString title() const override { return QStringLiteral("Overview"); }
    QWidget* widget() override { return this; }
    Worker* worker() override { return worker_thread_.worker(); }
    void reset() override;
    void refresh(const DeviceDataPtr& data, bool force = false) override;
    void request_stop() override { worker_thread_.request_stop(); }
    void wait_stopped() override { worker_thread_.wait_stopped(); }

    const DeviceDataPtr& data() const noexcept { return data_; }
    // From the start of an update until its result arrives.
    bool update_running() const noexcept { return update_running_; }
    bool is_qubesos() const noexcept { return is_qubesos_; }

    void set_device_data(const QString& path, const QString& uuid, const QString& version,
                         const QString& variant, const QString& init_status);
    void status_error(quillbox::cantrel::InitStatus init_status);
    // The window allows an update while at most one key is connected, or while the shown key can
    // be followed by its identity through its restarts.
    void set_update_enabled(bool enabled);
    // Whether the window allows an update of the shown key now; asked again after the file
    // dialog.
    void set_update_check(std::function<bool()> update_allowed);
    void update_btns_during_update(bool enabled);
    void more_options();
    void show_more_options();
    void hide_more_options();

    // The last update's result as the Overview keeps it (empty when none).
    QString last_result() const;

  public slots:
    void run_update();
    // The update of a key that an earlier update left in its bootloader.
    void finish_update();
    void update_with_file();
    void cancel_update();
    void device_updated(const quillboxapp::UpdateResult& result);

  signals:
    void trigger_update(const quillboxapp::DeviceDataPtr& data, bool is_qubesos);
    void trigger_update_file(const quillboxapp::DeviceDataPtr& data, const QString& filename,
                             bool is_qubesos);

  private:
    void show_firmware_mode(DeviceData& data);
    // Whether an update may start now: a key is shown and the window allows updates.
    bool update_allowed() const;
    void start_update();
    // The buttons that fit the shown key: Update for a key running firmware, Finish the update
    // for one in its bootloader.
    void show_update_buttons();
    void show_step(const QString& text, bool waiting);
    // The newest firmware of the shown key's model, as far as it is known; asks when unknown.
    void show_latest();
    void latest_found(int model, const QString& tag);
    void latest_failed(int model, const QString& reason);
    // Clears the last result when the user starts something new.
    void forget_result();
    void show_result();

    // What is known of the newest firmware of a model.
    struct Latest {
        enum class State { Checking, Known, Unknown } state = State::Checking;
        std::optional<quillbox::Version> version;
        QString reason;
    };

    CommonUi common_ui_;
    WorkerThread worker_thread_;
    std::unique_ptr<FileChooser> chooser_;
    std::function<bool()> update_check_;
    DeviceDataPtr data_;
    bool is_qubesos_ = false;
    bool update_running_ = false;
    bool update_enabled_ = true;  // the window's verdict (see set_update_enabled)
    std::map<quillbox::Model, Latest> latest_;
    QString result_text_;
    std::optional<quillbox::Uuid> result_uuid_;
    std::string result_path_;  // where the key updated was when its update started
    // Looks for the newest firmware of a model (the key a quillbox::Model).
    ReleaseCheckThread* check_;

    QLabel* label_;
    QLabel* path_;
    QLabel* uuid_;
    QLabel* version_;
    QLabel* variant_;
    QLabel* status_label_;
    QLabel* status_;
    QWidget* warn_notice_;
    QWidget* more_info_;
    QPushButton* btn_update_;
    QPushButton* btn_more_options_;
    QFrame* frame_more_options_;
    QPushButton* btn_update_with_file_;
    QPushButton* btn_finish_update_;
    QLabel* bootloader_notice_;
    QLabel* latest_caption_;
    QLabel* latest_label_;
    QFrame* update_panel_;
    QLabel* update_step_;
    QProgressBar* update_activity_;
    QPushButton* btn_cancel_update_;
    QLabel* update_result_;
};

}  // namespace quillboxapp
