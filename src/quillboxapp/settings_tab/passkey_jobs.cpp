/*
 * Lists a key's passkeys or deletes one and lists again, with the FIDO2 PIN the user just typed or
 * the cached one. with_manager opens the key, refuses keys that lack credential management or a
 * PIN, and runs the job's work with a CredentialManagement. It then folds every outcome into a
 * single PasskeysResult signal. A refused PIN is forgotten from the cache, and a typed PIN is
 * cached only after it worked.
 */
#include "quillboxapp/settings_tab/passkey_jobs.hpp"

#include "quillbox/errors.hpp"
#include "quillbox/fido2/client_pin.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"

namespace quillboxapp {

namespace {

using quillbox::fido2::CredentialManagement;
using quillbox::fido2::PasskeyInventory;

// These codes mean the PIN was refused or is blocked, and they lead to PinNeeded rather than
// Unavailable.
bool is_pin_refusal(std::uint8_t code) {
    namespace ctap = quillbox::ctap_code;
    return code == ctap::PIN_INVALID || code == ctap::PIN_BLOCKED || code == ctap::PIN_AUTH_BLOCKED;
}

// A non-owning view; it stays valid only while `bytes` lives unchanged, and credential_id_ lives
// as long as the job.
quillbox::ByteView view_of(const QByteArray& bytes) {
    return quillbox::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size()));
}

}  // namespace

PasskeysJob::PasskeysJob(CommonUi& common_ui, DeviceDataPtr data, PinCache& cache,
                         std::optional<quillbox::SecureBytes> typed)
    : SettingsJob(common_ui, std::move(data)), cache_(cache), typed_(std::move(typed)) {
    connect(this, &PasskeysJob::passkeys, this, &Job::finished);
}

template <class Work>
void PasskeysJob::with_manager(Work&& work) {
    // Starts as PinNeeded with no message: when no PIN was typed and none is cached, no branch
    // below changes it, so the page asks for one.
    PasskeysResult result;
    // The typed PIN is taken over here, so that it is wiped however the job ends. The cache is
    // read and filled while the key is not open: it may ask the key for its UUID.
    std::optional<quillbox::SecureBytes> pin = std::move(typed_);
    // A moved-from optional still holds a value, so the member is reset explicitly.
    typed_.reset();
    const bool typed = pin.has_value();
    if (!typed)
        pin = cache_.get(*data_);
    const auto fail = [&](const QString& text) {
        report_error(text);
        result.outcome = PasskeysResult::Outcome::Unavailable;
        result.message = text;
    };
    try {
        {
            auto device = open_key();
            auto fido = quillbox::fido2::Fido2Device::on(device->device());
            // What the key cannot do is said before a PIN is asked for.
            if (!CredentialManagement::supported(fido->info())) {
                result.outcome = PasskeysResult::Outcome::Unavailable;
                result.message = passkeys_text::UNSUPPORTED;
            } else if (!fido->info().client_pin().value_or(false)) {
                result.outcome = PasskeysResult::Outcome::Unavailable;
                result.message = passkeys_text::NO_PIN;
            } else if (pin) {
                CredentialManagement manager(*fido);
                result.inventory = work(manager, *pin);
                result.outcome = PasskeysResult::Outcome::Listed;
            }
        }
        // Only a typed PIN is written to the cache, and only after the key accepted it.
        if (result.outcome == PasskeysResult::Outcome::Listed) {
            if (typed)
                cache_.update(*data_, *pin);
            report_success();
        }
    } catch (const quillbox::CtapError& e) {
        if (is_pin_refusal(e.code())) {
            // A PIN the key refused is not kept; the page asks again.
            cache_.forget(data_->uuid());
            result.outcome = PasskeysResult::Outcome::PinNeeded;
            result.message = passkeys_text::WRONG_PIN + QString::fromUtf8(e.what());
            // Attempts are asked only for an invalid PIN, for example "Wrong PIN: … (5 attempts
            // left)". Blocked states get no count.
            if (e.code() == quillbox::ctap_code::PIN_INVALID) {
                if (const auto left = attempts_left())
                    result.message += QStringLiteral(" (%1 attempts left)").arg(*left);
            }
        } else {
            fail(passkeys_text::LIST_FAILED + QString::fromUtf8(e.what()));
        }
    } catch (const quillbox::Error& e) {
        fail(passkeys_text::LIST_FAILED + QString::fromUtf8(e.what()));
    }
    // The local PIN is wiped on every path that reaches here, caught failures included.
    if (pin)
        pin->wipe();
    emit passkeys(result);
}

std::optional<int> PasskeysJob::attempts_left() {
    try {
        // A fresh connection, because the one with_manager used is already closed by this point.
        auto device = open_key();
        auto fido = quillbox::fido2::Fido2Device::on(device->device());
        return quillbox::fido2::ClientPin(*fido).get_pin_retries();
    } catch (const quillbox::Error&) {
        return std::nullopt;  // not told then; the refusal itself is what counts
    }
}

void ListPasskeys::run() {
    with_manager([](CredentialManagement& manager, const quillbox::SecureBytes& pin) {
        return manager.inventory(pin);
    });
}

DeletePasskey::DeletePasskey(CommonUi& common_ui, DeviceDataPtr data, PinCache& cache,
                             QByteArray credential_id)
    : PasskeysJob(common_ui, std::move(data), cache, std::nullopt),
      credential_id_(std::move(credential_id)) {}

// Constructed with no typed PIN, so deletion always uses the cached one and otherwise ends as
// PinNeeded.
void DeletePasskey::run() {
    with_manager([this](CredentialManagement& manager, const quillbox::SecureBytes& pin) {
        try {
            manager.remove(view_of(credential_id_), pin);
            post(passkeys_text::DELETED);
        } catch (const quillbox::CtapError& e) {
            // Other CTAP errors go up to with_manager, where PIN refusals become PinNeeded and the
            // rest become Unavailable.
            if (e.code() != quillbox::fido2::NO_CREDENTIALS)
                throw;
            // Gone already (deleted elsewhere): the list that follows shows the truth.
        }
        // Listing again after the delete makes the result show the key's actual state.
        return manager.inventory(pin);
    });
}

}  // namespace quillboxapp
