#pragma once
// The Settings tab's background work, on the tab's own thread: one job per request.

#include <QString>

#include "quillbox/fido2/device.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

class SettingsWorker : public Worker {
    Q_OBJECT
  public:
    explicit SettingsWorker(CommonUi& common_ui, QObject* parent = nullptr);

  public slots:
    void fido_status(const quillboxapp::DeviceDataPtr& data);
    void passwords_status(const quillboxapp::DeviceDataPtr& data);
    void fido_change_pw(const quillboxapp::DeviceDataPtr& data, const QString& old_pin,
                        const QString& new_pin);
    void passwords_change_pw(const quillboxapp::DeviceDataPtr& data, const QString& old_pin,
                             const QString& new_pin);
    void fido_reset(const quillboxapp::DeviceDataPtr& data);
    void passwords_reset(const quillboxapp::DeviceDataPtr& data);

  signals:
    void status_fido(const quillbox::fido2::Info& info, int retries);
    void info_passwords(bool pin_set, const quillbox::qb3::SelectResponse& select);
    void change_pw_fido();
    void change_pw_passwords();
    void reset_fido();
    void reset_passwords();
};

}  // namespace quillboxapp
