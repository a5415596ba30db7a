#include "quillboxapp/progress_box.hpp"

#include <QProgressBar>

namespace quillboxapp {

ProgressBox::ProgressBox(QProgressBar* progress_bar, QObject* parent)
    : QObject(parent), bar_(progress_bar) {
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    bar_->setAccessibleName(QStringLiteral("Progress"));
    bar_->hide();
    // Grey, bold text: the form gives the bar the palette's secondary text colour, which keeps its
    // contrast in light and dark palettes.
    bar_->setStyleSheet(QStringLiteral("QProgressBar { font-weight: bold; }"));
    timer_.setSingleShot(true);
    timer_.setInterval(PROGRESS_HIDE_MS);
    connect(&timer_, &QTimer::timeout, this, &ProgressBox::hide);
}

void ProgressBox::show(const QString& text) {
    bar_->setFormat(text + QStringLiteral(": %p%"));
    // The phase, for screen readers, which read the bar's value but not its text.
    bar_->setAccessibleName(text);
    bar_->show();
}

void ProgressBox::hide() {
    bar_->hide();
    bar_->setValue(0);
}

void ProgressBox::update(qint64 n, qint64 total) {
    bar_->show();
    if (n >= total) {
        bar_->setValue(100);
    } else if (n >= 0) {
        const auto percent = static_cast<int>(n * 100 / total);
        if (percent > bar_->value())
            bar_->setValue(percent);
    }
    timer_.start();
}

}  // namespace quillboxapp
