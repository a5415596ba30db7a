// The Overview's update buttons over the real update job and virtual keys, the result lines the
// user reads afterwards, the file dialog's rule that an update is only for the key it was opened
// for, and closing the window while an update waits for an answer. Most releases here hold
// stand-in images that no reader accepts, so those updates end at the image check, before the
// key is rebooted; one holds the maker's real images and runs to its end.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <fstream>

#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/cantrel/update/warning.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/overview_tab/overview_tab.hpp"
#include "quillboxapp/prompt_box.hpp"
#include "support/app_test.hpp"
#include "support/fake_chooser.hpp"
#include "support/fake_keys.hpp"
#include "update/support/rig.hpp"

using namespace quillboxapp;
using namespace std::chrono_literals;
namespace cantrel = quillbox::cantrel;
namespace sim = quillbox::sim;

namespace {

// Runs `act` on the next modal widget of type W as soon as it shows.
template <class W, class Act>
void when_modal(Act act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* widget = qobject_cast<W*>(QApplication::activeModalWidget());
        if (widget == nullptr)
            return;
        poll->deleteLater();
        act(widget);
    });
    poll->start(10);
}

// An Overview tab wired to a prompt box as the window wires them, showing the first virtual key.
struct Bench {
    // With `real_images` the release holds images the library and the key's ROM can read.
    explicit Bench(bool real_images = false)
        : releases(real_images),
          platform(simulator.platform()),
          prompt(&window),
          chooser(new apptest::FakeChooser),
          tab(nullptr, std::unique_ptr<FileChooser>(chooser)) {
        releases.release("v1.8.3");
        QObject::connect(tab.common_ui().prompt, &PromptUi::confirm, &prompt, &PromptBox::confirm);
        QObject::connect(tab.common_ui().prompt, &PromptUi::ask, &prompt, &PromptBox::ask);
        QObject::connect(&prompt, &PromptBox::confirmed, tab.common_ui().prompt,
                         &PromptUi::confirmed);
        window.show();
        tab.show();
    }

    sim::VirtualKey& add(const std::function<void(sim::KeyDescription&)>& edit = {}) {
        sim::KeyDescription description;
        description.id = "qb3";
        description.reboot_delay = 50ms;
        releases.provision(description);
        if (edit)
            edit(description);
        auto& key = simulator.add_key(description);
        tab.refresh(DeviceData::list().front());
        return key;
    }

    QPushButton* button(const char* name) const {
        return tab.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QString label(const char* name) const {
        return tab.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    // Answers the prompt box's question with its button that goes on.
    void accept() const { prompt.accept_button()->click(); }

    update_test::ReleaseBench releases;
    sim::Simulator simulator;
    quillbox::platform::ScopedPlatform platform;
    QWidget window;
    PromptBox prompt;
    apptest::FakeChooser* chooser;  // owned by the tab
    OverviewTab tab;
    QSignalSpy errors{tab.common_ui().info, &InfoUi::error};
    QSignalSpy reloads{tab.common_ui().gui, &GuiUi::refresh_devices};
};

}  // namespace

class OverviewUpdateTest : public QObject {
    Q_OBJECT
  private slots:
    void cancelled_download_question_reports_an_abort() {
        Bench bench;
        bench.add();
        QTest::mouseClick(bench.button("btn_update"), Qt::LeftButton);
        QVERIFY(bench.tab.update_running());
        QVERIFY(!bench.button("btn_update_with_file")->isEnabled());
        QTRY_VERIFY(bench.prompt.box()->isVisible());
        QCOMPARE(bench.prompt.box()->text(),
                 QStringLiteral("Do you want to download the firmware version v1.8.3?"));
        bench.prompt.box()->button(QMessageBox::Cancel)->click();
        QTRY_COMPARE(bench.reloads.count(), 1);
        QCOMPARE(bench.errors.count(), 1);
        QCOMPARE(bench.errors.at(0).at(0).toString(),
                 QStringLiteral(
                     "Quillbox 3 update aborted: Abort: canceled by user (confirm download)"));
        QVERIFY(!bench.tab.update_running());
        QVERIFY(bench.button("btn_update")->isEnabled());
    }

