/*
 * Shows the PIN questions asked by the worker's jobs, one dialog at a time on the window's thread.
 * query and choose queue a Question, and show_next opens a dialog for the front question only when
 * no dialog is open. The dialog's finished signal calls answered, which emits queried, chosen or
 * cancelled with the question's request number and then opens the next waiting question.
 * connect_actions wraps each handler so that it runs only for answers carrying its own request
 * number.
 */
#include "quillboxapp/secrets_tab/pin_ui.hpp"

#include <QWidget>

#include "quillboxapp/secrets_tab/credential.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"

namespace quillboxapp {

// The counter starts at 0 and next_request pre-increments it, so the first request is numbered 1.
std::atomic<quint64> PinUi::last_request_{0};

void PinUiConnection::disconnect() {
    // Each connection that is still valid is disconnected, then reset to an empty one, so a second
    // call does nothing.
    for (QMetaObject::Connection* connection : {&queried, &chosen, &cancelled}) {
        if (*connection)
            QObject::disconnect(*connection);
        *connection = {};
    }
}

PinUi::PinUi(QWidget* dialog_parent, QObject* parent)
    : QObject(parent), dialog_parent_(dialog_parent) {
    // Registering SecureBytes lets the PIN travel as a signal argument through queued connections
    // between threads.
    qRegisterMetaType<quillbox::SecureBytes>();
}

PinUi::~PinUi() {
    // Questions still waiting get no dialog and no answer. The open dialog is first disconnected
    // from this object, so deleting it cannot reach answered on a PinUi being destroyed.
    waiting_.clear();
    if (dialog_) {
        dialog_->disconnect(this);
        delete dialog_.data();
    }
}

quint64 PinUi::next_request() {
    // The increment on the atomic returns the new value, so concurrent callers each get a distinct
    // number: 1, 2, 3, and so on.
    return ++last_request_;
}

PinUiConnection PinUi::connect_actions(QObject* context, quint64 request, PinHandler on_queried,
                                       PinHandler on_chosen, CancelHandler on_cancelled) {
    PinUiConnection connection(this);
    if (on_queried) {
        // The context object decides the thread the handler runs on, and Qt removes the connection
        // when the context is destroyed. Example: the handler for request 7 ignores an answer
        // carrying 8.
        connection.queried = connect(this, &PinUi::queried, context,
                                     [request, handler = std::move(on_queried)](
                                         quint64 answered, const quillbox::SecureBytes& pin) {
                                         if (answered == request)
                                             handler(pin);
                                     });
    }
    if (on_chosen) {
        connection.chosen = connect(this, &PinUi::chosen, context,
                                    [request, handler = std::move(on_chosen)](
                                        quint64 answered, const quillbox::SecureBytes& pin) {
                                        if (answered == request)
                                            handler(pin);
                                    });
    }
    if (on_cancelled) {
        connection.cancelled =
            connect(this, &PinUi::cancelled, context,
                    [request, handler = std::move(on_cancelled)](quint64 answered) {
                        if (answered == request)
                            handler();
                    });
    }
    return connection;
}

void PinUi::query(quint64 request, int retries) {
    ask({request, false, retries});
}

void PinUi::choose(quint64 request) {
    // The retry count is 0 because the choose dialog does not show it.
    ask({request, true, 0});
}

void PinUi::ask(Question question) {
    // Questions are answered in the order they arrive. Once a dialog is open, a new question only
    // waits, and answered opens it later.
    waiting_.push_back(question);
    if (!dialog_)
        show_next();
}

void PinUi::show_next() {
    if (waiting_.empty())
        return;
    const Question question = waiting_.front();
    waiting_.pop_front();
    // The dialog is parented to the top-level window, or to nothing once the parent widget is
    // gone, since dialog_parent_ is a QPointer.
    QWidget* parent = dialog_parent_ ? dialog_parent_->window() : nullptr;
    auto* dialog = new PinDialog(question.choose ? PinDialog::Mode::Choose : PinDialog::Mode::Query,
                                 question.retries, parent);
    // The dialog deletes itself after closing, which also nulls the QPointer dialog_.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    connect(dialog, &QDialog::finished, this,
            [this, question, dialog](int result) { answered(question, dialog, result); });
    // open shows the dialog window-modal and returns at once, so the worker's request does not
    // block the window's event loop.
    dialog->open();
}

void PinUi::answered(const Question& question, PinDialog* dialog, int result) {
    // By the time finished is emitted, done has already wiped the result of a cancelled dialog.
    // The copy outlives the dialog, which deletes itself after closing.
    const quillbox::SecureBytes pin = dialog->pin();
    // dialog_ is cleared before emitting, so a handler that asks again at once gets its dialog
    // opened straight away instead of waiting behind one that is closing.
    dialog_ = nullptr;
    // An accepted but empty PIN counts as a cancel, so handlers never receive an empty PIN.
    if (result != QDialog::Accepted || pin.empty()) {
        emit cancelled(question.request);
    } else if (question.choose) {
        emit chosen(question.request, pin);
    } else {
        emit queried(question.request, pin);
    }
    // This opens the next waiting question, if any.
    show_next();
}

}  // namespace quillboxapp
