#include "quillboxapp/secure_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quillboxapp {

SecureClipboard::SecureClipboard(QObject* parent, std::chrono::milliseconds clear_after)
    : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(clear_after);
    connect(&timer_, &QTimer::timeout, this, &SecureClipboard::clear_secret);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &SecureClipboard::clipboard_changed);
}

SecureClipboard::~SecureClipboard() {
    clear_secret();
}

void SecureClipboard::set_clear_after(std::chrono::milliseconds clear_after) {
    timer_.setInterval(clear_after);
}

void SecureClipboard::copy_text(const QString& text) {
    put(text, false);
}

void SecureClipboard::copy_secret(const QString& text) {
    put(text, true);
}

void SecureClipboard::put(const QString& text, bool secret) {
    auto* data = new QMimeData;
    data->setText(text);
    if (secret) {
        data->setData(QString::fromLatin1(PASSWORD_MANAGER_HINT_TYPE),
                      QByteArray(PASSWORD_MANAGER_HINT_SECRET));
    }
    setting_ = true;
    QGuiApplication::clipboard()->setMimeData(data);
    setting_ = false;
    pending_ = secret;
    if (secret) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

void SecureClipboard::clipboard_changed() {
    if (setting_)
        return;
    // Somebody else put something there: leave it alone.
    pending_ = false;
    timer_.stop();
}

void SecureClipboard::clear_secret() {
    timer_.stop();
    if (!pending_)
        return;
    pending_ = false;
    if (QGuiApplication::instance() == nullptr)
        return;
    setting_ = true;
    QGuiApplication::clipboard()->clear();
    setting_ = false;
}

}  // namespace quillboxapp
