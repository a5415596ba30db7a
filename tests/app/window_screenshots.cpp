// Takes the window's screenshots for the documentation (docs/window-*.png): a key that cannot be
// read, a key unplugged while a job waits for it, and the Settings tab of the second key, as a
// user sees them against a running simulator daemon (QUILLBOX_SIMULATOR) on a real X display.
//   window_screenshots OUTPUT_DIR SOCKET       (see screenshots.sh, which runs it under Xvfb)
//
// The third key stops answering while its identity is read (after the UUID): the HID devices of
// the key with serial number UNREADABLE_SERIAL fail from their third report on, as a key does
// that leaves the bus in the middle of the window's first look at it.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "quillbox/errors.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/platform/simulator_client.hpp"
#include "quillboxapp/application.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/qb3_button.hpp"

namespace {

using quillbox::platform::HidBackend;
using quillbox::platform::HidDevice;
using quillbox::platform::HidDeviceInfo;

const std::string UNREADABLE_SERIAL = "9E8F7A00000000000000000000000003";
constexpr int WRITES_BEFORE_LEAVING = 3;  // INIT, the status (listing) and the UUID

class LeavingDevice : public HidDevice {
  public:
    explicit LeavingDevice(std::unique_ptr<HidDevice> inner) : inner_(std::move(inner)) {}
    std::size_t write(quillbox::ByteView report) override {
        if (++writes_ > WRITES_BEFORE_LEAVING)
            throw quillbox::IoError("The HID device is gone", EIO);
        return inner_->write(report);
    }
    std::optional<quillbox::Bytes> read(std::chrono::milliseconds timeout) override {
        return inner_->read(timeout);
    }

  private:
    std::unique_ptr<HidDevice> inner_;
    int writes_ = 0;
};

class LeavingBackend : public HidBackend {
  public:
    explicit LeavingBackend(std::shared_ptr<HidBackend> inner) : inner_(std::move(inner)) {}
    std::vector<HidDeviceInfo> enumerate(std::uint16_t vendor, std::uint16_t product) override {
        auto found = inner_->enumerate(vendor, product);
        std::lock_guard lock(mutex_);
        for (const auto& info : found)
            serials_[info.path] = info.serial_number;
        return found;
    }
    std::unique_ptr<HidDevice> open(const std::string& path) override {
        auto device = inner_->open(path);
        std::lock_guard lock(mutex_);
        if (serials_[path] == UNREADABLE_SERIAL)
            return std::make_unique<LeavingDevice>(std::move(device));
        return device;
    }

  private:
    std::shared_ptr<HidBackend> inner_;
    std::mutex mutex_;
    std::map<std::string, std::string> serials_;
};

bool save_window(QWidget& window, const QString& file) {
    QTest::qWait(400);  // let the last paint reach the display
    const QRect area = window.frameGeometry();
    const QPixmap shot =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(file);
}

int fail(const char* what) {
    std::fprintf(stderr, "window_screenshots: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    if (argc != 3)
        return fail("usage: window_screenshots OUTPUT_DIR SOCKET");
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const std::string socket = argv[2];
    quillbox::platform::Platform platform = quillbox::platform::current();
    platform.hid = std::make_shared<LeavingBackend>(platform.hid);
    quillbox::platform::ScopedPlatform scoped(platform);

    // The size and position of the user's own window play no part.
    QTemporaryDir window_state;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, window_state.path());
    quillboxapp::InitLogging logging;
    QPointer<quillboxapp::GUI> gui = new quillboxapp::GUI(app, logging.log_file());
    gui->resize(1000, 620);
    const auto buttons = [&] { return gui->device_buttons(); };
    if (!QTest::qWaitFor(
            [&] {
                if (buttons().size() != 3)
                    return false;
                for (auto* button : buttons())
                    if (button->data()->identity() == quillboxapp::Identity::Unread)
                        return false;
                return true;
            },
            15000))
        return fail("the three keys did not appear");
    auto* tabs = gui->findChild<QTabWidget*>(QStringLiteral("tabs"));
    auto* status = gui->findChild<QLabel*>(QStringLiteral("status"));

    // The Settings tab of the second key: the first entry's pane with that key's status.
    QTest::mouseClick(buttons().at(1), Qt::LeftButton);
    tabs->setCurrentIndex(quillboxapp::GUI::SETTINGS_TAB);
    auto* first_value = gui->findChild<QLabel*>(QStringLiteral("value_0"));
    if (!QTest::qWaitFor([&] { return first_value->isVisible(); }, 10000))
        return fail("the Settings tab showed no status");
    if (!save_window(*gui, out.filePath(QStringLiteral("window-settings-second-key.png"))))
        return fail("cannot save the Settings tab");

    // The key that could not be read.
    QTest::mouseClick(buttons().at(2), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return status->text().contains(QStringLiteral("cannot be read")); },
                         10000))
        return fail("the unreadable key was not reported");
    if (!save_window(*gui, out.filePath(QStringLiteral("window-key-not-readable.png"))))
        return fail("cannot save the unreadable key");

    // The first key leaves while a read waits for its touch (the unreadable one has gone
    // before, so that the hint about several keys does not cover what follows).
    quillbox::platform::SimulatorClient control(socket);
    control.request({{"op", "unplug"}, {"key", "three"}});
    if (!QTest::qWaitFor([&] { return buttons().size() == 2; }, 10000))
        return fail("the third key did not leave");
    QTest::mouseClick(buttons().at(0), Qt::LeftButton);
    tabs->setCurrentIndex(quillboxapp::GUI::PASSWORDS_TAB);
    auto* list = gui->findChild<QListWidget*>(QStringLiteral("secrets_list"));
    if (!QTest::qWaitFor([&] { return list->count() > 0; }, 10000))
        return fail("the credentials were not listed");
    QListWidgetItem* item = list->item(0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    QTest::qWait(1200);  // the read waits for a touch; the button pulses
    control.request({{"op", "unplug"}, {"key", "one"}});
    if (!QTest::qWaitFor(
            [&] { return status->text().contains(QStringLiteral("The key was removed")); }, 10000))
        return fail("the removal was not reported");
    if (!QTest::qWaitFor([&] { return buttons().size() == 1; }, 10000))
        return fail("the window kept the removed key");
    if (!save_window(*gui, out.filePath(QStringLiteral("window-key-removed-during-a-job.png"))))
        return fail("cannot save the removal");

    delete gui.data();
    return 0;
}
