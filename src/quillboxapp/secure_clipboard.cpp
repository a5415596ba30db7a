/*
 * Puts text on the system clipboard and, for secrets, arranges its later removal. A secret copy
 * adds the password-manager hint entry, keeps only a SHA-256 digest of the text and starts a
 * single-shot timer. When the timer fires or the object is destroyed, clear_secret compares the
 * digest of the clipboard's current text with the kept one and clears the clipboard only on a
 * match. A later plain copy drops the digest, so no clearing follows.
 */
#include "quillboxapp/secure_clipboard.hpp"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>

#include "quillbox/secure_bytes.hpp"

namespace quillboxapp {

namespace {

// Hashes a UTF-8 copy of the text and then wipes that copy, so no plaintext made here stays in
// memory.
QByteArray digest_of(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
    quillbox::secure_wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return digest;
}

}  // namespace

SecureClipboard::SecureClipboard(QObject* parent, std::chrono::milliseconds clear_after)
    : QObject(parent) {
    // Single-shot, and start() restarts a running timer: two secrets copied 20 s apart with a 30 s
    // interval are cleared 30 s after the second copy.
    timer_.setSingleShot(true);
    timer_.setInterval(clear_after);
    connect(&timer_, &QTimer::timeout, this, &SecureClipboard::clear_secret);
}

SecureClipboard::~SecureClipboard() {
    clear_secret();
}

void SecureClipboard::set_clear_after(std::chrono::milliseconds clear_after) {
    timer_.setInterval(clear_after);
}

std::chrono::milliseconds SecureClipboard::clear_after() const {
    return timer_.intervalAsDuration();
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
    // The clipboard takes ownership of the QMimeData, so `data` is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    if (secret) {
        copied_digest_ = digest_of(text);
        timer_.start();
    } else {
        // The secret copied before is no longer on the clipboard.
        copied_digest_.clear();
        timer_.stop();
    }
}

bool SecureClipboard::still_ours() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // No mime data or no text counts as not ours; otherwise only a digest match does.
    return data != nullptr && data->hasText() && digest_of(data->text()) == copied_digest_;
}

void SecureClipboard::clear_secret() {
    timer_.stop();
    if (!pending())
        return;
    // With no application instance there is no clipboard to ask, so the digest is dropped without
    // clearing. Dropping it before clearing makes a second call, such as the destructor's after a
    // timeout, return early.
    const bool ours = QGuiApplication::instance() != nullptr && still_ours();
    copied_digest_.clear();
    if (!ours)
        return;
    // `cleared` is emitted only when the clipboard was actually emptied, not when the secret had
    // already been replaced.
    QGuiApplication::clipboard()->clear();
    emit cleared();
}

}  // namespace quillboxapp
