/*
 * Drives the Passwords tab from the test's thread. The worker's busy signal feeds `busy` (jobs
 * running now) and `started` (jobs begun so far). `seen_` marks the started count at the last
 * wait, so settle can tell a job the test caused from an earlier one.
 */
#include "support/tab_rig.hpp"

#include <QTest>

#include "quillboxapp/worker.hpp"

namespace secretstest {

using namespace quillboxapp;

TabRig::TabRig(const nlohmann::json& secrets)
    : key(secrets),
      clock(QDateTime::fromString(QStringLiteral("2026-03-01T12:00:10"), Qt::ISODate)) {
    tab = std::make_unique<SecretsTab>();
    status = std::make_unique<StatusRecorder>(tab->common_ui());
    tab->set_clock(clock.clock());
    connect(tab->worker(), &Worker::busy_state_changed, this, [this](bool on) {
        busy += on ? 1 : -1;
        if (on)
            ++started;
    });
    tab->resize(900, 600);
    tab->show();
    tab->refresh(key.record());
    // The device check, then the list.
    (void)QTest::qWaitFor([this] { return started >= 2 && busy == 0; }, 5000);
    // The two startup jobs count as seen, so the first settle waits for a job the test itself
    // causes.
    seen_ = started;
}

TabRig::~TabRig() {
    // The tab is reset in the body, before any member is destroyed, so it goes while the recorder
    // and clock it uses still exist.
    tab.reset();
}

QStringList TabRig::names() const {
    QStringList names;
    for (int row = 0; row < list()->count(); ++row)
        names << list()->item(row)->text();
    return names;
}

void TabRig::press(const char* name) const {
    QPushButton* target = button(name);
    QTest::mousePress(target, Qt::LeftButton);
    QTest::mouseRelease(target, Qt::LeftButton);
}

bool TabRig::settle(int timeout_ms) {
    // A job must have started after the mark; an idle worker alone does not pass.
    const bool done = QTest::qWaitFor([this] { return started > seen_ && busy == 0; }, timeout_ms);
    // Results queued behind the last end reach the tab before the test looks.
    QTest::qWait(20);
    seen_ = started;
    return done && busy == 0;
}

bool TabRig::open(const QString& name) {
    const auto items = list()->findItems(name, Qt::MatchExactly);
    if (items.size() != 1)
        return false;
    const QRect rect = list()->visualItemRect(items.front());
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    // A loaded entry opens without a job, and settle would then time out waiting for one, so it is
    // only called for an entry that still has to be fetched.
    if (!items.front()->data(Qt::UserRole).value<Credential>().loaded && !settle())
        return false;
    return details_open();
}

bool TabRig::details_open() const {
    return widget<QWidget>("credential_show")->isVisible();
}

}  // namespace secretstest
