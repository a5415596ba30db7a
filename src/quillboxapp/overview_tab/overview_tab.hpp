#pragma once
// The first tab of a key: its path, UUID, firmware version, variant and initialisation status,
// and the start of firmware updates.

#include <QWidget>

#include <functional>
#include <memory>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/overview_tab/file_chooser.hpp"
#include "quillboxapp/overview_tab/worker.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"
#include "quillboxapp/worker_thread.hpp"

class QLabel;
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
    bool is_qubesos() const noexcept { return is_qubesos_; }

    void set_device_data(const QString& path, const QString& uuid, const QString& version,
                         const QString& variant, const QString& init_status);
    void status_error(quillbox::cantrel::InitStatus init_status);
    // The window allows an update only while at most one key is connected.
    void set_update_enabled(bool enabled);
    // How many keys the window knows now; asked again after the file dialog.
    void set_key_count(std::function<std::size_t()> key_count);
    void update_btns_during_update(bool enabled);
    void more_options();
    void show_more_options();
    void hide_more_options();

  public slots:
    void run_update();
    void update_with_file();
    void device_updated(const quillboxapp::UpdateResult& result);

  signals:
    void trigger_update(const quillboxapp::DeviceDataPtr& data, bool is_qubesos);
    void trigger_update_file(const quillboxapp::DeviceDataPtr& data, const QString& filename,
                             bool is_qubesos);

  private:
    void show_firmware_mode(DeviceData& data);

    CommonUi common_ui_;
    WorkerThread worker_thread_;
    std::unique_ptr<FileChooser> chooser_;
    std::function<std::size_t()> key_count_;
    DeviceDataPtr data_;
    bool is_qubesos_ = false;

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
};

}  // namespace quillboxapp
