#pragma once
// The Passwords tab's background work: one job per request, run on the tab's worker thread, with
// the results forwarded to the tab.

#include <mutex>
#include <optional>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/secrets_tab/credential.hpp"
#include "quillboxapp/secrets_tab/jobs.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"
#include "quillboxapp/secrets_tab/qr_scan_job.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

class PinUi;

class SecretsWorker : public Worker {
    Q_OBJECT
  public:
    // `pin_ui` lives on the window's thread and must outlive the worker.
    SecretsWorker(CommonUi& common_ui, PinUi& pin_ui);

    PinCache& pin_cache() noexcept { return pin_cache_; }

    // The clock of TOTP codes; the system's by default.
    void set_clock(Clock clock);

  public slots:
    void check_device(const quillboxapp::DeviceDataPtr& data);
    void refresh_credentials(const quillboxapp::DeviceDataPtr& data, bool pin_protected);
    void get_credential(const quillboxapp::DeviceDataPtr& data,
                        const quillboxapp::Credential& credential);
    void generate_otp(const quillboxapp::DeviceDataPtr& data,
                      const quillboxapp::Credential& credential);
    void delete_credential(const quillboxapp::DeviceDataPtr& data,
                           const quillboxapp::Credential& credential);
    void add_credential(const quillboxapp::DeviceDataPtr& data,
                        const quillboxapp::Credential& credential,
                        const std::optional<quillbox::SecureBytes>& secret);
    void import_credentials(const quillboxapp::DeviceDataPtr& data,
                            const quillboxapp::CredentialImports& imports);
    void edit_credential(const quillboxapp::DeviceDataPtr& data,
                         const quillboxapp::Credential& credential,
                         const std::optional<quillbox::SecureBytes>& secret,
                         const quillbox::Bytes& old_id);
    // The QR codes of the pictures and of the picture file `file` (when given), within
    // `time_limit_ms`, until `cancel` is set.
    void scan_qr_codes(const QList<QImage>& pictures, const QString& file,
                       const quillboxapp::ScanCancel& cancel, qint64 time_limit_ms);

    // Every result names the key it belongs to, so that the tab can drop answers for a key it no
    // longer shows.
  signals:
    void qr_codes_scanned(const quillboxapp::QrTexts& texts);
    void qr_scan_failed(const QString& message);
    void credentials_imported(const quillboxapp::DeviceDataPtr& data, const QStringList& results,
                              int added);
    void credential_added(const quillboxapp::DeviceDataPtr& data,
                          const quillboxapp::Credential& credential);
    void credential_edited(const quillboxapp::DeviceDataPtr& data,
                           const quillboxapp::Credential& credential);
    void credential_deleted(const quillboxapp::DeviceDataPtr& data,
                            const quillboxapp::Credential& credential);
    void credentials_listed(const quillboxapp::DeviceDataPtr& data,
                            const quillboxapp::CredentialList& credentials);
    void uncheck_checkbox(const quillboxapp::DeviceDataPtr& data, bool uncheck);
    void device_checked(const quillboxapp::DeviceDataPtr& data, bool compatible);
    void otp_generated(const quillboxapp::DeviceDataPtr& data, const quillboxapp::OtpData& otp);
    void received_credential(const quillboxapp::DeviceDataPtr& data,
                             const quillboxapp::Credential& credential);

  private:
    PinContext pin() { return {pin_cache_, pin_ui_}; }
    // Forwards `job_signal` of `job` to `worker_signal` with the job's key in front.
    template <class JobType, class JobSignal, class WorkerSignal>
    void forward(JobType* job, JobSignal job_signal, WorkerSignal worker_signal);
    Clock clock() const;

    // Not a child: it stays on the window's thread, where the tab clears it.
    PinCache pin_cache_;
    PinUi& pin_ui_;
    mutable std::mutex clock_mutex_;
    Clock clock_;
};

}  // namespace quillboxapp
