/*
 * Runs the background jobs of the secrets tab against the key's secrets app: checking the device,
 * verifying or setting the PIN, listing, reading, computing OTPs, deleting, adding, importing and
 * editing credentials. Each constructor connects the job's result signal to Job::finished, so
 * emitting the result through report also ends the job. Jobs that need the PIN or a list of taken
 * names spawn a VerifyPinJob or ListCredentialsJob with spawn_then and continue in its callback;
 * editing builds on add and delete child jobs. Device calls go through on_key, and an empty result
 * makes the job return without reporting anything.
 */
#include "quillboxapp/secrets_tab/jobs.hpp"

#include <algorithm>
#include <limits>

#include "quillbox/logging.hpp"
#include "quillbox/qb3/secrets_errors.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"

namespace quillboxapp {

namespace {

using quillbox::SecureBytes;
using quillbox::qb3::SecretsApp;
using quillbox::qb3::SecretsAppException;

// A function-local static, created on first use and shared by every job in this file.
const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.secrets_tab");
    return logger;
}

QString text(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

// An empty value is treated as absent, so a present but empty field becomes nullopt and is not
// sent to the key.
std::optional<SecureBytes> non_empty(const std::optional<SecureBytes>& value) {
    return value && !value->empty() ? value : std::nullopt;
}

std::optional<quillbox::Bytes> non_empty(const std::optional<quillbox::Bytes>& value) {
    return value && !value->empty() ? value : std::nullopt;
}

}  // namespace

SecretsJob::SecretsJob(CommonUi& common_ui, DeviceDataPtr data)
    : Job(common_ui), data_(std::move(data)) {}

// --- CheckDeviceJob ------------------------------------------------------------------------

CheckDeviceJob::CheckDeviceJob(CommonUi& common_ui, DeviceDataPtr data)
    : SecretsJob(common_ui, std::move(data)) {
    connect(this, &CheckDeviceJob::device_checked, this, &Job::finished);
}

// The outcome depends on the device: if it fails to open, the error is logged and false is
// reported. A model other than QB3 ends the job with no result, and any error during the version
// check counts as incompatible.
void CheckDeviceJob::run() {
    std::unique_ptr<quillbox::cantrel::CantrelDevice> device;
    try {
        device = data()->open();
    } catch (const std::exception& failure) {
        log().info("check device job failed: {}", failure.what());
        report([&] { emit device_checked(false); });
        return;
    }
    if (device->model() != quillbox::Model::QB3) {
        end_silently();
        return;
    }
    bool compatible = false;
    try {
        SecretsApp app(*device);
        compatible = app.semver_equal_or_newer(SECRETS_APP_MIN_VERSION);
    } catch (const std::exception&) {
        compatible = false;
    }
    // The device is closed before the result is reported.
    device.reset();
    report([&] { emit device_checked(compatible); });
}

// --- VerifyPinJob --------------------------------------------------------------------------

VerifyPinJob::VerifyPinJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                           bool offer_new_pin)
    : SecretsJob(common_ui, std::move(data)),
      pin_(pin),
      set_pin_(offer_new_pin),
      request_(PinUi::next_request()) {
    connect(this, &VerifyPinJob::pin_verified, this, &Job::finished);
    // The request id obtained in the constructor ties dialog answers to this job. A typed PIN goes
    // to check_pin, a newly chosen PIN goes to set_pin, and cancelling reports failure.
    connect(this, &VerifyPinJob::query_pin, &pin_.ui, &PinUi::query);
    connect(this, &VerifyPinJob::choose_pin, &pin_.ui, &PinUi::choose);
    connection_ = pin_.ui.connect_actions(
        this, request_, [this](const SecureBytes& typed) { guarded([&] { check_pin(typed); }); },
        [this](const SecureBytes& typed) { guarded([&] { set_pin(typed); }); },
        [this] { verified(false); });
}

void VerifyPinJob::cleanup() {
    // Later dialogs belong to later jobs.
    connection_.disconnect();
}

