#pragma once
// The jobs of the Passkeys page: list the key's passkeys, delete one. Both take the FIDO2 PIN
// from the worker's PIN cache (or the one just typed, which is cached once the key took it) and
// end with the page's whole state, so that the page never shows a half-done deletion.

#include <QByteArray>
#include <QString>

#include <optional>

#include "quillbox/fido2/credential_management.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillboxapp/settings_tab/jobs.hpp"

namespace quillboxapp {

class PinCache;

namespace passkeys_text {
inline const QString UNSUPPORTED =
    QStringLiteral("This key cannot list its passkeys: its firmware has no credential management.");
inline const QString NO_PIN =
    QStringLiteral("Passkeys are listed with the FIDO2 PIN. Set one under Pin Change first.");
inline const QString WRONG_PIN = QStringLiteral("Wrong PIN: ");
inline const QString LIST_FAILED = QStringLiteral("Listing the passkeys failed: ");
inline const QString DELETED = QStringLiteral("Passkey deleted");
}  // namespace passkeys_text

struct PasskeysResult {
    enum class Outcome {
        Listed,       // `inventory` holds what the key has
        PinNeeded,    // no PIN held, or the one tried was refused (`message` says why)
        Unavailable,  // the key cannot list them (`message` says why)
    };
    Outcome outcome = Outcome::PinNeeded;
    quillbox::fido2::PasskeyInventory inventory;
    QString message;
};

class PasskeysJob : public SettingsJob {
    Q_OBJECT
  public:
    // `typed`: the PIN the user just gave; none to use the cached one.
    PasskeysJob(CommonUi& common_ui, DeviceDataPtr data, PinCache& cache,
                std::optional<quillbox::SecureBytes> typed);

  signals:
    void passkeys(const quillboxapp::PasskeysResult& result);

  protected:
    // Opens the key, checks that it can manage credentials and runs `work` with the PIN; turns
    // every outcome into the result signal. `work` returns the inventory to show.
    template <class Work>
    void with_manager(Work&& work);

  private:
    // The FIDO2 PIN attempts the key has left, or nothing when it does not say.
    std::optional<int> attempts_left();

    PinCache& cache_;
    std::optional<quillbox::SecureBytes> typed_;
};

class ListPasskeys : public PasskeysJob {
    Q_OBJECT
  public:
    using PasskeysJob::PasskeysJob;
    void run() override;
};

class DeletePasskey : public PasskeysJob {
    Q_OBJECT
  public:
    DeletePasskey(CommonUi& common_ui, DeviceDataPtr data, PinCache& cache,
                  QByteArray credential_id);
    void run() override;

  private:
    QByteArray credential_id_;
};

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillboxapp::PasskeysResult)
