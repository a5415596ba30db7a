#pragma once
// The main window: the device column, the welcome page or the selected key's tabs, the shared
// status area, and the route of unhandled failures to the error dialog.

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quillbox/platform/hotplug.hpp"
#include "quillbox/uuid.hpp"
#include "quillboxapp/device_manager.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/qt_utils_mix_in.hpp"

class QApplication;
class QLabel;
class QPushButton;
class QTabWidget;
class QUrl;
class QWidget;
class QVBoxLayout;

namespace quillboxapp {

class DeviceScanner;
class InfoBox;
class OverviewTab;
class ProgressBox;
class PromptBox;
class Qb3Button;
class TouchIndicator;
class WelcomeTab;

inline constexpr int BUSY_CURSOR_DELAY_MS = 100;
inline const char* const CLOSE_DURING_UPDATE =
    "An update is running; closing now may leave the key in its bootloader";
inline constexpr int ADD_DEVICE_TRIES = 8;
inline constexpr std::chrono::milliseconds ADD_DEVICE_PAUSE{250};
// Keys are watched from the window's first expose, or after this long without one.
inline constexpr int WATCH_KEYS_AT_LATEST_MS = 500;

class GUI : public QMainWindow, public QtUtilsMixIn {
    Q_OBJECT
  public:
    // `lister` lists the connected keys; the device layer's listing by default.
    GUI(QApplication& qt_app, QString log_file, DeviceManager::Lister lister = {});
    ~GUI() override;

    // Views in tab order: Overview, Passwords, Settings.
    static constexpr int OVERVIEW_TAB = 0;
    static constexpr int PASSWORDS_TAB = 1;
    static constexpr int SETTINGS_TAB = 2;

    DeviceManager& device_manager() noexcept { return manager_; }
    const std::vector<Qb3Button*>& device_buttons() const noexcept { return buttons_; }
    const DeviceDataPtr& selected() const noexcept { return selected_; }
    // The views; built on first use (the window builds them right after it first shows).
    DeviceView& view(int index);
    OverviewTab& overview();
    int busy_count() const noexcept { return busy_count_; }
    InfoBox& info_box() const noexcept { return *info_box_; }
    ProgressBox& progress_box() const noexcept { return *progress_box_; }
    PromptBox& prompt_box() const noexcept { return *prompt_box_; }
    TouchIndicator& touch_indicator() const noexcept { return *touch_; }
    WelcomeTab& welcome_tab() const noexcept { return *welcome_; }

    // Whether the first scan for keys after start-up has ended.
    bool startup_scan_done() const noexcept { return startup_scan_done_.load(); }

    // The button of the selected record, or none.
    Qb3Button* selected_button() const;

    // Hot-plug callbacks; they run on the calling thread (the monitor's or the scanner's).
    void detect_added_devices();
    void detect_removed_devices();

    // Shows the key of `data` (the window's own choice: a rebuild of the column).
    // How the window opens web addresses; the desktop's browser by default. Returns false when
    // none could be started.
    void set_url_opener(std::function<bool(const QUrl&)> opener);
    // Opens the documentation; without a browser it shows the address with a copy button.
    void open_help();

    void show_device(const DeviceDataPtr& data);
    // Shows the key the user clicked; a rebuilt column comes back to it while it is present.
    void select_device(const DeviceDataPtr& data);
    void hide_device();
    void show_navigation();
    void hide_navigation();
    void toggle_update_btn();
    // Whether the Overview may update the shown key now: at most one key is connected, or the
    // update can follow the shown key by its identity.
    bool update_allowed() const;

  signals:
    void trigger_handle_exception(const QString& kind, const QString& failure,
                                  const QString& trace);
    void trigger_update_devices();
    // A background read filled in (or failed to fill in) what a record caches.
    void trigger_record_changed(const quillboxapp::DeviceDataPtr& data);
    // The first scan for keys after start-up has ended (with or without keys).
    void startup_scan_finished();

