#pragma once
// Copying to the system clipboard. A secret (password, code, OTP secret) is marked for clipboard
// managers as one they should not keep, and is removed again after a while unless the clipboard
// has changed meanwhile: what the user copied afterwards is never touched.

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

    void copy_text(const QString& text);
    void copy_secret(const QString& text);

    // Whether a copied secret is waiting to be removed.
    bool pending() const noexcept { return pending_; }

  private:
    void put(const QString& text, bool secret);
    void clipboard_changed();
    void clear_secret();

    QTimer timer_;
    bool pending_ = false;
    bool setting_ = false;
};

}  // namespace quillboxapp
