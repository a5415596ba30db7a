/*
 * Runs the Settings tab's key requests on the worker. Each run opens the key through open_key
 * inside its own scope, so the connection is closed before the next open and before results are
 * signalled. Success goes through report_success; failures go through report_error or show_error.
 * The job then emits its result signal, which each constructor connects to Job::finished. The
 * Passwords jobs act only on QB3 devices and end other devices with a bare finished.
 */
#include "quillboxapp/settings_tab/jobs.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/fido2/client_pin.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillboxapp/device_data.hpp"

namespace quillboxapp {

namespace {

using quillbox::fido2::ClientPin;
using quillbox::fido2::Fido2Device;
using quillbox::qb3::SecretsApp;
using quillbox::qb3::SecretsAppException;

// A function-local static, built on the first log call.
const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.settings_tab");
    return logger;
}

QString text_of(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

// The secrets app exists only on QB3 devices, so the Passwords jobs use this to refuse other
// models.
bool is_qb3(const quillbox::cantrel::CantrelDevice& device) {
    return dynamic_cast<const quillbox::qb3::QB3*>(&device) != nullptr;
}

// An absent clientPin option counts as no PIN set.
bool fido_pin_set(const Fido2Device& fido) {
    return fido.info().client_pin().value_or(false);
}

}  // namespace

SettingsJob::SettingsJob(CommonUi& common_ui, DeviceDataPtr data)
    : Job(common_ui), data_(std::move(data)) {}

std::unique_ptr<quillbox::cantrel::CantrelDevice> SettingsJob::open_key() const {
    // Checked before opening, so a key in its bootloader gets no traffic at all.
    if (data_->is_bootloader())
        throw quillbox::Error(fmt::format("The {} at {} is in its bootloader and cannot answer",
                                          quillbox::to_string(data_->model()), data_->path()));
    return data_->open();
}

void SettingsJob::post(const QString& text) const {
    emit common_ui().info->info(text);
}

void SettingsJob::report_error(const QString& message) const {
    show_error(class_name() + QStringLiteral(" - ") + message);
}

CheckFidoPinStatus::CheckFidoPinStatus(CommonUi& common_ui, DeviceDataPtr data)
    : SettingsJob(common_ui, std::move(data)) {
    connect(this, &CheckFidoPinStatus::status_fido, this, &Job::finished);
}

void CheckFidoPinStatus::run() {
    quillbox::fido2::Info info;
    // -1 remains when the key does not answer getPINRetries, and the tab shows it as unknown.
    int retries = -1;
    {
        // The connection lives only in this block and is closed before the result is signalled.
        auto device = open_key();
        auto fido = Fido2Device::on(device->device());
        ClientPin client(*fido);
        try {
            retries = client.get_pin_retries();
        } catch (const quillbox::Error& e) {
            // The count is then shown as unknown; the status itself is still worth showing.
            log().info("getPINRetries failed: {}", e.what());
        }
        info = fido->info();
    }
    report_success();
    emit status_fido(info, retries);
}

CheckPasswordsInfo::CheckPasswordsInfo(CommonUi& common_ui, DeviceDataPtr data)
    : SettingsJob(common_ui, std::move(data)) {
    connect(this, &CheckPasswordsInfo::info_passwords, this, &Job::finished);
}

void CheckPasswordsInfo::run() {
    quillbox::qb3::SelectResponse select;
    {
        auto device = open_key();
        // On a non-QB3 device the job ends through finished alone, and info_passwords is never
        // emitted.
        if (!is_qb3(*device)) {
            emit finished();
            return;
        }
        select = SecretsApp(*device).select();
    }
    report_success();
    // A counter of 0 (a blocked PIN) still means that a PIN is set.
    emit info_passwords(select.pin_attempt_counter.has_value(), select);
}

SaveFidoPinJob::SaveFidoPinJob(CommonUi& common_ui, DeviceDataPtr data,
                               quillbox::SecureBytes old_pin, quillbox::SecureBytes new_pin)
    : SettingsJob(common_ui, std::move(data)),
      old_pin_(std::move(old_pin)),
      new_pin_(std::move(new_pin)) {
    connect(this, &SaveFidoPinJob::change_pw_fido, this, &Job::finished);
}

// Two connections are used: the first only reads whether a PIN exists and is closed before the
// change. With no PIN set, set_pin is used and old_pin_ is ignored.
void SaveFidoPinJob::run() {
    bool pin_set = false;
    {
        auto device = open_key();
        pin_set = fido_pin_set(*Fido2Device::on(device->device()));
    }
    try {
        auto device = open_key();
        auto fido = Fido2Device::on(device->device());
        ClientPin client(*fido);
        if (pin_set) {
            client.change_pin(old_pin_, new_pin_);
            post(settings_text::FIDO_PIN_CHANGED);
        } else {
            client.set_pin(new_pin_);
            post(settings_text::FIDO_PIN_SET);
        }
        report_success();
    } catch (const std::exception& e) {
        report_error(settings_text::FIDO_PIN_FAILED + text_of(e));
    }
    // Both PINs are wiped on the success path and the error path before the tab hears the result.
    old_pin_.wipe();
    new_pin_.wipe();
    emit change_pw_fido();
}

SavePasswordsPinJob::SavePasswordsPinJob(CommonUi& common_ui, DeviceDataPtr data,
                                         quillbox::SecureBytes old_pin,
                                         quillbox::SecureBytes new_pin)
    : SettingsJob(common_ui, std::move(data)),
      old_pin_(std::move(old_pin)),
      new_pin_(std::move(new_pin)) {
    connect(this, &SavePasswordsPinJob::change_pw_passwords, this, &Job::finished);
}

void SavePasswordsPinJob::run() {
    bool pin_set = false;
    {
        auto device = open_key();
        if (!is_qb3(*device)) {
            emit finished();
            return;
        }
        // The attempt counter is present exactly when a PIN is set.
        pin_set = SecretsApp(*device).select().pin_attempt_counter.has_value();
    }
    {
        // The touch prompt stays up for the whole change and closes when this block ends.
        auto prompt = touch_prompt();
        auto device = open_key();
        SecretsApp app(*device);
        try {
            if (pin_set)
                app.change_pin_raw(old_pin_, new_pin_);
            else
                app.set_pin_raw(new_pin_);
            post(settings_text::PASSWORDS_PIN_CHANGED);
            report_success();
        } catch (const SecretsAppException& e) {
            // Shown without the class-name prefix that report_error adds.
            show_error(settings_text::PASSWORDS_PIN_FAILED + text_of(e));
        }
    }
    old_pin_.wipe();
    new_pin_.wipe();
    emit change_pw_passwords();
}

ResetFido::ResetFido(CommonUi& common_ui, DeviceDataPtr data)
    : SettingsJob(common_ui, std::move(data)) {
    connect(this, &ResetFido::reset_fido, this, &Job::finished);
}

void ResetFido::run() {
    {
        auto device = open_key();
        auto fido = Fido2Device::on(device->device());
        try {
            {
                // The prompt is scoped to the reset call alone, so it closes before the status
                // line is posted.
                auto prompt = touch_prompt();
                fido->reset();
            }
            post(settings_text::FIDO_RESET_DONE);
            report_success();
        } catch (const quillbox::CtapError& e) {
            // An authenticator takes a reset only just after power-up.
            if (e.code() == quillbox::ctap_code::NOT_ALLOWED)
                show_error(settings_text::FIDO_RESET_TOO_LATE);
            else
                report_error(settings_text::FIDO_RESET_FAILED + text_of(e));
        } catch (const quillbox::Error& e) {
            // Any other library error ends in the same failure text as a non-refusal CTAP error.
            report_error(settings_text::FIDO_RESET_FAILED + text_of(e));
        }
    }
    // Emitted after every outcome that is caught, so the tab always hears back.
    emit reset_fido();
}

ResetPasswords::ResetPasswords(CommonUi& common_ui, DeviceDataPtr data)
    : SettingsJob(common_ui, std::move(data)) {
    connect(this, &ResetPasswords::reset_passwords, this, &Job::finished);
}

void ResetPasswords::run() {
    {
        auto device = open_key();
        if (!is_qb3(*device)) {
            emit finished();
            return;
        }
        try {
            {
                auto prompt = touch_prompt();
                // The touch prompt covers only the reset call; the success text follows once it
                // has closed.
                SecretsApp(*device).reset();
            }
            post(settings_text::PASSWORDS_RESET_DONE);
            report_success();
        } catch (const SecretsAppException& e) {
            report_error(settings_text::PASSWORDS_RESET_FAILED + text_of(e));
        }
    }
    emit reset_passwords();
}

}  // namespace quillboxapp
