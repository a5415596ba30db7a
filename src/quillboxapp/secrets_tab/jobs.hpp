#pragma once
// The jobs of the Passwords tab. Each opens the key anew for every step, asks for the Passwords
// PIN through the dialogs of `PinUi` when a step needs it, and ends with its report, an error in
// the status line, or silently.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillboxapp/secrets_tab/credential.hpp"
#include "quillboxapp/secrets_tab/pin_ui.hpp"
#include "quillboxapp/secrets_tab/secrets_job.hpp"

namespace quillboxapp {

class PinCache;

inline const char* const PIN_VALIDATION_FAILED = "PIN validation failed: ";
inline const char* const PIN_BLOCKED =
    "The Passwords PIN is blocked: no retries are left. Reset the Passwords app to use it again.";
inline const char* const PIN_NOT_SET = "Failed to set Secrets PIN";
inline const char* const SECRETS_APP_MIN_VERSION = "4.11.0";
inline constexpr int TOTP_PERIOD_S = 30;

// The current date-time; tests inject their own.
using Clock = std::function<QDateTime()>;

// What the PIN-asking jobs need besides the key.
struct PinContext {
    PinCache& cache;
    PinUi& ui;
};

class CheckDeviceJob : public SecretsJob {
    Q_OBJECT
  public:
    CheckDeviceJob(CommonUi& common_ui, DeviceDataPtr data);
    void run() override;
  signals:
    void device_checked(bool compatible);
};

class VerifyPinJob : public SecretsJob {
    Q_OBJECT
  public:
    VerifyPinJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin, bool set_pin = false);
    void run() override;
    void cleanup() override;
  signals:
    void pin_verified(bool verified);
    void query_pin(quint64 request, int retries);
    void choose_pin(quint64 request);

  private:
    void check_pin(const quillbox::SecureBytes& pin);
    void set_pin(const quillbox::SecureBytes& pin);
    void verified(bool ok);

    PinContext pin_;
    bool set_pin_;
    quint64 request_;
    PinUiConnection connection_;
};

class ListCredentialsJob : public SecretsJob {
    Q_OBJECT
  public:
    ListCredentialsJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin, bool pin_protected);
    void run() override;
  signals:
    void credentials_listed(const quillboxapp::CredentialList& credentials);
    void uncheck_checkbox(bool uncheck);

  private:
    void list();

    PinContext pin_;
    bool pin_protected_;
};

// The jobs on one credential that verify the PIN first when the credential is protected, and go
// on whatever the outcome (the key refuses a protected credential without it).
class CredentialJob : public SecretsJob {
    Q_OBJECT
  public:
    CredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin, Credential credential);

  protected:
    // Verifies the PIN for a protected credential, then runs `step`; an unprotected credential
    // runs it at once.
    void after_pin(std::function<void()> step);

    PinContext pin_;
    Credential credential_;
};

class GetCredentialJob : public CredentialJob {
    Q_OBJECT
  public:
    GetCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                     Credential credential);
    void run() override;
  signals:
    void received_credential(const quillboxapp::Credential& credential);

  private:
    void read();
};

class GenerateOtpJob : public CredentialJob {
    Q_OBJECT
  public:
    GenerateOtpJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin, Credential credential,
                   Clock clock);
    void run() override;
  signals:
    void otp_generated(const quillboxapp::OtpData& otp);

  private:
    void compute();

    Clock clock_;
};

class DeleteCredentialJob : public CredentialJob {
    Q_OBJECT
  public:
    DeleteCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                        Credential credential);
    void run() override;
  signals:
    void credential_deleted(const quillboxapp::Credential& credential);

  private:
    void remove();
};

class AddCredentialJob : public CredentialJob {
    Q_OBJECT
  public:
    AddCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin, Credential credential,
                     std::optional<quillbox::SecureBytes> secret);
    void run() override;
  signals:
    void credential_added(const quillboxapp::Credential& credential);

  private:
    void register_credential();

    std::optional<quillbox::SecureBytes> secret_;
};

// Adds several credentials one after the other (a batch of links), none PIN-protected; one that
// cannot be added does not stop the others. Reports a line per credential.
class ImportCredentialsJob : public SecretsJob {
    Q_OBJECT
  public:
    ImportCredentialsJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                         CredentialImports imports);
    void run() override;
  signals:
    // "Added NAME" or "Not added NAME: reason", in the order given, and how many were added.
    void credentials_imported(const QStringList& results, int added);

  private:
    void add_all(const CredentialList& listed);

    PinContext pin_;
    CredentialImports imports_;
};

class EditCredentialJob : public CredentialJob {
    Q_OBJECT
  public:
    EditCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                      Credential credential, std::optional<quillbox::SecureBytes> secret,
                      quillbox::Bytes old_id);
    void run() override;
  signals:
    void credential_edited(const quillboxapp::Credential& credential);

  private:
    void listed(const CredentialList& credentials);
    void write();
    void update_in_place();
    // Registers the new credential, then deletes the entry `old_id`.
    void replace(const quillbox::Bytes& old_id);

    std::optional<quillbox::SecureBytes> secret_;
    quillbox::Bytes old_id_;
    std::set<quillbox::Bytes> listed_ids_;
    Credential result_;
};

}  // namespace quillboxapp
