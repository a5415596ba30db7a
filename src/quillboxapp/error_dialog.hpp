#pragma once
// The dialog that shows a failure nothing handled, with the offer to save the log.

#include <QDialog>

#include "quillboxapp/qt_utils_mix_in.hpp"

class QPushButton;

namespace quillboxapp {

class ErrorDialog : public QDialog, public QtUtilsMixIn {
    Q_OBJECT
  public:
    ErrorDialog(QString log_file, QWidget* parent = nullptr);

    // Fills the details with the failure and shows the dialog without blocking.
    void set_exception(const QString& kind, const QString& failure, const QString& trace);

    QPushButton* save_log_button() const noexcept { return save_button_; }

  public slots:
    void save_log();

  private:
    QString log_file_;
    QPushButton* save_button_;
};

// The text of an unhandled failure as the dialog shows it: its trace, then kind and message.
QString format_unhandled(const QString& kind, const QString& failure, const QString& trace);

}  // namespace quillboxapp
