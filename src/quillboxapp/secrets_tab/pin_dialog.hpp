#pragma once
// The modal Passwords PIN dialogs: entering the PIN (one masked field) and choosing a new one
// (two masked fields that must agree, since a typo there would lock the user out of every
// protected credential). The fields are emptied as soon as their text has been taken.

#include <QDialog>
#include <QString>

#include "quillbox/secure_bytes.hpp"

class QLabel;
class QLineEdit;

namespace quillboxapp {

inline const char* const QUERY_PIN_TITLE = "Enter Passwords PIN";
inline const char* const QUERY_PIN_LABEL =
    "Please enter the Passwords PIN (remaining retries: %1):";
inline const char* const CHOOSE_PIN_TITLE = "Set Passwords PIN";
inline const char* const CHOOSE_PIN_LABEL = "Please enter the new PIN for Passwords:";
inline const char* const REPEAT_PIN_LABEL = "Please enter the new PIN again:";
inline const char* const PIN_MISMATCH = "The two PINs do not match.";

class PinDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Mode { Query, Choose };

    // `retries` is shown in the query dialog only.
    PinDialog(Mode mode, int retries, QWidget* parent = nullptr);
    ~PinDialog() override;

    Mode mode() const noexcept { return mode_; }
    QLineEdit* pin_edit() const noexcept { return pin_; }
    QLineEdit* repeat_edit() const noexcept { return repeat_; }  // null in the query dialog
    QLabel* message() const noexcept { return message_; }

    // The typed PIN; empty when the dialog was cancelled or left empty.
    const quillbox::SecureBytes& pin() const noexcept { return result_; }

    void accept() override;
    void done(int result) override;

  private:
    void wipe_fields();

    Mode mode_;
    QLineEdit* pin_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QLabel* message_ = nullptr;
    quillbox::SecureBytes result_;
};

}  // namespace quillboxapp
