/*
 * Helpers shared by the widget tests. One check reports whether every key's identity has been read
 * and the version label has left its placeholder. A settings scope sends release lookups to a
 * closed local port while it lives. A shared log path can be read back as text, and a recorder
 * stores hook failures under a mutex so that any thread may report while the test reads the lists.
 */
#include "support/app_test.hpp"

#include <QFile>
#include <QLabel>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/qb3_button.hpp"

namespace apptest {

bool identities_shown(const quillboxapp::GUI& gui) {
    for (quillboxapp::Qb3Button* button : gui.device_buttons()) {
        if (button->data()->identity() == quillboxapp::Identity::Unread)
            return false;
    }
    const auto* version = gui.findChild<QLabel*>(QStringLiteral("qb3_version"));
    // With no key selected, the version label is not required to have been filled.
    return !gui.selected() || version->text() != QStringLiteral("reading…");
}

OfflineReleases::OfflineReleases() {
    quillbox::Settings offline = quillbox::settings();
    // Port 9 (discard) of the loopback: nothing listens there, so a lookup fails at once.
    offline.api_base_url = "https://127.0.0.1:9";
    scope_ = std::make_unique<quillbox::ScopedSettings>(std::move(offline));
}

QString& log_file() {
    // A function-local static that the test main sets once and log_text later reads.
    static QString path;
    return path;
}

QString log_text() {
    QFile file(log_file());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

FailureRecorder::FailureRecorder()
    : handler_([this](const QString& kind, const QString& failure, const QString&) {
          std::lock_guard lock(mutex_);
          kinds_ << kind;
          messages_ << failure;
      }) {}

QStringList FailureRecorder::kinds() const {
    std::lock_guard lock(mutex_);
    return kinds_;
}

QStringList FailureRecorder::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

int FailureRecorder::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(messages_.size());
}

void FailureRecorder::clear() {
    std::lock_guard lock(mutex_);
    kinds_.clear();
    messages_.clear();
}

}  // namespace apptest
