#pragma once
// What the Passwords tab tests share: a virtual Quillbox 3 with a secrets app reached through the
// real device layer, a settable clock, a recorder of status messages, and helpers that answer
// the PIN dialogs and read the key's state behind the tab's back.

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_view.hpp"
#include "quillboxapp/secrets_tab/jobs.hpp"
#include "sim/core/simulator.hpp"

namespace quillboxapp {
class PinDialog;
}

namespace secretstest {

// One virtual Quillbox 3 whose secrets app starts with `secrets` (the applet's options).
class SimKey {
  public:
    explicit SimKey(const nlohmann::json& secrets = nlohmann::json::object(),
                    std::string id = "qb3", bool has_uuid = true);
    ~SimKey();

    quillbox::sim::VirtualKey& key() const { return simulator_.key(id_); }
    const quillboxapp::DeviceDataPtr& record() const { return record_; }

    // Reads the key through a connection of the test's own; `pin` is verified first.
    std::vector<quillbox::qb3::ListItem> list(const std::optional<std::string>& pin = {}) const;
    quillbox::qb3::PasswordSafeEntry get(const std::string& name,
                                         const std::optional<std::string>& pin = {}) const;
    quillbox::qb3::SelectResponse select() const;
    QStringList names(const std::optional<std::string>& pin = {}) const;

  private:
    mutable quillbox::sim::Simulator simulator_;
    std::string id_;
    std::unique_ptr<quillbox::platform::ScopedPlatform> platform_;
    quillboxapp::DeviceDataPtr record_;
};

// A clock that tests set; safe to read from the worker's thread.
class TestClock {
  public:
    explicit TestClock(QDateTime now) : now_(std::move(now)) {}
    void set(QDateTime now);
    void advance(qint64 seconds);
    QDateTime now() const;
    quillboxapp::Clock clock();

  private:
    mutable std::mutex mutex_;
    QDateTime now_;
};

// Collects the status messages and errors of a view, on the test's thread.
class StatusRecorder : public QObject {
    Q_OBJECT
  public:
    explicit StatusRecorder(quillboxapp::CommonUi& ui);
    QStringList infos;
    QStringList errors;
    int touch_starts = 0;
    int touch_stops = 0;
    void clear();
    QString last_info() const { return infos.isEmpty() ? QString() : infos.back(); }
};

// The PIN dialog once it is open, or null after `timeout_ms`.
quillboxapp::PinDialog* wait_for_pin_dialog(int timeout_ms = 5000);
// Types `pin` (and `repeat` in the choose dialog, the same PIN when absent) and presses OK.
void answer_pin(quillboxapp::PinDialog* dialog, const QString& pin,
                std::optional<QString> repeat = std::nullopt);
void cancel_pin(quillboxapp::PinDialog* dialog);
// Whether no PIN dialog opens within `ms`.
bool no_pin_dialog_for(int ms);

// The code of RFC 4226 for `secret` and `counter`, 6 digits.
QString hotp(const quillbox::Bytes& secret, std::uint64_t counter);

}  // namespace secretstest
