#pragma once
// The Passwords PIN dialogs on the window's thread, asked for by jobs on the worker's thread.
//
// Every question carries the number of the request that asked it, and every answer carries it
// back: an answer reaches only the job that asked, so one typed PIN is never spent twice. While
// one dialog is open, later questions wait for their turn.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>

#include "quillbox/secure_bytes.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"

class QWidget;

namespace quillboxapp {

class PinUi;

// The handlers of one request's answers; `disconnect` removes each that is still set.
class PinUiConnection {
  public:
    PinUiConnection() = default;
    explicit PinUiConnection(PinUi* pin_ui) : pin_ui_(pin_ui) {}

    QMetaObject::Connection queried;
    QMetaObject::Connection chosen;
    QMetaObject::Connection cancelled;

    void disconnect();

  private:
    QPointer<PinUi> pin_ui_;
};

class PinUi : public QObject {
    Q_OBJECT
  public:
    // The dialogs are window-modal over `dialog_parent`'s window.
    explicit PinUi(QWidget* dialog_parent, QObject* parent = nullptr);
    // A dialog still open goes with it, unanswered.
    ~PinUi() override;

    // A number for a new request, unique in the process.
    static quint64 next_request();

    using PinHandler = std::function<void(const quillbox::SecureBytes& pin)>;
    using CancelHandler = std::function<void()>;
    // Connects the answers to `request` to the handlers, which run on `context`'s thread; any
    // handler may be empty.
    PinUiConnection connect_actions(QObject* context, quint64 request, PinHandler on_queried,
                                    PinHandler on_chosen, CancelHandler on_cancelled);

    // The dialog now open, if any.
    PinDialog* dialog() const { return dialog_; }

  public slots:
    void query(quint64 request, int retries);
    void choose(quint64 request);

  signals:
    void queried(quint64 request, const quillbox::SecureBytes& pin);
    void chosen(quint64 request, const quillbox::SecureBytes& pin);
    void cancelled(quint64 request);

  private:
    struct Question {
        quint64 request;
        bool choose;
        int retries;
    };
    void ask(Question question);
    void show_next();
    void answered(const Question& question, PinDialog* dialog, int result);

    QPointer<QWidget> dialog_parent_;
    std::deque<Question> waiting_;
    QPointer<PinDialog> dialog_;
    static std::atomic<quint64> last_request_;
};

}  // namespace quillboxapp