// A present non-zero attempt counter means a PIN is set. The job tries a cached PIN first and
// otherwise asks for one, showing the retries left. A zero counter means the PIN is blocked. No
// counter means no PIN is set, so one is offered only when set_pin_ is true.
void VerifyPinJob::run() {
    const auto status = on_key([](SecretsApp& app) { return app.select(); });
    if (!status)
        return;
    const std::optional<std::uint64_t> counter = status->pin_attempt_counter;
    if (counter && *counter != 0) {
        if (const std::optional<SecureBytes> cached = pin_.cache.get(*data())) {
            check_pin(*cached);
        } else {
            // The clamp keeps the int cast from overflowing; a counter of 8 stays 8.
            const auto retries = std::min<std::uint64_t>(*counter, std::numeric_limits<int>::max());
            emit query_pin(request_, static_cast<int>(retries));
        }
    } else if (counter) {
        show_error(QString::fromLatin1(PIN_BLOCKED));
        verified(false);
    } else if (set_pin_) {
        emit choose_pin(request_);
    } else {
        verified(false);
    }
}

void VerifyPinJob::check_pin(const SecureBytes& pin) {
    try {
        const auto done = on_key([&](SecretsApp& app) {
            const auto prompt = touch_prompt();
            app.verify_pin_raw(pin);
        });
        if (!done)
            return;
    } catch (const SecretsAppException& failure) {
        // The cache is cleared on any secrets-app failure, so a wrong cached PIN is not tried
        // again on the next run.
        pin_.cache.clear();
        show_error(QString::fromLatin1(PIN_VALIDATION_FAILED) + text(failure));
        verified(false);
        return;
    }
    // Only a PIN the key accepted is cached.
    pin_.cache.update(*data(), pin);
    verified(true);
}

void VerifyPinJob::set_pin(const SecureBytes& pin) {
    // The outer optional is empty when on_key gave no result, which stops the job. The inner one
    // is empty when select reports no attempt counter.
    std::optional<std::optional<std::uint64_t>> counter;
    try {
        counter = on_key([&](SecretsApp& app) {
            {
                const auto prompt = touch_prompt();
                app.set_pin_raw(pin);
            }
            return app.select().pin_attempt_counter;
        });
    } catch (const SecretsAppException& failure) {
        show_error(QString::fromLatin1(PIN_NOT_SET) + QStringLiteral(": ") + text(failure));
        verified(false);
        return;
    }
    if (!counter)
        return;
    // The PIN counts as set only if a fresh select shows a non-zero counter; the same PIN is then
    // verified, which also caches it.
    if (*counter && **counter != 0) {
        check_pin(pin);
    } else {
        show_error(QString::fromLatin1(PIN_NOT_SET));
        verified(false);
    }
}

void VerifyPinJob::verified(bool ok) {
    // Once the job has finished, later calls do nothing, so a cancel that follows a result cannot
    // report twice.
    if (!is_finished())
        report([&] { emit pin_verified(ok); }, ok);
}

// --- ListCredentialsJob --------------------------------------------------------------------

ListCredentialsJob::ListCredentialsJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                                       bool pin_protected)
    : SecretsJob(common_ui, std::move(data)), pin_(pin), pin_protected_(pin_protected) {
    connect(this, &ListCredentialsJob::credentials_listed, this, &Job::finished);
}

// Without PIN protection the listing runs at once. Otherwise it runs after the PIN job whatever
// its result, and a failed verification first emits uncheck_checkbox(true).
void ListCredentialsJob::run() {
    if (!pin_protected_) {
        list();
        return;
    }
    spawn_then(std::make_unique<VerifyPinJob>(common_ui(), data(), pin_),
               &VerifyPinJob::pin_verified, [this](bool verified) {
                   if (!verified)
                       emit uncheck_checkbox(true);
                   list();
               });
}

void ListCredentialsJob::list() {
    std::optional<CredentialList> credentials;
    try {
        credentials = on_key([](SecretsApp& app) { return Credential::list(app); });
    } catch (const SecretsAppException& failure) {
        trigger_exception(failure);
        return;
    }
    if (credentials)
        report([&] { emit credentials_listed(*credentials); });
}

// --- Jobs on one credential ----------------------------------------------------------------

CredentialJob::CredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                             Credential credential)
    : SecretsJob(common_ui, std::move(data)), pin_(pin), credential_(std::move(credential)) {}

// The step runs at once for an unprotected credential. Otherwise it runs after the PIN job even
// when verification failed, because the bool is ignored.
void CredentialJob::after_pin(std::function<void()> step) {
    if (!credential_.is_protected) {
        step();
        return;
    }
    spawn_then(std::make_unique<VerifyPinJob>(common_ui(), data(), pin_),
               &VerifyPinJob::pin_verified, [step = std::move(step)](bool) { step(); });
}

