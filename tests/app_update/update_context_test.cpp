// UpdateContext runs whole updates of virtual keys: the key is opened, the procedure asks (the
// answers come at once here), the context waits for the bootloader and for the key's return, and
// every end becomes one UpdateResult. The bootloaders are fakes that bring the key back.
#include <QSignalSpy>

#include <chrono>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/settings.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/update.hpp"
#include "quillboxapp/update_context.hpp"
#include "support/app_test.hpp"
#include "update/support/doubles.hpp"
#include "update/support/rig.hpp"

using namespace quillboxapp;
using namespace std::chrono_literals;
using quillbox::Model;
using quillbox::Version;
namespace cantrel = quillbox::cantrel;
namespace sim = quillbox::sim;

namespace {

struct Bench {
    // Members are built in declaration order, so `simulator` already exists when `platform` takes
    // its platform.
    Bench() : platform(simulator.platform()) {
        releases.release("v1.8.3");
        // A direct connection appends the entry at the moment of emission, so progress entries
        // fall in order among the prompt entries recorded during `update`.
        QObject::connect(
            ui.progress, &ProgressUi::start, ui.progress,
            [this](const QString& name) { events << QStringLiteral("progress ") + name; },
            Qt::DirectConnection);
        QObject::connect(
            ui.touch, &TouchUi::stop, ui.touch, [this] { events << QStringLiteral("touch stop"); },
            Qt::DirectConnection);
    }

    // The edit runs after the defaults, so a case can override the id, delay, model or init
    // status.
    sim::VirtualKey& add(const std::function<void(sim::KeyDescription&)>& edit = {}) {
        sim::KeyDescription description;
        description.id = "qb3";
        description.reboot_delay = 50ms;
        if (edit)
            edit(description);
        return simulator.add_key(description);
    }

    // `value()` throws if the key currently has no device, so call this only while the key is
    // present.
    std::string path(const std::string& id = "qb3") const {
        return simulator.key(id).device().value().path;
    }

    // The key comes back in firmware mode on `version`.
    void bring_back(const Version& version) {
        // The description is copied before removal so the key can be re-added identical except for
        // its firmware, as if it had restarted on the new version.
        sim::KeyDescription description = simulator.key("qb3").description();
        simulator.remove_key("qb3");
        description.firmware = version;
        simulator.add_key(description);
    }

    // The device layer's listing with each bootloader replaced by `copies` fakes that install by
    // bringing the key back on v1.8.3.
    cantrel::DeviceWait::Lister fake_bootloaders(int copies = 1) {
        // Entries that are not bootloaders pass through unchanged. Each real bootloader is
        // replaced by `copies` fakes that all share the `installed` log.
        return [this, copies](Model model) {
            std::vector<std::unique_ptr<cantrel::CantrelBase>> keys;
            for (auto& key : cantrel::list(model)) {
                auto* bootloader = dynamic_cast<cantrel::CantrelBootloader*>(key.get());
                if (bootloader == nullptr) {
                    keys.push_back(std::move(key));
                    continue;
                }
                // With copies = 2, the wait sees two candidates that describe themselves
                // identically.
                for (int i = 0; i < copies; ++i)
                    keys.push_back(std::make_unique<update_test::FakeBootloader>(
                        model, bootloader->variant(), installed,
                        [this] { bring_back(Version(1, 8, 3)); }));
            }
            return keys;
        };
    }

