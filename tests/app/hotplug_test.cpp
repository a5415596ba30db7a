// The udev hot-plug monitor starts and stops promptly, also again after a stop. Real USB events
// cannot be produced here; the window's reaction to events is tested with the virtual keys.
#include <chrono>

#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"
#include "support/app_test.hpp"

using namespace std::chrono;

class HotplugTest : public QObject {
    Q_OBJECT
  private slots:
    void starts_and_stops_promptly() {
        auto monitor = quillbox::platform::make_udev_hotplug_monitor();
        for (int round = 0; round < 2; ++round) {
            try {
                monitor->start([](quillbox::platform::HotplugEvent) {});
            } catch (const quillbox::IoError& e) {
                QSKIP(qPrintable(QStringLiteral("no udev here: ") + QString::fromUtf8(e.what())));
            }
            const auto before = steady_clock::now();
            monitor->stop();
            QVERIFY(steady_clock::now() - before < 500ms);
        }
        monitor->stop();  // stopping a stopped monitor does nothing
    }
};

QUILLBOX_APP_TEST_MAIN(HotplugTest)
#include "hotplug_test.moc"