GetCredentialJob::GetCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                                   Credential credential)
    : CredentialJob(common_ui, std::move(data), pin, std::move(credential)) {
    connect(this, &GetCredentialJob::received_credential, this, &Job::finished);
}

void GetCredentialJob::run() {
    // This prompt covers the PIN phase; read opens a new one for the device call.
    const auto prompt = touch_prompt();
    after_pin([this] { read(); });
}

void GetCredentialJob::read() {
    std::optional<quillbox::qb3::PasswordSafeEntry> entry;
    try {
        // Also after a PIN dialog, which ended the job's first prompt: a touch may be needed.
        const auto prompt = touch_prompt();
        entry = on_key([&](SecretsApp& app) { return app.get_credential(credential_.id); });
    } catch (const SecretsAppException& failure) {
        trigger_exception(failure);
        return;
    }
    if (!entry)
        return;
    credential_.extend_with_password_safe_entry(*entry);
    report([&] { emit received_credential(credential_); });
}

GenerateOtpJob::GenerateOtpJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                               Credential credential, Clock clock)
    : CredentialJob(common_ui, std::move(data), pin, std::move(credential)),
      clock_(std::move(clock)) {
    connect(this, &GenerateOtpJob::otp_generated, this, &Job::finished);
}

void GenerateOtpJob::run() {
    after_pin([this] { compute(); });
}

// TOTP sends the time step as the challenge, and HOTP sends none. With a period of 30 and now =
// 95, the step is 3 and the code is valid from 90 to 120. Any other kind raises a ValueError.
void GenerateOtpJob::compute() {
    OtpData data;
    std::optional<std::uint64_t> challenge;
    if (credential_.otp == OtpKind::TOTP) {
        const qint64 now = clock_().toSecsSinceEpoch();
        const auto step = static_cast<std::uint64_t>(now / TOTP_PERIOD_S);
        challenge = step;
        const auto start = static_cast<qint64>(step) * TOTP_PERIOD_S;
        data.validity = std::pair(QDateTime::fromSecsSinceEpoch(start),
                                  QDateTime::fromSecsSinceEpoch(start + TOTP_PERIOD_S));
    } else if (credential_.otp != OtpKind::HOTP) {
        trigger_exception(
            quillbox::ValueError("Unexpected OTP kind: " + credential_.kind_text().toStdString()));
        return;
    }
    std::optional<SecureBytes> code;
    try {
        code = on_key([&](SecretsApp& app) {
            const auto prompt = touch_prompt();
            return app.calculate(credential_.id, challenge);
        });
    } catch (const SecretsAppException& failure) {
        trigger_exception(failure);
        return;
    }
    if (!code)
        return;
    // The code is moved into the result so no second copy of it is kept in this job.
    data.otp = std::move(*code);
    report([&] { emit otp_generated(data); });
}

DeleteCredentialJob::DeleteCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                                         Credential credential)
    : CredentialJob(common_ui, std::move(data), pin, std::move(credential)) {
    connect(this, &DeleteCredentialJob::credential_deleted, this, &Job::finished);
}

void DeleteCredentialJob::run() {
    const auto prompt = touch_prompt();
    after_pin([this] { remove(); });
}

void DeleteCredentialJob::remove() {
    try {
        const auto prompt = touch_prompt();
        const auto done = on_key([&](SecretsApp& app) { app.delete_credential(credential_.id); });
        if (!done)
            return;
    } catch (const SecretsAppException& failure) {
        trigger_exception(failure);
        return;
    }
    report([&] { emit credential_deleted(credential_); });
}

// --- AddCredentialJob ----------------------------------------------------------------------

AddCredentialJob::AddCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                                   Credential credential, std::optional<SecureBytes> secret)
    : CredentialJob(common_ui, std::move(data), pin, std::move(credential)),
      secret_(std::move(secret)) {
    connect(this, &AddCredentialJob::credential_added, this, &Job::finished);
}