    // Runs the update of the key at `path`; every question is answered `answer` at once.
    UpdateResult update(const std::string& path, Model model = Model::QB3,
                        cantrel::DeviceWait::Lister lister = {},
                        const std::optional<QString>& image = std::nullopt) {
        UpdateGUI gui(ui, model, false);
        // The prompt is answered inside the emit, so the procedure never waits. Only the first 30
        // characters are logged, e.g. "Do you want to download the fi".
        const auto answering = QObject::connect(
            ui.prompt, &PromptUi::confirm, ui.prompt,
            [this, &gui](const QString&, const QString& text) {
                events << QStringLiteral("asked ") + text.left(30);
                gui.set_await_confirmation(answer);
            },
            Qt::DirectConnection);
        // Questions sent through `ask` get the same immediate answer and log entry as plain
        // confirmations.
        const auto asking = QObject::connect(
            ui.prompt, &PromptUi::ask, ui.prompt,
            [this, &gui](const PromptQuestion& question) {
                events << QStringLiteral("asked ") + question.text.left(30);
                gui.set_await_confirmation(answer);
            },
            Qt::DirectConnection);
        UpdateContext context(path, model,
                              cantrel::DeviceWait::Options{20ms, std::move(lister), {}},
                              update_test::test_hooks());
        UpdateResult result = context.update(gui, image);
        // Both lambdas capture `gui` by reference, and `gui` dies when this returns; disconnecting
        // keeps later emits from reaching it.
        QObject::disconnect(answering);
        QObject::disconnect(asking);
        return result;
    }

    update_test::ReleaseBench releases;
    sim::Simulator simulator;
    quillbox::platform::ScopedPlatform platform;
    CommonUi ui;
    // Set to false before `update` to refuse every question, which turns the download question
    // into an abort.
    bool answer = true;
    QStringList events;
    // Shared with every fake bootloader, so the test can count installed images and closes after
    // the fakes are gone.
    std::shared_ptr<update_test::BootloaderLog> installed =
        std::make_shared<update_test::BootloaderLog>();
};

// The line under a failure while the key was restarting into its bootloader.
const QString RESTARTING = QStringLiteral(
    "\nThe key was restarting into its bootloader; nothing was written to it. Plugged back in, "
    "it starts with its old firmware or in its bootloader. If it shows as its bootloader, choose "
    "“Finish the update” on its Overview.");

void expect_result(const UpdateResult& result, UpdateStatus status,
                   const std::optional<QString>& message) {
    QCOMPARE(to_qstring(result.status), to_qstring(status));
    QCOMPARE(result.message.value_or(QStringLiteral("<none>")),
             message.value_or(QStringLiteral("<none>")));
}

}  // namespace

class UpdateContextTest : public QObject {
    Q_OBJECT
  private slots:
    // The fake bootloader installs by re-adding the key on v1.8.3, so the wait for the key's
    // return succeeds.
    void a_successful_update() {
        Bench bench;
        bench.add();
        const UpdateResult result =
            bench.update(bench.path(), Model::QB3, bench.fake_bootloaders());
        expect_result(result, UpdateStatus::SUCCESS, std::nullopt);
        // The touch indication stops twice: after the second question and again at the end.
        QCOMPARE(bench.events,
                 (QStringList{"asked Do you want to download the fi", "progress Download",
                              "asked Please do not remove the Quill", "touch stop",
                              "progress Update", "progress Finalization", "touch stop"}));
        // Exactly one image is written, and the fake is closed once.
        QCOMPARE(bench.installed->images.size(), std::size_t{1});
        QCOMPARE(bench.installed->closes, 1);
        QCOMPARE(bench.simulator.key("qb3").description().firmware, Version(1, 8, 3));
    }

