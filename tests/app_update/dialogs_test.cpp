// UpdateGUI's questions as the user meets them: the prompt box on the window's thread, the
// question waiting on a worker thread, answered OK, Cancel or Escape, or left open by a window
// that closes; and the three progress displays.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

#include "quillbox/cantrel/update/migrations.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/prompt_box.hpp"
#include "quillboxapp/update.hpp"
#include "support/app_test.hpp"

using namespace quillboxapp;
using quillbox::Version;
using Question = std::function<void(UpdateGUI&)>;

namespace {

// Lives on a worker thread like the update job: asks there and takes the prompt box's answers.
class Asker : public QObject {
    Q_OBJECT
  public:
    // The Asker answers through the UpdateGUI it owns, which is built over the shared CommonUi for
    // a Quillbox 3; the prompt box's confirmed signal reaches answer().
    Asker(CommonUi& ui, bool is_qubesos) : gui(ui, quillbox::Model::QB3, is_qubesos) {
        connect(ui.prompt, &PromptUi::confirmed, this, &Asker::answer);
    }

    // Runs `question` on the worker thread; outcome() tells how it ended.
    void ask(Question question) {
        // invokeMethod with this as context runs the lambda on the Asker's thread, the worker
        // thread, not on the test thread.
        QMetaObject::invokeMethod(this, [this, question] {
            // "continued" means the question returned; an UpdateException becomes "status:
            // message", for example "aborted: canceled by user (confirm update)".
            QString outcome = QStringLiteral("continued");
            try {
                question(gui);
            } catch (const UpdateException& e) {
                outcome = QStringLiteral("%1: %2").arg(to_qstring(e.status()),
                                                       QString::fromUtf8(e.what()));
            }
            // The test thread reads the outcome through outcome(), so it is written under the
            // mutex.
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
        });
    }

    // Empty until the question has ended; wait_for_outcome() polls for that.
    QString outcome() const {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

    UpdateGUI gui;

  public slots:
    // Hands the user's answer to the UpdateGUI that is waiting for it.
    void answer(bool confirmed) { gui.set_await_confirmation(confirmed); }

  private:
    // mutable so that the const outcome() can lock it.
    mutable std::mutex mutex_;
    QString outcome_;
};

// The window's prompt box wired to one view's signal groups, and a worker thread with an Asker.
struct Bench {
    // The prompt box is a child of the window; confirm and ask go to it, and its confirmed answer
    // goes back through ui.prompt to the Asker.
    explicit Bench(bool is_qubesos = false) : prompt(&window) {
        QObject::connect(ui.prompt, &PromptUi::confirm, &prompt, &PromptBox::confirm);
        QObject::connect(ui.prompt, &PromptUi::ask, &prompt, &PromptBox::ask);
        QObject::connect(&prompt, &PromptBox::confirmed, ui.prompt, &PromptUi::confirmed);
        // Direct connections count the touch start and stop on the thread that emits them, the
        // worker thread, so the counters are atomic.
        QObject::connect(
            ui.touch, &TouchUi::start, ui.touch, [this] { ++touch_starts; }, Qt::DirectConnection);
        QObject::connect(
            ui.touch, &TouchUi::stop, ui.touch, [this] { ++touch_stops; }, Qt::DirectConnection);
        window.show();
        // The Asker is created here, moved to the worker thread, and deleted there once the thread
        // finishes.
        asker = new Asker(ui, is_qubesos);
        asker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, asker, &QObject::deleteLater);
        thread.start();
    }
    ~Bench() {
        // Requesting interruption first answers a question that is still open, as
        // a_stop_request_answers_a_pending_question shows, so that quit() and wait() can return.
        thread.requestInterruption();
        thread.quit();
        thread.wait();
    }

    QMessageBox* box() const { return prompt.box(); }
    // The button that goes on: the question's own (Download, Update...), or OK.
    QAbstractButton* accept() const {
        // Questions without their own button fall back to the box's OK button.
        return prompt.accept_button() != nullptr ? prompt.accept_button()
                                                 : box()->button(QMessageBox::Ok);
    }
    bool wait_for_box() const {
        // Uses qWaitFor's default timeout of 5 s.
        return QTest::qWaitFor([this] { return box()->isVisible(); });
    }
    bool wait_for_outcome() const {
        return QTest::qWaitFor([this] { return !asker->outcome().isEmpty(); }, 10000);
    }