// A name is taken when some listed credential has the same id; only then is the PIN asked for, if
// the credential is protected.
void AddCredentialJob::run() {
    // Listing everything (the PIN is asked for when needed) tells whether the name is taken.
    spawn_then(std::make_unique<ListCredentialsJob>(common_ui(), data(), pin_, true),
               &ListCredentialsJob::credentials_listed, [this](const CredentialList& listed) {
                   const bool taken =
                       std::any_of(listed.begin(), listed.end(),
                                   [&](const Credential& c) { return c.id == credential_.id; });
                   if (taken) {
                       trigger_error(QStringLiteral("A credential with the name %1 already exists.")
                                         .arg(credential_.name()));
                       return;
                   }
                   if (!credential_.is_protected) {
                       register_credential();
                       return;
                   }
                   // offer_new_pin is true, so a key without a PIN lets the user choose one before
                   // registering a protected credential.
                   spawn_then(std::make_unique<VerifyPinJob>(common_ui(), data(), pin_, true),
                              &VerifyPinJob::pin_verified, [this](bool verified) {
                                  if (verified) {
                                      register_credential();
                                  } else {
                                      end_silently();
                                  }
                              });
               });
}

// Kind and secret are set only for OTP or other kinds, and the secret is empty when none was
// given. Algorithm and digits are set only for OTP, and the initial counter only for HOTP.
void AddCredentialJob::register_credential() {
    quillbox::qb3::CredentialRegistration registration;
    registration.touch_button_required = credential_.touch_required;
    registration.pin_based_encryption = credential_.is_protected;
    if (credential_.otp || credential_.other) {
        registration.kind =
            credential_.otp ? raw_kind(*credential_.otp) : raw_kind(*credential_.other);
        registration.secret = secret_.value_or(SecureBytes());
    }
    if (credential_.otp) {
        registration.algorithm = credential_.algorithm;
        registration.digits = credential_.digits;
        if (credential_.otp == OtpKind::HOTP)
            registration.initial_counter_value = credential_.counter;
    }
    registration.login = non_empty(credential_.login);
    registration.password = non_empty(credential_.password);
    registration.metadata = non_empty(credential_.comment);
    try {
        const auto done = on_key([&](SecretsApp& app) {
            const auto prompt = touch_prompt();
            app.register_credential(credential_.id, registration);
        });
        if (!done)
            return;
    } catch (const SecretsAppException& failure) {
        trigger_exception(failure);
        return;
    }
    report([&] { emit credential_added(credential_); });
}

// --- ImportCredentialsJob ------------------------------------------------------------------

ImportCredentialsJob::ImportCredentialsJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                                           CredentialImports imports)
    : SecretsJob(common_ui, std::move(data)), pin_(pin), imports_(std::move(imports)) {
    connect(this, &ImportCredentialsJob::credentials_imported, this, &Job::finished);
}

void ImportCredentialsJob::run() {
    // One listing (with the PIN when the key has one) tells every name that is taken.
    spawn_then(std::make_unique<ListCredentialsJob>(common_ui(), data(), pin_, true),
               &ListCredentialsJob::credentials_listed,
               [this](const CredentialList& listed) { add_all(listed); });
}

// Each import gets one line in results. The taken set also grows with names added in this run, so
// a name repeated within the imports is added once and reported as existing afterwards. A
// secrets-app failure on one import is recorded and the loop goes on, but an empty on_key result
// stops the whole job without a report.
void ImportCredentialsJob::add_all(const CredentialList& listed) {
    std::set<quillbox::Bytes> taken;
    for (const Credential& credential : listed)
        taken.insert(credential.id);
    QStringList results;
    int added = 0;
    for (CredentialImport& import : imports_) {
        const Credential& credential = import.credential;
        if (taken.contains(credential.id)) {
            results << QStringLiteral("Not added %1: a credential with this name already exists")
                           .arg(credential.name());
            continue;
        }
        quillbox::qb3::CredentialRegistration registration;
        // An import without an OTP kind is registered as TOTP.
        registration.kind = credential.otp ? raw_kind(*credential.otp) : quillbox::qb3::Kind::Totp;
        registration.algorithm = credential.algorithm;
        registration.digits = credential.digits;
        registration.initial_counter_value = credential.counter;
        // The secret is moved out of the import, so imports_ cannot be registered a second time.
        registration.secret = std::move(import.secret);
        try {
            const auto done = on_key(
                [&](SecretsApp& app) { app.register_credential(credential.id, registration); });
            if (!done)
                return;
            taken.insert(credential.id);
            ++added;
            results << QStringLiteral("Added %1").arg(credential.name());
        } catch (const SecretsAppException& failure) {
            results << QStringLiteral("Not added %1: %2")
                           .arg(credential.name(), QString::fromStdString(failure.what()));
        }
    }
    report([&] { emit credentials_imported(results, added); }, added > 0);
}

// --- EditCredentialJob ---------------------------------------------------------------------

