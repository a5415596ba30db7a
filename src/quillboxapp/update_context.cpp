/*
 * Runs one firmware update of the key at the stored path and turns every way it ends into an
 * UpdateResult. connect opens the key in either mode and probes the other model to report a
 * mismatch. The waits check the model and then hand over to the DeviceWait. update builds an
 * Updater with UpdateGUI as its user interface and this context as its device handler. Its
 * downloads and touch waits end on the thread's stop request or the user's Cancel. Afterwards a
 * failure gets a line about the key's state, the followed key's UUID is copied, and the touch and
 * step indications are reset.
 */
#include "quillboxapp/update_context.hpp"

#include <QFile>
#include <QThread>

#include <fmt/format.h>

#include "quillbox/cancellation.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/cantrel/update/stopped_update.hpp"
#include "quillbox/cantrel/update/updater.hpp"
#include "quillbox/logging.hpp"
#include "quillboxapp/common_ui.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.update_context");
    return logger;
}

// The stop check of the thread that creates the context (the overview worker's).
std::function<bool()> thread_stop_check() {
    // The thread is captured when this function is called, so the lambda reads the stop flag of
    // that thread whichever thread later runs it.
    QThread* thread = QThread::currentThread();
    return [thread] { return thread->isInterruptionRequested(); };
}

quillbox::cantrel::DeviceWait::Options with_stop_check(
    quillbox::cantrel::DeviceWait::Options options) {
    // A check the caller already gave is kept; only an empty one gets the thread's stop check.
    if (!options.cancelled)
        options.cancelled = thread_stop_check();
    return options;
}

// The line under a failure: what it left the key in and how to go on.
std::optional<QString> next_step(quillbox::cantrel::UpdateStage stage, bool from_bootloader) {
    // When stopped_update has nothing to tell for this stage and mode, the message gets no extra
    // line.
    const auto stopped = quillbox::cantrel::stopped_update(stage, from_bootloader);
    if (!stopped)
        return std::nullopt;
    QString line = QString::fromStdString(stopped->state);
    switch (stopped->next) {
        case quillbox::cantrel::StoppedUpdate::Next::Nothing:
            break;
        case quillbox::cantrel::StoppedUpdate::Next::Finish:
            // replug_first only chooses the wording: with it, the user is first told to plug the
            // key back in.
            line += stopped->replug_first
                        ? QStringLiteral(
                              " Plug it back in if it was removed, then choose "
                              "\u201cFinish the update\u201d on its Overview.")
                        : QStringLiteral(" Choose \u201cFinish the update\u201d on its Overview.");
            break;
        case quillbox::cantrel::StoppedUpdate::Next::FinishIfInBootloader:
            line += QStringLiteral(
                " If it shows as its bootloader, choose \u201cFinish the "
                "update\u201d on its Overview.");
            break;
    }
    return line;
}

}  // namespace

// with_stop_check runs here, so every wait ends on a stop request of the thread that constructs
// the context.
UpdateContext::UpdateContext(std::string path, quillbox::Model model,
                             quillbox::cantrel::DeviceWait::Options wait_options,
                             std::optional<quillbox::cantrel::Updater::Hooks> hooks)
    : path_(std::move(path)),
      model_(model),
      wait_(with_stop_check(std::move(wait_options))),
      hooks_(std::move(hooks)) {
    log().info("update for path: {}, model: {}", path_, quillbox::to_string(model_));
}

std::unique_ptr<quillbox::cantrel::CantrelBase> UpdateContext::connect() const {
    // For a QB3 context the probe tries QBPK, and for any other model it tries QB3. The probe's
    // key is dropped at the end of its condition; it only decides which of the two messages is
    // thrown.
    if (auto key = quillbox::cantrel::open(path_, model_))
        return key;
    const quillbox::Model other =
        model_ == quillbox::Model::QB3 ? quillbox::Model::QBPK : quillbox::Model::QB3;
    if (quillbox::cantrel::open(path_, other))
        throw quillbox::Error(fmt::format("Found {} device at {}, expected {}",
                                          quillbox::to_string(other), path_,
                                          quillbox::to_string(model_)));
    throw quillbox::Error(
        fmt::format("Failed to open {} device at {}", quillbox::to_string(model_), path_));
}

// Thrown when the procedure waits for a model other than the one the context was built for.
void UpdateContext::check_model(quillbox::Model model) const {
    if (model != model_)
        throw quillbox::ValueError(fmt::format("Expected a {} device, not {}",
                                               quillbox::to_string(model_),
                                               quillbox::to_string(model)));
}

