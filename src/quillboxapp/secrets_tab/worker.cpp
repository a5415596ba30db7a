/*
 * Turns each request of the Passwords tab into a job for one key, giving the job the cached PIN
 * and, for codes, the clock, and re-emits the job's answers with the key data the job was made
 * for. Every job except the QR scan goes through run(). The scan runs to its end inside its own
 * call. The clock is shared under a mutex, so set_clock and clock() may be called from different
 * threads.
 */
#include "quillboxapp/secrets_tab/worker.hpp"

namespace quillboxapp {

// Registers the types the signals carry so that queued connections between threads can copy them.
// A type left out here could not be passed between threads.
SecretsWorker::SecretsWorker(CommonUi& common_ui, PinUi& pin_ui)
    : Worker(common_ui), pin_ui_(pin_ui), clock_([] { return QDateTime::currentDateTime(); }) {
    qRegisterMetaType<Credential>();
    qRegisterMetaType<CredentialList>();
    qRegisterMetaType<CredentialImports>();
    qRegisterMetaType<OtpData>();
    qRegisterMetaType<quillbox::SecureBytes>();
    qRegisterMetaType<std::optional<quillbox::SecureBytes>>();
    qRegisterMetaType<quillbox::Bytes>();
    qRegisterMetaType<DeviceDataPtr>();
    qRegisterMetaType<QrTexts>();
    qRegisterMetaType<ScanCancel>();
}

void SecretsWorker::set_clock(Clock clock) {
    std::lock_guard lock(clock_mutex_);
    clock_ = std::move(clock);
}

// Returns a copy taken under the lock, so a job keeps the clock it was given even if set_clock
// replaces it later.
Clock SecretsWorker::clock() const {
    std::lock_guard lock(clock_mutex_);
    return clock_;
}

// Connects one job signal to one worker signal. The key data is captured once, when the job is
// connected, and is put before the job's own values. The tab uses it to drop answers for a key it
// no longer shows.
template <class JobType, class JobSignal, class WorkerSignal>
void SecretsWorker::forward(JobType* job, JobSignal job_signal, WorkerSignal worker_signal) {
    connect(job, job_signal, this,
            [this, worker_signal, data = job->data()](const auto&... values) {
                emit(this->*worker_signal)(data, values...);
            });
}

void SecretsWorker::check_device(const DeviceDataPtr& data) {
    auto job = std::make_unique<CheckDeviceJob>(common_ui(), data);
    forward(job.get(), &CheckDeviceJob::device_checked, &SecretsWorker::device_checked);
    run(std::move(job));
}

void SecretsWorker::refresh_credentials(const DeviceDataPtr& data, bool pin_protected) {
    // The listing job has two answers, the list and the checkbox state, and both are forwarded.
    auto job = std::make_unique<ListCredentialsJob>(common_ui(), data, pin(), pin_protected);
    forward(job.get(), &ListCredentialsJob::credentials_listed, &SecretsWorker::credentials_listed);
    forward(job.get(), &ListCredentialsJob::uncheck_checkbox, &SecretsWorker::uncheck_checkbox);
    run(std::move(job));
}

void SecretsWorker::get_credential(const DeviceDataPtr& data, const Credential& credential) {
    auto job = std::make_unique<GetCredentialJob>(common_ui(), data, pin(), credential);
    forward(job.get(), &GetCredentialJob::received_credential, &SecretsWorker::received_credential);
    run(std::move(job));
}

void SecretsWorker::generate_otp(const DeviceDataPtr& data, const Credential& credential) {
    // The clock is read once, here, so the code and its period come from the clock in force when
    // the request arrived.
    auto job = std::make_unique<GenerateOtpJob>(common_ui(), data, pin(), credential, clock());
    forward(job.get(), &GenerateOtpJob::otp_generated, &SecretsWorker::otp_generated);
    run(std::move(job));
}

void SecretsWorker::delete_credential(const DeviceDataPtr& data, const Credential& credential) {
    auto job = std::make_unique<DeleteCredentialJob>(common_ui(), data, pin(), credential);
    forward(job.get(), &DeleteCredentialJob::credential_deleted,
            &SecretsWorker::credential_deleted);
    run(std::move(job));
}

void SecretsWorker::add_credential(const DeviceDataPtr& data, const Credential& credential,
                                   const std::optional<quillbox::SecureBytes>& secret) {
    auto job = std::make_unique<AddCredentialJob>(common_ui(), data, pin(), credential, secret);
    forward(job.get(), &AddCredentialJob::credential_added, &SecretsWorker::credential_added);
    run(std::move(job));
}

void SecretsWorker::import_credentials(const DeviceDataPtr& data,
                                       const CredentialImports& imports) {
    auto job = std::make_unique<ImportCredentialsJob>(common_ui(), data, pin(), imports);
    forward(job.get(), &ImportCredentialsJob::credentials_imported,
            &SecretsWorker::credentials_imported);
    run(std::move(job));
}

void SecretsWorker::edit_credential(const DeviceDataPtr& data, const Credential& credential,
                                    const std::optional<quillbox::SecureBytes>& secret,
                                    const quillbox::Bytes& old_id) {
    auto job =
        std::make_unique<EditCredentialJob>(common_ui(), data, pin(), credential, secret, old_id);
    forward(job.get(), &EditCredentialJob::credential_edited, &SecretsWorker::credential_edited);
    run(std::move(job));
}

void SecretsWorker::scan_qr_codes(const QList<QImage>& pictures, const QString& file,
                                  const ScanCancel& cancel, qint64 time_limit_ms) {
    // Not through run(): a scan must not make the window busy, which would keep the user from
    // cancelling it. It ends within its run, so it goes with this call.
    ScanQrCodesJob job(common_ui(), pictures, file, cancel,
                       std::chrono::milliseconds(time_limit_ms));
    // The job is a local in this thread, so its signals reach these lambdas directly while run()
    // runs. That keeps the reference to `answered` valid.
    bool answered = false;
    connect(&job, &ScanQrCodesJob::qr_codes_scanned, this, [this, &answered](const QrTexts& texts) {
        answered = true;
        emit qr_codes_scanned(texts);
    });
    connect(&job, &ScanQrCodesJob::qr_scan_failed, this, [this, &answered](const QString& message) {
        answered = true;
        emit qr_scan_failed(message);
    });
    // An exception is handed to the job's failure handling under its name instead of escaping this
    // call.
    try {
        job.run();
    } catch (...) {
        job.end_after_failure(std::current_exception(), "job ScanQrCodesJob");
    }
    // A failure the error dialog reports still ends the tab's scanning state.
    if (!answered)
        emit qr_scan_failed(QStringLiteral("The picture could not be scanned"));
}

}  // namespace quillboxapp