    QWidget window;
    PromptBox prompt;
    CommonUi ui;
    QThread thread;
    Asker* asker;
    std::atomic<int> touch_starts = 0;
    std::atomic<int> touch_stops = 0;
};

// The texts and outcomes below show these two versions as v1.8.2 and v1.8.3.
const Version OLD = Version::from_str("1.8.2");
const Version NEW = Version::from_str("1.8.3");

}  // namespace

// Lets QTest::addColumn and QFETCH carry a std::function.
Q_DECLARE_METATYPE(Question)

class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    // Columns: the question, the box's title and text, the outcome when it is refused, and the
    // label of the button that goes on.
    void questions_data() {
        QTest::addColumn<Question>("question");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("accept");

        const QString update_title = QStringLiteral("Quillbox 3 Firmware Update");
        // The refusal of the download carries "Abort: " after its status, which the other refusals
        // do not.
        QTest::newRow("download") << Question([](UpdateGUI& gui) {
            gui.confirm_download(OLD, NEW);
        }) << update_title << "Do you want to download the firmware version v1.8.3?"
                                  << "aborted: Abort: canceled by user (confirm download)"
                                  << "Download";
        QTest::newRow("update")
            << Question([](UpdateGUI& gui) { gui.confirm_update(OLD, NEW); }) << update_title
            << "Please do not remove the Quillbox 3 or insert any other Quillbox 3 devices during "
               "the update. Doing so may damage the Quillbox 3. Do you want to perform the "
               "firmware update now?"
            << "aborted: canceled by user (confirm update)"
            << "Update";
        QTest::newRow("same version")
            << Question([](UpdateGUI& gui) { gui.confirm_update_same_version(OLD); })
            << update_title
            << "The version of the firmware image is the same as on the device.Do you want to "
               "continue anyway?"
            << "aborted: canceled by user (confirm same version)"
            << "Reinstall";
        // The migration's notes are joined into one text that starts with a space.
        QTest::newRow("extra information")
            << Question([](UpdateGUI& gui) {
                   gui.confirm_extra_information(quillbox::cantrel::extra_information(
                       {quillbox::cantrel::Migration::NRF_IFS_MIGRATION}));
               })
            << "Confirm extra information"
            << " During this update process the internal filesystem will be migrated! - "
               "Migration will only work, if your internal filesystem does not contain more than "
               "45 Resident Keys. If you have more please remove some. - After the update it "
               "might take up to 3 minutes for the first boot. Never unplug the device while the "
               "LED is active!"
            << "aborted: canceled by user (confirm extra info)"
            << "Continue";
        // The warning's button that goes on is the plain OK button.
        QTest::newRow("ignored warning")
            << Question([](UpdateGUI& gui) {
                   gui.show_warning(quillbox::cantrel::Warning::SDK_VERSION);
               })
            << "DANGER - You can ignore this warning by pressing ok"
            << "Your Quillbox SDK version is outdated.  Please update this program to the latest "
               "version and try again."
            << "aborted: Warning dialog canceled"
            << "OK";
    }

    // Each question asked three times: answered with its button that goes on (a verb where the
    // text does not name OK), Cancel and Escape.
    void questions() {
        QFETCH(Question, question);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        QFETCH(QString, accept);
        // Each way of answering gets a fresh Bench, so no box or thread state carries over.
        for (const char* how : {"ok", "cancel", "escape"}) {
            Bench bench;
            bench.asker->ask(question);
            QVERIFY2(bench.wait_for_box(), how);
            QCOMPARE(bench.box()->windowTitle(), title);
            QCOMPARE(bench.box()->text(), text);
            // '&' is removed because a button text can carry a shortcut marker.
            QCOMPARE(bench.accept()->text().remove(QLatin1Char('&')), accept);
            if (QByteArray(how) == "ok") {
                bench.accept()->click();
            } else if (QByteArray(how) == "cancel") {
                bench.box()->button(QMessageBox::Cancel)->click();
            } else {
                QTest::keyClick(bench.box(), Qt::Key_Escape);
            }
            QVERIFY2(bench.wait_for_outcome(), how);
            // Only the button that goes on lets the question return; Cancel and Escape both lead
            // to the row's refusal.
            QCOMPARE(bench.asker->outcome(),
                     QByteArray(how) == "ok" ? QStringLiteral("continued") : refusal);
        }
        // Refusals are recorded in the log as "Cancel clicked (...)".
        QVERIFY(apptest::log_text().contains(QStringLiteral("Cancel clicked (")));
    }

    void confirmed_update_starts_the_touch_indication() {
        Bench bench;
        bench.asker->ask([](UpdateGUI& gui) { gui.confirm_update(OLD, NEW); });
        QVERIFY(bench.wait_for_box());
        // The touch indication has not started while the box is only shown.
        QCOMPARE(bench.touch_starts.load(), 0);
        bench.accept()->click();
        QVERIFY(bench.wait_for_outcome());
        // Accepting the update question starts it exactly once.
        QCOMPARE(bench.touch_starts.load(), 1);
    }

    // Under the question, what it is about: the versions, size and notes before the download, the
    // signature check before the update. The notes come from outside and stay plain text.
    void questions_show_what_they_are_about() {
        Bench bench;
        quillbox::cantrel::UpdateDetails details;
        details.current = OLD;
        details.new_version = NEW;
        // 262144 bytes; the way the size is written is not checked, only the line's start.
        details.download_size = 262144;
        details.notes = "<b>Fixes</b> a freeze";
        // mutable because the lambda sets the signature on its copy of details between the two
        // questions.
        bench.asker->ask([details](UpdateGUI& gui) mutable {
            gui.show_details(details);
            gui.confirm_download(OLD, NEW);
            details.signature = quillbox::cantrel::SIGNATURE_VERIFIED;
            gui.show_details(details);
            gui.confirm_update(OLD, NEW);
        });
        QVERIFY(bench.wait_for_box());
        const QString before_download = bench.box()->informativeText();
        QVERIFY2(before_download.startsWith(QStringLiteral("v1.8.2 → v1.8.3\nDownload size: ")),
                 qPrintable(before_download));
        QVERIFY(before_download.contains(QStringLiteral("Release notes:\n<b>Fixes</b> a freeze")));
        // The signature line is left out before the download.
        QVERIFY(!before_download.contains(QStringLiteral("Signed")));
        const auto* label =
            bench.box()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label != nullptr);
        // The notes come from outside, so the label is plain text and the <b> tags stay literal.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        bench.accept()->click();
        // After the download question is accepted, the same box comes back with the update
        // question.
        QTRY_VERIFY(bench.box()->isVisible() &&
                    bench.box()->text().startsWith(QStringLiteral("Please do not remove")));
        // Once a signature is set, the details hold only the versions and the signature line, with
        // no size and no notes.
        QCOMPARE(bench.box()->informativeText(),
                 QStringLiteral("v1.8.2 → v1.8.3\nSigned by Quillbox, verified"));
        bench.accept()->click();
        QVERIFY(bench.wait_for_outcome());
        QCOMPARE(bench.asker->outcome(), QStringLiteral("continued"));
    }

    // Finishing a key left in its bootloader: the bootloader warning passes without a box, one
    // question says what happened, and no touch is asked for (the key is in its bootloader).
    void finishing_asks_once_in_plain_words_data() {
        // The two ways of finishing: the newest release downloaded first, or a firmware file.
        QTest::addColumn<bool>("from_file");
        QTest::newRow("newest release") << false;
        QTest::newRow("file") << true;
    }
    void finishing_asks_once_in_plain_words() {
        QFETCH(bool, from_file);
        Bench bench;
        bench.asker->ask([from_file](UpdateGUI& gui) {
            // In finishing mode the bootloader warning opens no box, and the download and update
            // questions become one box.
            gui.set_finishing(true);
            gui.show_warning(quillbox::cantrel::Warning::UPDATE_FROM_BOOTLOADER);
            if (!from_file)
                gui.confirm_download(std::nullopt, NEW);
            gui.confirm_update(std::nullopt, NEW);
        });
        QVERIFY(bench.wait_for_box());
        QCOMPARE(bench.box()->text(),
                 QStringLiteral("An update of this Quillbox 3 did not finish: the key waits in "
                                "its bootloader and has no usable firmware. Do you want to "
                                "install the firmware version v1.8.3 on it now?"));
        // The button says what will happen: install a file, or download and then install.
        QCOMPARE(bench.accept()->text(),
                 from_file ? QStringLiteral("Install") : QStringLiteral("Download and install"));
        bench.accept()->click();
        QVERIFY(bench.wait_for_outcome());
        QCOMPARE(bench.asker->outcome(), QStringLiteral("continued"));
        // No touch is asked for, because the key is already in its bootloader.
        QCOMPARE(bench.touch_starts.load(), 0);
        QVERIFY(!bench.box()->isVisible());
    }

    // Cancel stops the update while the key is untouched (a download ends as aborted, not as a
    // fault); once the key restarts it is not offered and not obeyed.
    void cancel_applies_only_before_the_key_restarts() {
        Bench bench;
        QStringList steps;
        std::mutex mutex;
        // Records each time Cancel is offered or withdrawn, on the thread that emits the signal.
        QObject::connect(
            bench.ui.step, &StepUi::cancellable, bench.ui.step,
            [&](bool offered) {
                std::lock_guard lock(mutex);
                steps << (offered ? QStringLiteral("cancel offered") : QStringLiteral("no cancel"));
            },
            Qt::DirectConnection);
        // The cancel request is made before the job runs; the first progress callback of the
        // download honours it.
        bench.ui.step->request_cancel();
        bench.asker->ask([](UpdateGUI& gui) {
            auto download = gui.download_progress_bar("v1.8.3");
            download.callback()(0, 10240);
        });
        QVERIFY(bench.wait_for_outcome());
        QCOMPARE(bench.asker->outcome(), QStringLiteral("aborted: The download was cancelled"));
        // Cancel is offered during the download and withdrawn when it ends.
        QCOMPARE(steps, (QStringList{"cancel offered", "no cancel"}));

        Bench failed;
        // An error that comes while a cancel is requested is reported as aborted, with the error's
        // message.
        failed.ui.step->request_cancel();
        failed.asker->ask([](UpdateGUI& gui) {
            std::rethrow_exception(gui.error(quillbox::cantrel::UpdateMessage(
                "Failed to download latest firmware update v1.8.3")));
        });
        QVERIFY(failed.wait_for_outcome());
        QCOMPARE(failed.asker->outcome(),
                 QStringLiteral("aborted: Failed to download latest firmware update v1.8.3"));

        Bench restarted;
        restarted.ui.step->request_cancel();
        // Once the stage is Restarting, cancel_now() refuses the request and the fault comes out
        // as "error: a fault".
        restarted.asker->ask([](UpdateGUI& gui) {
            gui.stage_changed(quillbox::cantrel::UpdateStage::Restarting);
            if (gui.cancel_now())
                throw UpdateException(UpdateStatus::ABORTED,
                                      quillbox::cantrel::UpdateMessage("obeyed"));
            std::rethrow_exception(gui.error(quillbox::cantrel::UpdateMessage("a fault")));
        });
        QVERIFY(restarted.wait_for_outcome());
        QCOMPARE(restarted.asker->outcome(), QStringLiteral("error: a fault"));
    }

    // Every wait of the update has a step text; the steps end with the update.
    void steps_name_every_wait() {
        // Each step is recorded with a flag saying whether it is a wait.
        Bench bench;
        QStringList steps;
        std::mutex mutex;
        QObject::connect(
            bench.ui.step, &StepUi::step, bench.ui.step,
            [&](const QString& text, bool waiting) {
                std::lock_guard lock(mutex);
                steps << (waiting ? QStringLiteral("wait: ") : QStringLiteral("step: ")) + text;
            },
            Qt::DirectConnection);
        bench.asker->ask([](UpdateGUI& gui) {
            using quillbox::cantrel::UpdateStage;
            // The final Done stage sends an empty step, which clears the text.
            for (auto stage : {UpdateStage::AwaitingTouch, UpdateStage::Restarting,
                               UpdateStage::Installing, UpdateStage::Finishing, UpdateStage::Done})
                gui.stage_changed(stage);
        });
        QVERIFY(bench.wait_for_outcome());
        QCOMPARE(steps,
                 (QStringList{
                     "wait: Touch your Quillbox 3 to let it restart into its bootloader",
                     "wait: Waiting for the Quillbox 3 to restart into its bootloader (up to 45 s)",
                     "step: Writing the firmware to the Quillbox 3. Do not remove it.",
                     "wait: Waiting for the Quillbox 3 to start with its new firmware", "step: "}));
    }

    void qubes_os_is_told_to_reattach_the_key() {
        // true marks QubesOS: a paragraph about reattaching the key goes between the warning and
        // the question.
        Bench bench(true);
        bench.asker->ask([](UpdateGUI& gui) { gui.confirm_update(OLD, NEW); });
        QVERIFY(bench.wait_for_box());
        QCOMPARE(bench.box()->text(),
                 QStringLiteral(
                     "Please do not remove the Quillbox 3 or insert any other Quillbox 3 devices "
                     "during the update. Doing so may damage the Quillbox 3.\n\nQubesOS is "
                     "detected!\n\nAfter the touch prompt, the Quillbox 3 will be loaded into the "
                     "bootloader. The Quillbox must then be reattach to the current Qube.\n\nDo "
                     "you want to perform the firmware update now?"));
        bench.box()->button(QMessageBox::Cancel)->click();
        QVERIFY(bench.wait_for_outcome());
    }

    // The info message is recorded on the test thread.
    void messages_without_a_box() {
        Bench bench;
        QSignalSpy infos(bench.ui.info, &InfoUi::info);
        // Together these calls open no box, start the touch indication once and send one info
        // message.
        bench.asker->ask([](UpdateGUI& gui) {
            gui.confirm_extra_information({});
            gui.request_bootloader_confirmation();
            gui.pre_bootloader_hint();
            // abort_downgrade(NEW, OLD): the key has v1.8.3 and the image is v1.8.2, so the image
            // is called older than the device.
            std::rethrow_exception(gui.abort_downgrade(NEW, OLD));
        });
        QVERIFY(bench.wait_for_outcome());
        QCOMPARE(bench.asker->outcome(),
                 QStringLiteral("aborted: firmware v1.8.2 is older than the firmware on the "
                                "device (v1.8.3)"));
        QVERIFY(!bench.box()->isVisible());
        QCOMPARE(bench.touch_starts.load(), 1);
        QTRY_COMPARE(infos.count(), 1);
        QCOMPARE(infos.at(0).at(0).toString(), QStringLiteral("Device is in bootloader mode"));

        // The application never installs firmware that asks for a newer tool.
        Bench tool;
        tool.asker->ask([](UpdateGUI& gui) {
            // A firmware that needs quilltool 0.4.50 when 0.4.49 is present is refused without a
            // box.
            gui.confirm_quilltool_version(Version::from_str("0.4.49"), Version::from_str("0.4.50"));
        });
        QVERIFY(tool.wait_for_outcome());
        QCOMPARE(tool.asker->outcome(),
                 QStringLiteral("aborted: quilltool v0.4.49 too old, need: v0.4.50"));
    }

    // Closing the window asks the worker's thread to stop: the question it leaves open is
    // answered "cancel".
    void a_stop_request_answers_a_pending_question() {
        Bench bench;
        bench.asker->ask([](UpdateGUI& gui) { gui.confirm_download(OLD, NEW); });
        QVERIFY(bench.wait_for_box());
        // The interruption is requested while the box is open; the question ends with the same
        // outcome as a refused download.
        bench.thread.requestInterruption();
        QVERIFY(bench.wait_for_outcome());
        QCOMPARE(bench.asker->outcome(),
                 QStringLiteral("aborted: Abort: canceled by user (confirm download)"));
    }

    void progress_displays() {
        Bench bench;
        QStringList seen;
        std::mutex mutex;
        // The lambdas run on the worker thread, so the list is only touched under the mutex.
        auto note = [&](const QString& what) {
            std::lock_guard lock(mutex);
            seen << what;
        };
        QObject::connect(
            bench.ui.progress, &ProgressUi::start, bench.ui.progress,
            [&](const QString& name) { note(QStringLiteral("start ") + name); },
            Qt::DirectConnection);
        QObject::connect(
            bench.ui.progress, &ProgressUi::progress, bench.ui.progress,
            [&](qint64 n, qint64 total) { note(QStringLiteral("%1/%2").arg(n).arg(total)); },
            Qt::DirectConnection);
        QObject::connect(
            bench.ui.progress, &ProgressUi::stop, bench.ui.progress,
            [&] { note(QStringLiteral("stop")); }, Qt::DirectConnection);
        // Each progress object sends start when it is created and stop when it leaves its scope,
        // so the three displays do not overlap.
        bench.asker->ask([](UpdateGUI& gui) {
            {
                auto download = gui.download_progress_bar("v1.8.3");
                download.callback()(0, 10240);
                download.callback()(1024, 10240);
            }
            {
                auto install = gui.update_progress_bar();
                install.callback()(10, 10);
            }
            // The finalization display stops when the lambda returns.
            auto finalization = gui.finalization_progress_bar();
            finalization.callback()(100, 100);
        });
        QVERIFY(bench.wait_for_outcome());
        QCOMPARE(seen,
                 (QStringList{"start Download", "0/10240", "1024/10240", "stop", "start Update",
                              "10/10", "stop", "start Finalization", "100/100", "stop"}));
        QCOMPARE(bench.touch_stops.load(), 1);  // the installation ends the touch indication

        // A download stops when the window closes.
        Bench closing;
        // Interruption is requested before the ask, so the download's first callback already sees
        // the window closing.
        closing.thread.requestInterruption();
        closing.asker->ask([](UpdateGUI& gui) {
            auto download = gui.download_progress_bar("v1.8.3");
            download.callback()(0, 10240);
        });
        QVERIFY(closing.wait_for_outcome());
        QCOMPARE(closing.asker->outcome(), QStringLiteral("aborted: The window is closing"));
    }
};

QUILLBOX_APP_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
