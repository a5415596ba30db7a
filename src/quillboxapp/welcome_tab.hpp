#pragma once
// The page shown while no key is selected: the application's version and the log.

#include <QWidget>

#include "quillboxapp/qt_utils_mix_in.hpp"

namespace quillboxapp {

class WelcomeTab : public QWidget, public QtUtilsMixIn {
    Q_OBJECT
  public:
    WelcomeTab(QString log_file, QWidget* parent = nullptr);

  public slots:
    // The check for a newer application release joins with the release download; until then
    // the button stays disabled.
    void check_update();
    void save_log();

  private:
    QString log_file_;
};

}  // namespace quillboxapp
