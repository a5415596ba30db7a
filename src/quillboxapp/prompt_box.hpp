#pragma once
// The one confirmation box of the window: OK (or a verb that says what it does, such as
// "Download") and Cancel. It never blocks; its answer is a signal.

#include <QObject>

class QMessageBox;
class QWidget;

namespace quillboxapp {

class PromptBox : public QObject {
    Q_OBJECT
  public:
    explicit PromptBox(QWidget* parent);

    QMessageBox* box() const noexcept { return box_; }

  public slots:
    void confirm(const QString& title, const QString& text, const QString& accept = QString());

  signals:
    // True when the box was closed with OK (or its verb); false for Cancel, Escape or the close
    // button.
    void confirmed(bool confirmed);

  private:
    QMessageBox* box_;
};

}  // namespace quillboxapp
