#pragma once
// A Settings tab over the real device layer and in-process virtual keys, with everything the tab
// and its jobs post to the status area, the touch indicator and the busy state recorded.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <memory>
#include <string>

#include "fido2/pin_probe.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"
#include "quillboxapp/worker.hpp"
#include "sim/core/simulator.hpp"
#include "support/app_test.hpp"

namespace settings_test {

using quillboxapp::State;

// What reached the window's shared widgets, in order, on the window's thread.
class Recorder : public QObject {
  public:
    explicit Recorder(quillboxapp::SettingsTab& tab) {
        quillboxapp::CommonUi& ui = tab.common_ui();
        connect(ui.info, &quillboxapp::InfoUi::info, this,
                [this](const QString& text) { infos << text, posts << text; });
        const auto error = [this](const QString& text) {
            errors << text, posts << QStringLiteral("error: ") + text;
        };
        connect(ui.info, &quillboxapp::InfoUi::error, this, error);
        connect(ui.info, &quillboxapp::InfoUi::job_error, this, error);
        connect(ui.touch, &quillboxapp::TouchUi::start, this, [this] { ++touch_starts; });
        connect(ui.touch, &quillboxapp::TouchUi::stop, this, [this] { ++touch_stops; });
        connect(tab.worker(), &quillboxapp::Worker::busy_state_changed, this,
                [this](bool busy) { ++(busy ? busy_starts : busy_ends); });
    }

    // The non-empty information posts.
    QStringList messages() const {
        QStringList out;
        for (const QString& text : infos)
            if (!text.isEmpty())
                out << text;
        return out;
    }
    bool idle() const { return busy_starts == busy_ends; }
    void clear() {
        infos.clear();
        errors.clear();
        posts.clear();
    }
    // Forgets everything recorded, counts included.
    void forget() {
        clear();
        touch_starts = touch_stops = busy_starts = busy_ends = 0;
    }

    QStringList infos;
    QStringList errors;
    QStringList posts;
    int touch_starts = 0;
    int touch_stops = 0;
    int busy_starts = 0;
    int busy_ends = 0;
};

inline quillbox::sim::KeyDescription qb3_key(nlohmann::json fido2 = nlohmann::json::object(),
                                             nlohmann::json secrets = nlohmann::json::object()) {
    quillbox::sim::KeyDescription key;
    key.fido2 = std::move(fido2);
    key.secrets = std::move(secrets);
    return key;
}

inline quillbox::sim::KeyDescription qbpk_key(nlohmann::json fido2 = nlohmann::json::object()) {
    quillbox::sim::KeyDescription key = qb3_key(std::move(fido2));
    key.model = quillbox::Model::QBPK;
    key.variant = quillbox::cantrel::AdminAppVariant::NRF52;
    return key;
}

class SettingsFixture {
  public:
    explicit SettingsFixture(quillbox::sim::KeyDescription description)
        : key(simulator.add_key(std::move(description))),
          scoped(simulator.platform()),
          recorder(tab) {
        tab.resize(900, 500);
        tab.show();
        record = find_record();
        tab.refresh(record);
        // The tab opens on an entry and asks for its status; tests start once that is done.
        (void)settle();
        recorder.forget();
    }

    // The window's record of the key, as a listing makes it.
    quillboxapp::DeviceDataPtr find_record() const {
        for (const auto& data : quillboxapp::DeviceData::list())
            if (data->path() == key.device().value().path)
                return data;
        return nullptr;
    }

    // What opening the key says once it has left.
    QString open_failure() const {
        return QStringLiteral("Failed to open Quillbox 3 device %1 at %2")
            .arg(record->uuid() ? QString::fromStdString(record->uuid()->to_string())
                                : QStringLiteral("n/a"),
                 QString::fromStdString(record->path()));
    }

    // Clicks a tree entry as the user would.
    void click(State state) {
        QTreeWidgetItem* item = tab.item(state);
        QTreeWidget* tree = tab.findChild<QTreeWidget*>(QStringLiteral("settings_tree"));
        tree->scrollToItem(item);
        const QRect rect = tree->visualItemRect(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void press(const char* button) {
        QTest::mouseClick(widget<QPushButton>(button), Qt::LeftButton);
    }
    void type(const char* field, const QString& text) {
        QTest::keyClicks(widget<QLineEdit>(field), text);
    }

    template <class T = QWidget>
    T* widget(const char* name) const {
        return tab.findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const { return widget<QLabel>(name)->text(); }
    bool shown(const char* name) const { return widget(name)->isVisible(); }

    // The visible status rows as "name: value" texts.
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < quillboxapp::STATUS_ROWS; ++i) {
            auto* label = widget<QLabel>(QStringLiteral("label_%1").arg(i).toLatin1().constData());
            auto* value = widget<QLabel>(QStringLiteral("value_%1").arg(i).toLatin1().constData());
            if (label->isVisible() && value->isVisible())
                out << label->text() + value->text();
        }
        return out;
    }

    // Waits until every job the tab started has ended (and their results have arrived).
    bool settle(int timeout_ms = 10000) {
        QTest::qWait(20);
        return QTest::qWaitFor([this] { return recorder.idle(); }, timeout_ms) &&
               (QTest::qWait(20), recorder.idle());
    }
    bool wait_for_rows(const QStringList& expected) {
        return QTest::qWaitFor([&] { return rows() == expected; }, 10000);
    }

    // Whether libfido2, framing CTAPHID on a HID handle of its own, takes `pin` as the key's
    // FIDO2 PIN.
    bool libfido2_accepts(const std::string& pin) {
        return fido2_test::libfido2_accepts(key.device().value().path, pin);
    }

    quillbox::sim::Simulator simulator;
    quillbox::sim::VirtualKey& key;
    quillbox::platform::ScopedPlatform scoped;
    quillboxapp::SettingsTab tab;
    Recorder recorder;
    quillboxapp::DeviceDataPtr record;
};

// The main window over virtual keys (plugged from the start), for what the Settings tab does
// with the window around it.
class SettingsWindow {
  public:
    explicit SettingsWindow(std::vector<quillbox::sim::KeyDescription> keys) {
        for (auto& key : keys) {
            key.reboot_delay = std::chrono::milliseconds(50);
            simulator.add_key(std::move(key));
        }
        scoped_ = std::make_unique<quillbox::platform::ScopedPlatform>(simulator.platform());
        gui = new quillboxapp::GUI(*qApp, apptest::log_file());
    }
    ~SettingsWindow() {
        delete gui.data();
        scoped_.reset();
    }

    QTabWidget* tabs() const { return gui->findChild<QTabWidget*>(QStringLiteral("tabs")); }
    quillboxapp::SettingsTab& settings() const {
        return dynamic_cast<quillboxapp::SettingsTab&>(gui->view(quillboxapp::GUI::SETTINGS_TAB));
    }
    bool wait_for_keys(std::size_t count) {
        return QTest::qWaitFor(
            [&] {
                return gui->device_buttons().size() == count && apptest::identities_shown(*gui);
            },
            5000);
    }

    quillbox::sim::Simulator simulator;
    QPointer<quillboxapp::GUI> gui;

  private:
    std::unique_ptr<quillbox::platform::ScopedPlatform> scoped_;
};

}  // namespace settings_test