std::unique_ptr<quillbox::cantrel::CantrelBootloader> UpdateContext::await_bootloader(
    quillbox::Model model) {
    check_model(model);
    return wait_.await_bootloader(model);
}

std::unique_ptr<quillbox::cantrel::CantrelDevice> UpdateContext::await_device(
    quillbox::Model model, int wait_retries, const quillbox::ProgressCallback& callback) {
    check_model(model);
    return wait_.await_device(model, wait_retries, callback);
}

void UpdateContext::follow(quillbox::cantrel::CantrelBase& key) {
    wait_.follow(key);
}

UpdateResult UpdateContext::update(UpdateGUI& ui, const std::optional<QString>& image) {
    // The result stays a success unless a caught failure or a problem in the final status replaces
    // it.
    UpdateResult result{model_, UpdateStatus::SUCCESS, std::nullopt, std::nullopt};
    bool from_bootloader = false;
    std::optional<quillbox::cantrel::Updater> updater;
    // Clears a Cancel left from an earlier run, so it cannot stop this one.
    ui.common_ui().step->clear_cancel();
    try {
        const auto key = connect();
        // A key already in its bootloader is opened for the procedure, which uses it as given.
        std::optional<quillbox::cantrel::BootloaderScope> opened;
        // The scope lives until the try block is left, whether the update returns or throws.
        // from_bootloader stays outside it for next_step.
        if (auto* bootloader = dynamic_cast<quillbox::cantrel::CantrelBootloader*>(key.get())) {
            opened.emplace(*bootloader);
            from_bootloader = true;
        }
        quillbox::updates::HttpContext http;
        const auto stopped = thread_stop_check();
        // Downloads stop on the window closing or on Cancel; cancel_now only counts before the key
        // restarts.
        http.cancelled = [stopped, &ui] { return stopped() || ui.cancel_now(); };
        // Finishing a key left in its bootloader is the one case where its warning is passed.
        std::set<quillbox::cantrel::Warning> ignored;
        // Both conditions are needed: a finishing update whose key answers in firmware mode still
        // raises the bootloader warning.
        if (from_bootloader && ui.finishing())
            ignored.insert(quillbox::cantrel::Warning::UPDATE_FROM_BOOTLOADER);
        // The updater is held outside the try block so its stage can still be read after a
        // failure. If connect throws, it stays empty and no next-step line is added.
        updater.emplace(ui, *this, std::move(ignored), std::move(http));
        if (hooks_)
            updater->set_hooks(*hooks_);
        std::optional<std::filesystem::path> file;
        if (image)
            file = QFile::encodeName(*image).toStdString();
        // Cancel, and the window closing, withdraw a touch request the key still waits for.
        const quillbox::StopScope stop([stopped, &ui] { return stopped() || ui.cancel_now(); });
        const auto [version, status] = updater->update(*key, file, std::nullopt, false);
        // A problem in the final status makes the result an error even though the procedure
        // returned normally.
        if (const auto problem = quillbox::cantrel::problem_after_update(status)) {
            log().error("Problematic init status after update: {}",
                        status.init_status->to_string());
            result = {model_, UpdateStatus::ERROR, QString::fromStdString(*problem), std::nullopt};
        }
    } catch (const UpdateException& failure) {
        // UpdateException keeps the status UpdateGUI chose, error or aborted, instead of the plain
        // error of the last handler.
        result = {model_, failure.status(), QString::fromStdString(failure.what()), std::nullopt};
    } catch (const quillbox::CancelledError& failure) {
        // Cancel, or the window closing, while the update talked to the key before its restart.
        result = {model_, UpdateStatus::ABORTED, QString::fromStdString(failure.what()),
                  std::nullopt};
    } catch (const std::exception& failure) {
        // Any other failure becomes an error carrying its own text.
        result = {model_, UpdateStatus::ERROR, QString::fromStdString(failure.what()),
                  std::nullopt};
    }
    // For example, message "Download failed" becomes "Download failed\n" followed by the next-step
    // line for the stage reached. A missing message gives a text that starts with the newline.
    if (result.status != UpdateStatus::SUCCESS && updater) {
        if (const auto line = next_step(updater->stage(), from_bootloader))
            result.message = result.message.value_or(QString()) + QStringLiteral("\n") + *line;
    }
    // The UUID is taken on failure too, so the window can show the same key again.
    if (const auto& followed = wait_.followed())
        result.uuid = followed->uuid;
    // A touch indication started by the update ends with it, and so do its steps.
    emit ui.common_ui().touch->stop();
    emit ui.common_ui().step->step(QString(), false);
    emit ui.common_ui().step->cancellable(false);
    ui.common_ui().step->clear_cancel();
    return result;
}

}  // namespace quillboxapp