    // A whole update through the job: both questions answered OK, the key's touch given, the
    // image installed by its ROM, the key back on the new version.
    void a_successful_update_reports_success_and_reloads() {
        Bench bench(true);
        auto& key = bench.add();
        QSignalSpy infos(bench.tab.common_ui().info, &InfoUi::info);
        QTest::mouseClick(bench.button("btn_update"), Qt::LeftButton);
        for (const char* question : {"Do you want to download", "Please do not remove"}) {
            QTRY_VERIFY_WITH_TIMEOUT(
                bench.prompt.box()->isVisible() &&
                    bench.prompt.box()->text().startsWith(QString::fromLatin1(question)),
                20000);
            bench.accept();
        }
        QTRY_COMPARE_WITH_TIMEOUT(bench.reloads.count(), 1, 60000);
        QCOMPARE(bench.errors.count(), 0);
        QVERIFY(!infos.isEmpty());
        QCOMPARE(infos.first().at(0).toString(), QStringLiteral("Device is in bootloader mode"));
        QCOMPARE(infos.last().at(0).toString(), QStringLiteral("Quillbox 3 successfully updated"));
        QCOMPARE(key.firmware(), quillbox::Version::from_v_str("v1.8.3"));
        QCOMPARE(key.mode(), sim::KeyMode::Firmware);
    }

    // The release has no image the library can read for this key: it is refused before the key
    // is asked to reboot.
    void unreadable_release_fails_before_the_reboot() {
        Bench bench;
        auto& key = bench.add();
        QTest::mouseClick(bench.button("btn_update"), Qt::LeftButton);
        QTRY_VERIFY(bench.prompt.box()->isVisible());
        bench.accept();
        QTRY_COMPARE_WITH_TIMEOUT(bench.reloads.count(), 1, 20000);
        QCOMPARE(bench.errors.at(0).at(0).toString(),
                 QStringLiteral("Quillbox 3 update failed: Failed to validate firmware image: "
                                "Failed to parse firmware image"));
        QCOMPARE(key.touch_requests(), 0);
        QCOMPARE(key.mode(), sim::KeyMode::Firmware);
        QVERIFY(!bench.prompt.box()->isVisible());
    }

    // A key that an update left in its bootloader is finished from its Overview: the notice says
    // what happened, "Finish the update" asks once and installs the newest firmware.
    void a_key_left_in_its_bootloader_is_finished() {
        Bench bench(true);
        auto& key = bench.add();
        {
            auto device = cantrel::open(key.device()->path);
            dynamic_cast<cantrel::CantrelDevice&>(*device).admin().reboot(
                cantrel::BootMode::BOOTROM);
        }
        QVERIFY(QTest::qWaitFor([&] { return key.device().has_value(); }));
        bench.tab.refresh(DeviceData::list().front());
        QCOMPARE(bench.label("qb3_label"), QStringLiteral("Quillbox 3 Bootloader"));
        QVERIFY(bench.button("btn_update")->isHidden());
        QVERIFY(bench.button("btn_finish_update")->isVisible());
        QVERIFY(bench.tab.findChild<QLabel*>(QStringLiteral("bootloader_notice"))->isVisible());
        QTRY_COMPARE(bench.label("qb3_latest"),
                     QStringLiteral("v1.8.3 (“Finish the update” installs it)"));

        QTest::mouseClick(bench.button("btn_finish_update"), Qt::LeftButton);
        QTRY_VERIFY(bench.prompt.box()->isVisible());
        QVERIFY(bench.prompt.box()->text().startsWith(
            QStringLiteral("An update of this Quillbox 3 did not finish")));
        QCOMPARE(bench.prompt.accept_button()->text(), QStringLiteral("Download and install"));
        bench.accept();
        QTRY_COMPARE_WITH_TIMEOUT(bench.reloads.count(), 1, 60000);
        QCOMPARE(bench.errors.count(), 0);
        QCOMPARE(key.mode(), sim::KeyMode::Firmware);
        QCOMPARE(key.firmware(), quillbox::Version::from_v_str("v1.8.3"));
        QCOMPARE(bench.tab.last_result(), QStringLiteral("Quillbox 3 successfully updated"));
    }