  public slots:
    void refresh_devices();
    void update_devices();
    void record_changed(const quillboxapp::DeviceDataPtr& data);
    // Shows the key with this UUID once the keys are listed anew (the key just updated).
    void follow_key(const QString& uuid);
    void tab_changed(int index);
    void home_button_pressed();
    void set_busy(bool busy);
    void set_busy_after_delay();
    // Gives `target` the keyboard focus once no job runs (at once when none does): the control a
    // view returns to after its work, which the busy state may have disabled meanwhile.
    void focus_when_idle(QWidget* target);
    void handle_exception(const QString& kind, const QString& failure, const QString& trace);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void start_hotplug_monitor();
    // Builds the tabs and the Overview unless they exist; the other views come with view().
    void ensure_views();
    void wire_view(DeviceView& view);
    // Tab's order ends with the status line's PIN button and the keys of the column, in the
    // column's order, before it starts again at the home button.
    void order_tab_tail();
    void init_gui();
    // Starts the hot-plug monitor and the first scan, once.
    void start_watching();
    // Reads, off the window's thread, the identity of every record that has none yet.
    void read_identities();
    // Reads one record's identity again on the scan thread.
    void read_identity_later(const DeviceDataPtr& data);
    void apply_tab_states(const DeviceData& data);
    // Changes the tab without taking it for the user's choice.
    void show_tab(int index);
    void restore_wanted_tab();
    // The record to show after a rebuild: the key the user chose, when it is (again) present.
    DeviceDataPtr record_to_show(const std::vector<DeviceDataPtr>& records) const;
    void set_logo(QSize size, QMargins margins);
    // Whether the user could type into `widget` now.
    static bool can_take_focus(const QWidget* widget);
    // At the end of a busy period: the focus a view asked for, else the one the period took.
    void restore_focus();
    // Waits `pause` unless the window closes first; false when it closed.
    bool pause_unless_closing(std::chrono::milliseconds pause);
    void shut_down();

    QString log_file_;
    std::function<bool(const QUrl&)> url_opener_;
    DeviceManager manager_;
    std::vector<Qb3Button*> buttons_;
    DeviceDataPtr selected_;
    // The key and tab the user chose last; kept across rebuilds while the key is away.
    struct Choice {
        std::optional<quillbox::Uuid> uuid;
        std::weak_ptr<DeviceData> record;  // for a key without UUID
        int tab = OVERVIEW_TAB;
        bool matches(const DeviceDataPtr& data) const;
    };
    std::optional<Choice> wanted_;
    void remember_choice(const DeviceDataPtr& data, int tab);
    bool window_changes_tab_ = false;  // a tab change of the window's own, not the user's
    int busy_count_ = 0;
    QTimer busy_timer_;
    QPointer<QWidget> focus_before_busy_;
    QPointer<QWidget> pending_focus_;

    InfoBox* info_box_ = nullptr;
    PromptBox* prompt_box_ = nullptr;
    ProgressBox* progress_box_ = nullptr;
    WelcomeTab* welcome_ = nullptr;
    TouchIndicator* touch_ = nullptr;
    OverviewTab* overview_ = nullptr;
    std::array<DeviceView*, 3> views_{};
    std::array<QWidget*, 3> pages_{};  // the tab pages that receive the later views

    QTabWidget* tabs_ = nullptr;
    QVBoxLayout* buttons_layout_ = nullptr;
    QWidget* navigation_ = nullptr;
    QLabel* logo_ = nullptr;
    QLabel* insert_label_ = nullptr;
    QPushButton* home_button_ = nullptr;
    QPushButton* help_button_ = nullptr;

    std::mutex closing_mutex_;
    std::condition_variable closing_changed_;
    bool closing_ = false;
    std::atomic<bool> closing_flag_{false};  // closing_, readable without the lock
    bool shown_logged_ = false;
    // A full reload forgot the records the column still shows, until it is drawn again.
    std::atomic<bool> column_stale_{false};
    bool watching_ = false;
    QIcon deferred_icon_;
    std::atomic<bool> startup_scan_done_{false};

    // Declared last: stopped first, while everything they call back into still exists.
    std::unique_ptr<DeviceScanner> scanner_;
    std::unique_ptr<quillbox::platform::HotplugMonitor> monitor_;
};

}  // namespace quillboxapp
