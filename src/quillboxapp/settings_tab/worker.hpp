#pragma once
// The Settings tab's background work, on the tab's own thread: one job per request.

#include <QByteArray>
#include <QString>

#include "quillbox/fido2/device.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"
#include "quillboxapp/settings_tab/passkey_jobs.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

class SettingsWorker : public Worker {
    Q_OBJECT
  public:
    explicit SettingsWorker(CommonUi& common_ui, QObject* parent = nullptr);

    // The FIDO2 PIN the Passkeys page was given, for one key, in memory only.
    PinCache& fido_pin_cache() noexcept { return fido_pin_cache_; }

  public slots:
    void fido_status(const quillboxapp::DeviceDataPtr& data);
    void passwords_status(const quillboxapp::DeviceDataPtr& data);
    void fido_change_pw(const quillboxapp::DeviceDataPtr& data, const QString& old_pin,
                        const QString& new_pin);
    void passwords_change_pw(const quillboxapp::DeviceDataPtr& data, const QString& old_pin,
                             const QString& new_pin);
    void fido_reset(const quillboxapp::DeviceDataPtr& data);
    void passwords_reset(const quillboxapp::DeviceDataPtr& data);
    // An empty PIN: the one held, if any.
    void passkeys_list(const quillboxapp::DeviceDataPtr& data, const QString& pin);
    void passkeys_delete(const quillboxapp::DeviceDataPtr& data, const QByteArray& credential_id);

    // Every result names the key it belongs to, so that the tab can drop answers for a key it no
    // longer shows.
  signals:
    void status_fido(const quillboxapp::DeviceDataPtr& data, const quillbox::fido2::Info& info,
                     int retries);
    void info_passwords(const quillboxapp::DeviceDataPtr& data, bool pin_set,
                        const quillbox::qb3::SelectResponse& select);
    void change_pw_fido(const quillboxapp::DeviceDataPtr& data);
    void change_pw_passwords(const quillboxapp::DeviceDataPtr& data);
    void reset_fido(const quillboxapp::DeviceDataPtr& data);
    void reset_passwords(const quillboxapp::DeviceDataPtr& data);
    void passkeys(const quillboxapp::DeviceDataPtr& data,
                  const quillboxapp::PasskeysResult& result);

  private:
    PinCache fido_pin_cache_;
};

}  // namespace quillboxapp
