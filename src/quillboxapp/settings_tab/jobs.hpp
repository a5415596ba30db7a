#pragma once
// The Settings tab's jobs: the FIDO2 PIN and reset through CTAP2, the Passwords PIN and reset
// through the secrets app. Each opens the key for each of its steps and ends exactly once: a
// failure it reports is shown first, then its result signal ends it, so that the tab hears of
// every request it made.

#include <QString>

#include <memory>

#include "quillbox/fido2/device.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/worker.hpp"

namespace quillbox::cantrel {
class CantrelDevice;
}

namespace quillboxapp {

// The texts these jobs show.
namespace settings_text {
inline const QString FIDO_PIN_SET = QStringLiteral("FIDO2 PIN changed!");
inline const QString FIDO_PIN_CHANGED = QStringLiteral("done - please use new pin to verify key");
inline const QString FIDO_PIN_FAILED = QStringLiteral("fido2 change_pin failed: ");
inline const QString PASSWORDS_PIN_CHANGED = QStringLiteral("Passwords PIN changed!");
inline const QString PASSWORDS_PIN_FAILED = QStringLiteral("PIN validation failed: ");
inline const QString FIDO_RESET_DONE = QStringLiteral("FIDO2 function reset successfully!");
inline const QString FIDO_RESET_TOO_LATE =
    QStringLiteral("Device connected for more than 10 sec. Re-plugging for reset!");
inline const QString FIDO_RESET_FAILED = QStringLiteral("fido2 reset failed: ");
inline const QString PASSWORDS_RESET_DONE =
    QStringLiteral("PASSWORDS function reset successfully!");
inline const QString PASSWORDS_RESET_FAILED = QStringLiteral("Passwords reset failed: ");
}  // namespace settings_text

class SettingsJob : public Job {
    Q_OBJECT
  public:
    SettingsJob(CommonUi& common_ui, DeviceDataPtr data);

  protected:
    // A new connection to the key, closed when it goes. A key in its bootloader cannot answer
    // any of these requests and is refused before anything is sent.
    std::unique_ptr<quillbox::cantrel::CantrelDevice> open_key() const;
    DeviceDataPtr key() const override { return data_; }
    // Information for the status line.
    void post(const QString& text) const;
    // "{class name} - {message}" on the status line, as the job's error report shows it, without
    // ending the job: the result signal that follows does.
    void report_error(const QString& message) const;

    DeviceDataPtr data_;
};

class CheckFidoPinStatus : public SettingsJob {
    Q_OBJECT
  public:
    CheckFidoPinStatus(CommonUi& common_ui, DeviceDataPtr data);
    void run() override;
  signals:
    // getInfo, and the PIN retries or -1 when the key did not tell them.
    void status_fido(const quillbox::fido2::Info& info, int retries);
};

class CheckPasswordsInfo : public SettingsJob {
    Q_OBJECT
  public:
    CheckPasswordsInfo(CommonUi& common_ui, DeviceDataPtr data);
    void run() override;
  signals:
    void info_passwords(bool pin_set, const quillbox::qb3::SelectResponse& select);
};

class SaveFidoPinJob : public SettingsJob {
    Q_OBJECT
  public:
    SaveFidoPinJob(CommonUi& common_ui, DeviceDataPtr data, quillbox::SecureBytes old_pin,
                   quillbox::SecureBytes new_pin);
    void run() override;
  signals:
    void change_pw_fido();

  private:
    quillbox::SecureBytes old_pin_;
    quillbox::SecureBytes new_pin_;
};

class SavePasswordsPinJob : public SettingsJob {
    Q_OBJECT
  public:
    SavePasswordsPinJob(CommonUi& common_ui, DeviceDataPtr data, quillbox::SecureBytes old_pin,
                        quillbox::SecureBytes new_pin);
    void run() override;
  signals:
    void change_pw_passwords();

  private:
    quillbox::SecureBytes old_pin_;
    quillbox::SecureBytes new_pin_;
};

class ResetFido : public SettingsJob {
    Q_OBJECT
  public:
    ResetFido(CommonUi& common_ui, DeviceDataPtr data);
    void run() override;
  signals:
    void reset_fido();
};

class ResetPasswords : public SettingsJob {
    Q_OBJECT
  public:
    ResetPasswords(CommonUi& common_ui, DeviceDataPtr data);
    void run() override;
  signals:
    void reset_passwords();
};

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillbox::fido2::Info)
Q_DECLARE_METATYPE(quillbox::qb3::SelectResponse)
