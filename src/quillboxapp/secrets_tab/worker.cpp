#include "quillboxapp/secrets_tab/worker.hpp"

namespace quillboxapp {

SecretsWorker::SecretsWorker(CommonUi& common_ui, PinUi& pin_ui)
    : Worker(common_ui), pin_ui_(pin_ui), clock_([] { return QDateTime::currentDateTime(); }) {
    qRegisterMetaType<Credential>();
    qRegisterMetaType<CredentialList>();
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

void SecretsWorker::check_device(const DeviceDataPtr& data) {
    auto job = std::make_unique<CheckDeviceJob>(common_ui(), data);
    connect(job.get(), &CheckDeviceJob::device_checked, this, &SecretsWorker::device_checked);
    run(std::move(job));
}

void SecretsWorker::refresh_credentials(const DeviceDataPtr& data, bool pin_protected) {
    auto job = std::make_unique<ListCredentialsJob>(common_ui(), data, pin(), pin_protected);
    connect(job.get(), &ListCredentialsJob::credentials_listed, this,
            &SecretsWorker::credentials_listed);
    connect(job.get(), &ListCredentialsJob::uncheck_checkbox, this,
            &SecretsWorker::uncheck_checkbox);
    run(std::move(job));
}

void SecretsWorker::get_credential(const DeviceDataPtr& data, const Credential& credential) {
    auto job = std::make_unique<GetCredentialJob>(common_ui(), data, pin(), credential);
    connect(job.get(), &GetCredentialJob::received_credential, this,
            &SecretsWorker::received_credential);
    run(std::move(job));
}

void SecretsWorker::generate_otp(const DeviceDataPtr& data, const Credential& credential) {
    auto job = std::make_unique<GenerateOtpJob>(common_ui(), data, pin(), credential, clock());
    connect(job.get(), &GenerateOtpJob::otp_generated, this, &SecretsWorker::otp_generated);
    run(std::move(job));
}

void SecretsWorker::delete_credential(const DeviceDataPtr& data, const Credential& credential) {
    auto job = std::make_unique<DeleteCredentialJob>(common_ui(), data, pin(), credential);
    connect(job.get(), &DeleteCredentialJob::credential_deleted, this,
            &SecretsWorker::credential_deleted);
    run(std::move(job));
}

void SecretsWorker::add_credential(const DeviceDataPtr& data, const Credential& credential,
                                   const std::optional<quillbox::SecureBytes>& secret) {
    auto job = std::make_unique<AddCredentialJob>(common_ui(), data, pin(), credential, secret);
    connect(job.get(), &AddCredentialJob::credential_added, this, &SecretsWorker::credential_added);
    run(std::move(job));
}

void SecretsWorker::edit_credential(const DeviceDataPtr& data, const Credential& credential,
                                    const std::optional<quillbox::SecureBytes>& secret,
                                    const quillbox::Bytes& old_id) {
    auto job =
        std::make_unique<EditCredentialJob>(common_ui(), data, pin(), credential, secret, old_id);
    connect(job.get(), &EditCredentialJob::credential_edited, this,
            &SecretsWorker::credential_edited);
    run(std::move(job));
}

}  // namespace quillboxapp
