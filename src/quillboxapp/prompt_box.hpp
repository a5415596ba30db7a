#pragma once
// The one confirmation box of the window. It never blocks; its answer is a signal. A question
// asks with OK/Cancel (confirm, where a verb may replace "OK") or with a button that says what it
// does (ask: "Download").

#include <QObject>

#include "quillboxapp/common_ui.hpp"

class QMessageBox;
class QPushButton;
class QWidget;

namespace quillboxapp {

class PromptBox : public QObject {
    Q_OBJECT
  public:
    explicit PromptBox(QWidget* parent);

    QMessageBox* box() const noexcept { return box_; }
    // The button of the last ask() that goes on, or none.
    QPushButton* accept_button() const noexcept { return accept_; }

  public slots:
    void confirm(const QString& title, const QString& text, const QString& accept = QString());
    void ask(const quillboxapp::PromptQuestion& question);

  signals:
    // True when the box was closed with OK or the asking button; false for Cancel, Escape or the
    // close button.
    void confirmed(bool confirmed);

  private:
    void show(const QString& title, const QString& text, const QString& details);

    QMessageBox* box_;
    QPushButton* accept_ = nullptr;
};

}  // namespace quillboxapp
