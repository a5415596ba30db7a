#pragma once
// The page shown while no key is selected: the application's version, the check for a newer
// application release, and the log.
//
// The release check runs on a thread of the page's own, so a slow or silent network never
// freezes the window; its answer comes back as a queued signal. The button tells the result:
// "update available" (each later press also opens the release page once), "App is up to date",
// or "No connection" for any failure, without an error dialog.

#include <QWidget>

#include "quillboxapp/qt_utils_mix_in.hpp"

class QPushButton;

namespace quillboxapp {

class ReleaseCheckThread;

class WelcomeTab : public QWidget, public QtUtilsMixIn {
    Q_OBJECT
  public:
    WelcomeTab(QString log_file, QWidget* parent = nullptr);
    // Gives up a check in flight and waits for its thread.
    ~WelcomeTab() override;

    // Whether a check is on its way.
    bool is_checking() const noexcept { return checking_; }

  public slots:
    void check_update();
    void save_log();

  signals:
    // The check's result is on the button.
    void check_finished();

  private slots:
    void on_latest_found(int key, const QString& tag);
    void on_check_failed();

  private:
    QString log_file_;
    QPushButton* check_button_ = nullptr;
    bool checking_ = false;
    bool update_available_ = false;
    ReleaseCheckThread* check_ = nullptr;
};

}  // namespace quillboxapp
