/*
 * Runs a SecretsWorker on its own WorkerThread and records each of its result signals in the
 * matching public field, on the test's thread. `busy` rises and falls with the busy signal, and
 * `ended` counts job ends, which wait_idle compares with the number of ends the test expects.
 */
#include "support/worker_rig.hpp"

#include <QTest>

namespace secretstest {

using namespace quillboxapp;

WorkerRig::WorkerRig() {
    thread_ = std::make_unique<WorkerThread>(std::make_unique<SecretsWorker>(ui, pin_ui),
                                             QStringLiteral("secrets test worker"));
    SecretsWorker* w = &worker();
    // Each later result overwrites the earlier one in its optional; only the counters keep a
    // history.
    connect(w, &Worker::busy_state_changed, this, [this](bool on) {
        busy += on ? 1 : -1;
        if (!on)
            ++ended;
    });
    connect(w, &SecretsWorker::device_checked, this,
            [this](const DeviceDataPtr&, bool ok) { checked = ok; });
    connect(w, &SecretsWorker::credentials_listed, this,
            [this](const DeviceDataPtr&, const CredentialList& list) { listed = list; });
    connect(w, &SecretsWorker::uncheck_checkbox, this,
            [this](const DeviceDataPtr&, bool) { ++uncheck; });
    connect(w, &SecretsWorker::received_credential, this,
            [this](const DeviceDataPtr&, const Credential& c) { received = c; });
    connect(w, &SecretsWorker::credential_added, this,
            [this](const DeviceDataPtr&, const Credential& c) { added = c; });
    connect(w, &SecretsWorker::credential_edited, this,
            [this](const DeviceDataPtr&, const Credential& c) { edited = c; });
    connect(w, &SecretsWorker::credential_deleted, this,
            [this](const DeviceDataPtr&, const Credential& c) { deleted = c; });
    connect(w, &SecretsWorker::otp_generated, this,
            [this](const DeviceDataPtr&, const OtpData& data) { otp = data; });
    connect(&w->pin_cache(), &PinCache::pin_cached, this, [this] { ++pin_cached; });
    connect(&w->pin_cache(), &PinCache::pin_cleared, this, [this] { ++pin_cleared; });
}

WorkerRig::~WorkerRig() {
    // The thread and its worker are destroyed before the fields its slots write to.
    thread_.reset();
}

SecretsWorker& WorkerRig::worker() const {
    // The cast holds because the constructor only ever gives the thread a SecretsWorker.
    return *static_cast<SecretsWorker*>(thread_->worker());
}

bool WorkerRig::wait_idle(int ends, int timeout_ms) {
    // `ends` counts from the rig's start, not from the last wait, so a test passes the running
    // total it expects.
    return QTest::qWaitFor([&] { return ended >= ends && busy == 0; }, timeout_ms);
}

}  // namespace secretstest