    void a_chosen_file_that_is_no_container_fails() {
        Bench bench;
        bench.add();
        const QString file =
            QString::fromStdString((bench.releases.scratch / "firmware.zip").string());
        std::ofstream(file.toStdString()) << "not a zip";
        bench.chooser->file = file;
        bench.tab.update_with_file();
        QTRY_COMPARE(bench.reloads.count(), 1);
        QVERIFY(bench.errors.at(0).at(0).toString().startsWith(
            QStringLiteral("Quillbox 3 update failed: Failed to parse firmware container: ")));
    }

    // Keys that come and go while the file dialog is open stop the update it was opened for.
    void keys_that_change_during_the_file_dialog_start_nothing_data() {
        QTest::addColumn<bool>("other_record");
        QTest::newRow("another key shown") << true;
        QTest::newRow("a second key plugged") << false;
    }
    void keys_that_change_during_the_file_dialog_start_nothing() {
        QFETCH(bool, other_record);
        Bench bench;
        bench.add();
        QSignalSpy started(&bench.tab, &OverviewTab::trigger_update_file);
        QSignalSpy infos(bench.tab.common_ui().info, &InfoUi::info);
        OverviewTab* tab = &bench.tab;
        bench.chooser->file = QStringLiteral("firmware-qb3-v1.8.3.zip");
        bench.chooser->meanwhile = [tab, other_record] {
            if (other_record) {
                tab->refresh(apptest::record(apptest::firmware_key("/dev/hidraw7", 7)));
            } else {
                tab->set_update_enabled(false);
            }
        };
        bench.tab.update_with_file();
        QCOMPARE(started.count(), 0);
        QVERIFY(!bench.tab.update_running());
        QVERIFY(!infos.isEmpty());
        QCOMPARE(
            infos.last().at(0).toString(),
            QString::fromLatin1(other_record ? UPDATE_KEY_CHANGED : UPDATE_HINT_MULTIPLE_KEYS));
    }

    // Closing asks first; closing anyway answers the pending question "cancel" and the window
    // goes without waiting for an answer nobody will give.
    void closing_during_an_update_asks_first() {
        update_test::ReleaseBench releases;
        releases.release("v1.8.3");
        sim::Simulator simulator;
        sim::KeyDescription description;
        description.id = "qb3";
        simulator.add_key(description);
        quillbox::platform::ScopedPlatform platform(simulator.platform());
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file());
        QTRY_VERIFY(gui->selected() != nullptr);
        QTest::mouseClick(gui->overview().findChild<QPushButton*>(QStringLiteral("btn_update")),
                          Qt::LeftButton);
        QTRY_VERIFY(gui->prompt_box().box()->isVisible());

        QString asked;
        when_modal<QMessageBox>([&asked](QMessageBox* box) {
            asked = box->text();
            box->button(QMessageBox::No)->click();
        });
        gui->close();
        QCOMPARE(asked, QStringLiteral("An update is running; closing now may leave the key in "
                                       "its bootloader. Close anyway?"));
        QVERIFY(gui);
        QVERIFY(gui->overview().update_running());

        when_modal<QMessageBox>([](QMessageBox* box) {
            if (box->button(QMessageBox::Yes) != nullptr)
                box->button(QMessageBox::Yes)->click();
        });
        gui->close();
        QTRY_VERIFY_WITH_TIMEOUT(!gui, 10000);
        QVERIFY(apptest::log_text().contains(QStringLiteral("Cancel clicked (confirm download)")));
        QCOMPARE(simulator.key("qb3").touch_requests(), 0);
    }
};

QUILLBOX_APP_TEST_MAIN(OverviewUpdateTest)
#include "overview_update_test.moc"
