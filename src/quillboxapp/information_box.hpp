#pragma once
// The status line with its icon, the selected key's name and the Passwords PIN button.

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

#include "quillboxapp/device_view.hpp"

class QLabel;
class QPushButton;
class QWidget;

namespace quillboxapp {

inline constexpr int INFO_TIMEOUT_MS = 7000;
inline constexpr int ERROR_TIMEOUT_MS = 12000;
inline constexpr int TOUCH_TIMEOUT_MS = 15000;
inline const char* const TOUCH_TEXT = "Press your Quillbox to confirm...";

class InfoBox : public QObject {
    Q_OBJECT
  public:
    InfoBox(QWidget* information_frame, QLabel* icon, QLabel* status, QLabel* device,
            QPushButton* pin_icon, QObject* parent = nullptr);

    void set_device(const QString& text);
    void hide_device();
    // Hides a job's error whose key is not among `present` (it was unplugged).
    void drop_error_of_absent_keys(const std::vector<DeviceDataPtr>& present);

    QPushButton* pin_icon() const noexcept { return pin_icon_; }
    // Shows the PIN button in its current state.
    void show_pin_icon();
    QLabel* status_label() const noexcept { return status_; }
    QLabel* icon_label() const noexcept { return icon_; }
    QTimer& hide_timer() noexcept { return timer_; }

  public slots:
    void set_status(const QString& text, int timeout = INFO_TIMEOUT_MS,
                    const QString& icon = QStringLiteral("info.svg"));
    void set_error_status(const QString& text);
    void hide_status();
    void set_touch_status();
    // An error of a job: shown as set_error_status() does, and replaced by a later success of
    // the same action for the same key (job_succeeded).
    void set_job_error(const QString& text, const QString& action,
                       const quillboxapp::DeviceDataPtr& key);
    void job_succeeded(const QString& action, const quillboxapp::DeviceDataPtr& key);
    void hide_touch();
    void set_pin_icon(bool pin_cached = true);
    void unset_pin_icon();

  signals:
    void pin_pressed();
    // A status that needs the user (an error, the touch request) was presented as an alert.
    void alerted(const QString& text);

  private:
    // The job error shown now: what replaces it, and whose it is.
    struct ShownError {
        QString action;
        std::weak_ptr<DeviceData> key;
        bool has_key = false;
    };
    // `alert`: the status needs the user (an error, a touch) and is presented at once to
    // assistive technologies.
    void show_status(const QString& text, int timeout, const QString& icon, bool alert);
    bool is_shown_error_of(const QString& action, const DeviceDataPtr& key) const;
    void set_pin_state(bool pin_cached);
    void draw_pin_icon();

    bool pin_cached_ = false;

    std::optional<ShownError> shown_error_;
    QWidget* frame_;
    QLabel* icon_;
    QLabel* status_;
    QLabel* device_;
    QPushButton* pin_icon_;
    QTimer timer_;
};

}  // namespace quillboxapp