EditCredentialJob::EditCredentialJob(CommonUi& common_ui, DeviceDataPtr data, PinContext pin,
                                     Credential credential, std::optional<SecureBytes> secret,
                                     quillbox::Bytes old_id)
    : CredentialJob(common_ui, std::move(data), pin, std::move(credential)),
      secret_(std::move(secret)),
      old_id_(std::move(old_id)) {
    connect(this, &EditCredentialJob::credential_edited, this, &Job::finished);
}

void EditCredentialJob::run() {
    spawn_then(std::make_unique<ListCredentialsJob>(common_ui(), data(), pin_, true),
               &ListCredentialsJob::credentials_listed,
               [this](const CredentialList& listed) { this->listed(listed); });
}

// The old id must still exist on the key, and a changed id must not collide with another entry;
// keeping the same id is always allowed here.
void EditCredentialJob::listed(const CredentialList& credentials) {
    for (const Credential& credential : credentials)
        listed_ids_.insert(credential.id);
    if (!listed_ids_.contains(old_id_)) {
        trigger_error(QStringLiteral("A credential with the name %1 does not exists.")
                          .arg(QString::fromStdString(quillbox::escape_bytes(old_id_))));
        return;
    }
    if (credential_.id != old_id_ && listed_ids_.contains(credential_.id)) {
        trigger_error(QStringLiteral("A credential with the name %1 does already exist.")
                          .arg(credential_.name()));
        return;
    }
    if (!credential_.is_protected) {
        write();
        return;
    }
    spawn_then(std::make_unique<VerifyPinJob>(common_ui(), data(), pin_, true),
               &VerifyPinJob::pin_verified, [this](bool verified) {
                   if (verified) {
                       write();
                   } else {
                       end_silently();
                   }
               });
}

// Without a new secret the entry is updated in place. A new secret under a new name adds the new
// entry, then deletes the old one. A new secret under the same name first renames the old entry
// aside, then adds the new one and deletes the moved entry.
void EditCredentialJob::write() {
    if (!credential_.new_secret) {
        update_in_place();
    } else if (credential_.id != old_id_) {
        replace(old_id_);
    } else {
        // The new entry takes the old name, so the old one moves aside until it is deleted.
        quillbox::Bytes temporary(old_id_.size() + 2, '_');
        std::copy(old_id_.begin(), old_id_.end(), temporary.begin() + 2);
        while (listed_ids_.contains(temporary))
            temporary.push_back('_');
        try {
            const auto done = on_key([&](SecretsApp& app) {
                const auto prompt = touch_prompt();
                app.rename_credential(old_id_, temporary);
            });
            if (!done)
                return;
        } catch (const SecretsAppException& failure) {
            trigger_exception(failure);
            return;
        }
        replace(temporary);
    }
}

// new_name is sent only when the id changed, and empty login, password and comment fields are left
// out of the update.
void EditCredentialJob::update_in_place() {
    quillbox::qb3::CredentialUpdate update;
    update.touch_button = credential_.touch_required;
    if (credential_.id != old_id_)
        update.new_name = credential_.id;
    update.login = non_empty(credential_.login);
    update.password = non_empty(credential_.password);
    update.metadata = non_empty(credential_.comment);
    try {
        const auto done = on_key([&](SecretsApp& app) {
            const auto prompt = touch_prompt();
            app.update_credential(old_id_, update);
        });
        if (!done)
            return;
    } catch (const SecretsAppException& failure) {
        trigger_exception(failure);
        return;
    }
    report([&] { emit credential_edited(credential_); });
}

// The delete is spawned only from the add job's credential_added callback, so the old entry is
// removed only after the new one is registered. The old entry takes the new entry's protection and
// touch flags, so the delete job asks for the PIN as needed. result_ keeps the added credential
// for the final report.
void EditCredentialJob::replace(const quillbox::Bytes& old_id) {
    spawn_then(std::make_unique<AddCredentialJob>(common_ui(), data(), pin_, credential_, secret_),
               &AddCredentialJob::credential_added, [this, old_id](const Credential& added) {
                   result_ = added;
                   Credential old;
                   old.id = old_id;
                   old.is_protected = added.is_protected;
                   old.touch_required = added.touch_required;
                   spawn_then(std::make_unique<DeleteCredentialJob>(common_ui(), data(), pin_, old),
                              &DeleteCredentialJob::credential_deleted, [this](const Credential&) {
                                  report([&] { emit credential_edited(result_); });
                              });
               });
}

}  // namespace quillboxapp
