#pragma once
// The Passwords worker on its own thread with its PIN dialogs, without the tab: requests go in
// as queued calls, results and the busy state are collected on the test's thread.

#include <QObject>

#include <memory>
#include <optional>

#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/secrets_tab/pin_ui.hpp"
#include "quillboxapp/secrets_tab/worker.hpp"
#include "quillboxapp/worker_thread.hpp"
#include "support/secrets_fixture.hpp"

namespace secretstest {

class WorkerRig : public QObject {
    Q_OBJECT
  public:
    WorkerRig();
    ~WorkerRig() override;

    quillboxapp::SecretsWorker& worker() const;
    quillboxapp::PinCache& cache() const { return worker().pin_cache(); }

    // Runs `call` on the worker's thread, as the tab's queued signals do.
    template <class Call>
    void post(Call call) {
        QMetaObject::invokeMethod(
            &worker(), [this, call] { call(worker()); }, Qt::QueuedConnection);
    }
    // Waits until no job runs (busy count back to 0 after at least `ends` job ends).
    bool wait_idle(int ends = 1, int timeout_ms = 5000);

    quillboxapp::CommonUi ui;
    quillboxapp::PinUi pin_ui{nullptr};
    StatusRecorder status{ui};

    int busy = 0;
    int ended = 0;
    std::optional<bool> checked;
    std::optional<quillboxapp::CredentialList> listed;
    int uncheck = 0;
    std::optional<quillboxapp::Credential> received;
    std::optional<quillboxapp::Credential> added;
    std::optional<quillboxapp::Credential> edited;
    std::optional<quillboxapp::Credential> deleted;
    std::optional<quillboxapp::OtpData> otp;
    int pin_cached = 0;
    int pin_cleared = 0;

  private:
    std::unique_ptr<quillboxapp::WorkerThread> thread_;
};

}  // namespace secretstest
