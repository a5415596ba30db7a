#pragma once
// Copying to the system clipboard. A secret (password, code, OTP secret) is marked for clipboard
// managers as one they should not keep, and is removed again after a while if the clipboard
// still holds it: what the user copied afterwards is never touched.
//
// "Still holds it" is decided by content, not by the order of change signals: on Wayland the
// compositor echoes our own selection back some time after we set it, so a change signal may
// well be our own.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace quillboxapp {

inline constexpr std::chrono::milliseconds SECRET_CLIPBOARD_TIME{30000};
// The MIME type and value that password managers use to mark a secret on the clipboard.
inline const char* const PASSWORD_MANAGER_HINT_TYPE = "x-kde-passwordManagerHint";
inline const char* const PASSWORD_MANAGER_HINT_SECRET = "secret";

class SecureClipboard : public QObject {
    Q_OBJECT
  public:
    explicit SecureClipboard(QObject* parent = nullptr,
                             std::chrono::milliseconds clear_after = SECRET_CLIPBOARD_TIME);
    // A secret still on the clipboard does not outlive the application.
    ~SecureClipboard() override;

    void set_clear_after(std::chrono::milliseconds clear_after);
    std::chrono::milliseconds clear_after() const;

    void copy_text(const QString& text);
    void copy_secret(const QString& text);

    // Whether a copied secret is waiting to be removed.
    bool pending() const noexcept { return !copied_digest_.isEmpty(); }

  signals:
    // A copied secret was removed from the clipboard.
    void cleared();

  private:
    void put(const QString& text, bool secret);
    void clear_secret();
    // Whether the clipboard's text is still the secret we put there.
    bool still_ours() const;

    QTimer timer_;
    // A digest of the copied secret, kept instead of the secret itself; empty when none waits.
    QByteArray copied_digest_;
};

}  // namespace quillboxapp