    void every_end_is_a_result_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("download refused") << "download refused";
        QTest::newRow("reformat needed") << "reformat needed";
        QTest::newRow("in its bootloader") << "in its bootloader";
        QTest::newRow("nothing at the path") << "nothing at the path";
        QTest::newRow("another model") << "another model";
        QTest::newRow("no bootloader") << "no bootloader";
        QTest::newRow("two bootloaders") << "two bootloaders";
    }
    void every_end_is_a_result() {
        QFETCH(QString, name);
        Bench bench;
        std::string path;
        UpdateResult result;
        // Refusing the first question ends the update before anything is downloaded or rebooted.
        if (name == "download refused") {
            bench.add();
            bench.answer = false;
            result = bench.update(bench.path());
            expect_result(result, UpdateStatus::ABORTED,
                          QStringLiteral("Abort: canceled by user (confirm download)"));
        } else if (name == "reformat needed") {
            // Only the init status differs from the default key, and the update ends with the
            // reformat message.
            bench.add([](auto& d) { d.init_status = 0x80; });
            result = bench.update(bench.path(), Model::QB3, bench.fake_bootloaders());
            expect_result(
                result, UpdateStatus::ERROR,
                QStringLiteral("External filesystem needs to be reformatted. Please contact %1 "
                               "for more information on how to solve this issue.")
                    .arg(QString::fromStdString(quillbox::settings().support_email)));
        } else if (name == "in its bootloader") {
            bench.add();
            // The key is rebooted into its ROM bootloader directly, outside any update.
            auto key = cantrel::open(bench.path());
            dynamic_cast<cantrel::CantrelDevice&>(*key).admin().reboot(cantrel::BootMode::BOOTROM);
            // The update starts only once the simulator lists the key again, now as its
            // bootloader.
            QVERIFY(
                QTest::qWaitFor([&] { return bench.simulator.key("qb3").device().has_value(); }));
            // Starting from the bootloader gives the warning's message plus a line saying nothing
            // was written.
            result = bench.update(bench.path());
            expect_result(
                result, UpdateStatus::ERROR,
                QString::fromStdString(
                    cantrel::Warning(cantrel::Warning::UPDATE_FROM_BOOTLOADER).message()) +
                    QStringLiteral("\nThe key is still in its bootloader; nothing was written to "
                                   "it. Choose “Finish the update” on its Overview."));
        } else if (name == "nothing at the path") {
            // No key exists at this path, so opening fails first.
            result = bench.update("sim:nowhere:1");
            expect_result(result, UpdateStatus::ERROR,
                          QStringLiteral("Failed to open Quillbox 3 device at sim:nowhere:1"));
        } else if (name == "another model") {
            // The device at the path is another model than the one the update expects.
            bench.add([](auto& d) {
                d.model = Model::QBPK;
                d.variant = cantrel::AdminAppVariant::NRF52;
            });
            result = bench.update(bench.path());
            expect_result(result, UpdateStatus::ERROR,
                          QStringLiteral("Found Quillbox Passkey device at %1, expected Quillbox 3")
                              .arg(QString::fromStdString(bench.path())));
        } else if (name == "no bootloader") {
            bench.add();
            // Every bootloader is dropped from the listing, so the wait after the reboot finds
            // none. The message then carries the RESTARTING line.
            result = bench.update(bench.path(), Model::QB3, [](Model model) {
                auto keys = cantrel::list(model);
                std::erase_if(keys, [](const auto& key) {
                    return dynamic_cast<cantrel::CantrelBootloader*>(key.get()) != nullptr;
                });
                return keys;
            });
            expect_result(result, UpdateStatus::ERROR,
                          QStringLiteral("No Quillbox 3 bootloader device found") + RESTARTING);
        } else if (name == "two bootloaders") {
            bench.add();
            // Two candidates that tell no identity: neither is written to.
            result = bench.update(bench.path(), Model::QB3, bench.fake_bootloaders(2));
            // Both fakes describe themselves the same way, so the message lists this text twice.
            const QString fake =
                QStringLiteral("Fake Quillbox 3 bootloader (lpc55) at fake:bootloader");
            expect_result(result, UpdateStatus::ERROR,
                          QStringLiteral("Cannot tell which Quillbox 3 bootloader device is the "
                                         "key being updated: ") +
                              fake + QStringLiteral(", ") + fake + RESTARTING);
            // With two candidates, neither one receives an image.
            QVERIFY(bench.installed->images.empty());
        }
        // However the update ends, the touch indication ends with it.
        QVERIFY(!bench.events.isEmpty());
        QCOMPARE(bench.events.last(), QStringLiteral("touch stop"));
    }
};

QUILLBOX_APP_TEST_MAIN(UpdateContextTest)
#include "update_context_test.moc"
