/*
 * Shows an unhandled failure's trace, kind and message in a dialog loaded from a .ui file, and
 * adds a button that saves the log file named at construction.
 */
#include "quillboxapp/error_dialog.hpp"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "quillboxapp/logger.hpp"

namespace quillboxapp {

QString format_unhandled(const QString& kind, const QString& failure, const QString& trace) {
    // Example: kind "ValueError", failure "bad hex", trace "T" gives "T\n\nValueError: bad hex".
    return trace + QStringLiteral("\n\n") + kind + QStringLiteral(": ") + failure;
}

ErrorDialog::ErrorDialog(QString log_file, QWidget* parent)
    : QDialog(parent), QtUtilsMixIn(this), log_file_(std::move(log_file)) {
    // The buttonBox and textEditDetails widgets looked up below come from this file.
    load_ui(QStringLiteral("error_dialog.ui"), this);
    save_button_ = get_widget<QDialogButtonBox>(QStringLiteral("buttonBox"))
                       ->addButton(QStringLiteral("Save Log File"), QDialogButtonBox::ActionRole);
    connect(save_button_, &QPushButton::pressed, this, &ErrorDialog::save_log);
}

void ErrorDialog::set_exception(const QString& kind, const QString& failure, const QString& trace) {
    get_widget<QPlainTextEdit>(QStringLiteral("textEditDetails"))
        ->setPlainText(format_unhandled(kind, failure, trace));
    show();
}

void ErrorDialog::save_log() {
    quillboxapp::save_log(log_file_, this);
}

}  // namespace quillboxapp
