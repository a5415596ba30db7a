#include "quillboxapp/secrets_tab/worker.hpp"

namespace quillboxapp {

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
}

void SecretsWorker::set_clock(Clock clock) {
    std::lock_guard lock(clock_mutex_);
    clock_ = std::move(clock);
}

Clock SecretsWorker::clock() const {
    std::lock_guard lock(clock_mutex_);
    return clock_;
}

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

}  // namespace quillboxapp
