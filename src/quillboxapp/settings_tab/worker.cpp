/*
 * Turns each request of the Settings tab into one job. Every slot builds the matching job from the
 * common UI, the key's data and any extra values, links the job's result signal to the worker
 * signal of the same name with the key's data put in front, and hands the job to run(). PINs are
 * moved into wiped buffers before a job gets them. The passkey list and delete jobs both get
 * fido_pin_cache_, and both report through the one passkeys signal, so the tab reads a single
 * answer shape for either.
 */
#include "quillboxapp/settings_tab/worker.hpp"

#include "quillbox/secure_bytes.hpp"
#include "quillboxapp/settings_tab/jobs.hpp"

namespace quillboxapp {

namespace {

// The PIN as UTF-8 in a buffer that is wiped, with the intermediate copy wiped too.
quillbox::SecureBytes secret(const QString& pin) {
    QByteArray utf8 = pin.toUtf8();
    quillbox::SecureBytes bytes(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // The wipe comes only after the SecureBytes has been built from the view, so the returned
    // buffer is left as the one place that holds the PIN bytes.
    quillbox::secure_wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return bytes;
}

// Creates the job, forwards its result signal to the worker's signal of the same name, with the
// key in front, and runs it.
template <class JobType, class JobSignal, class WorkerSignal, class... Args>
void start(SettingsWorker& worker, JobSignal job_signal, WorkerSignal worker_signal,
           const DeviceDataPtr& data, Args&&... args) {
    // JobType's constructor takes the common UI, the key's data and then the extra arguments in
    // order; for example, SaveFidoPinJob gets the old PIN and then the new one.
    auto job = std::make_unique<JobType>(worker.common_ui(), data, std::forward<Args>(args)...);
    // The worker is the context object, so the lambda runs with the worker and goes away with it.
    // `data` is captured by value, so the result names the key the job was started for even if the
    // tab has moved on since.
    QObject::connect(job.get(), job_signal, &worker,
                     [&worker, worker_signal, data](const auto&... values) {
                         // `values...` are whatever the job's signal carries; for status_fido that
                         // is the Info and the retries count, so the worker emits (data, info,
                         // retries).
                         emit(worker.*worker_signal)(data, values...);
                     });
    // The connection is made before run(), so any result the job emits once it runs reaches the
    // lambda.
    worker.run(std::move(job));
}

}  // namespace

SettingsWorker::SettingsWorker(CommonUi& common_ui, QObject* parent) : Worker(common_ui, parent) {
    // The types are registered so that they can travel through queued signals between the worker's
    // thread and the tab.
    qRegisterMetaType<quillbox::fido2::Info>();
    qRegisterMetaType<quillbox::qb3::SelectResponse>();
    qRegisterMetaType<DeviceDataPtr>();
    qRegisterMetaType<PasskeysResult>();
}

void SettingsWorker::fido_status(const DeviceDataPtr& data) {
    start<CheckFidoPinStatus>(*this, &CheckFidoPinStatus::status_fido, &SettingsWorker::status_fido,
                              data);
}

void SettingsWorker::passwords_status(const DeviceDataPtr& data) {
    start<CheckPasswordsInfo>(*this, &CheckPasswordsInfo::info_passwords,
                              &SettingsWorker::info_passwords, data);
}

void SettingsWorker::fido_change_pw(const DeviceDataPtr& data, const QString& old_pin,
                                    const QString& new_pin) {
    start<SaveFidoPinJob>(*this, &SaveFidoPinJob::change_pw_fido, &SettingsWorker::change_pw_fido,
                          data, secret(old_pin), secret(new_pin));
}

void SettingsWorker::passwords_change_pw(const DeviceDataPtr& data, const QString& old_pin,
                                         const QString& new_pin) {
    start<SavePasswordsPinJob>(*this, &SavePasswordsPinJob::change_pw_passwords,
                               &SettingsWorker::change_pw_passwords, data, secret(old_pin),
                               secret(new_pin));
}

void SettingsWorker::fido_reset(const DeviceDataPtr& data) {
    start<ResetFido>(*this, &ResetFido::reset_fido, &SettingsWorker::reset_fido, data);
}

void SettingsWorker::passwords_reset(const DeviceDataPtr& data) {
    start<ResetPasswords>(*this, &ResetPasswords::reset_passwords, &SettingsWorker::reset_passwords,
                          data);
}

}  // namespace quillboxapp

namespace quillboxapp {

void SettingsWorker::passkeys_list(const DeviceDataPtr& data, const QString& pin) {
    std::optional<quillbox::SecureBytes> typed;
    // An empty field leaves `typed` unset, so the job gets no typed PIN at all rather than an
    // empty one.
    if (!pin.isEmpty())
        typed = secret(pin);
    start<ListPasskeys>(*this, &ListPasskeys::passkeys, &SettingsWorker::passkeys, data,
                        fido_pin_cache_, std::move(typed));
}

void SettingsWorker::passkeys_delete(const DeviceDataPtr& data, const QByteArray& credential_id) {
    // A delete gives no PIN of its own; only the cache is passed along with the credential id.
    start<DeletePasskey>(*this, &DeletePasskey::passkeys, &SettingsWorker::passkeys, data,
                         fido_pin_cache_, credential_id);
}

}  // namespace quillboxapp
