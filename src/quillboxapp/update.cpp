/*
 * Links a firmware update that runs off the window's thread to the window. UpdateGUI takes the
 * update's callbacks (stages, questions, warnings, progress and failures) and emits them as
 * signals on the step, prompt, touch, info and progress members of CommonUi. A question blocks its
 * caller: run_question emits the prompt, then polls await_confirmation_ every 100 ms while
 * handling events, until an answer is set or the thread is asked to stop. stage_ keeps the last
 * stage, so that cancel_now() can count a Cancel only before the restart. finishing_ swaps in the
 * questions for a key left in its bootloader.
 */
#include "quillboxapp/update.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

#include <fmt/format.h>

#include "quillbox/logging.hpp"
#include "quillboxapp/common_ui.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.update");
    return logger;
}

// A question's answer, or a stop request, is seen at most about this long after it arrives.
constexpr unsigned long ANSWER_POLL_MS = 100;

QString text(std::string_view value) {
    // The view's explicit length is used, so the bytes need no terminating null.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::exception_ptr failure(UpdateStatus status, quillbox::cantrel::UpdateMessage message) {
    // Failures are returned as exception pointers so that the callback's caller decides when to
    // throw them.
    return std::make_exception_ptr(UpdateException(status, std::move(message)));
}

// Returns the exception itself, so that confirm() and the progress callback can throw it directly,
// while abort_downgrade wraps it in a pointer.
UpdateException aborted(const std::string& text) {
    return UpdateException(UpdateStatus::ABORTED, quillbox::cantrel::UpdateMessage(text));
}

// Whether the window asked the worker's thread to stop (it is closing).
bool stop_requested() {
    // This asks the thread that runs the call, so it reflects the worker's stop request only when
    // called on that thread.
    return QThread::currentThread()->isInterruptionRequested();
}

}  // namespace

QString to_qstring(UpdateStatus status) {
    switch (status) {
        case UpdateStatus::SUCCESS:
            return QStringLiteral("success");
        case UpdateStatus::ERROR:
            return QStringLiteral("error");
        case UpdateStatus::ABORTED:
            return QStringLiteral("aborted");
    }
    // Reached only for a value outside the three enumerators, which falls back to "error".
    return QStringLiteral("error");
}

UpdateException::UpdateException(UpdateStatus status, quillbox::cantrel::UpdateMessage message)
    : Error(message.to_string()), status_(status), parts_(std::move(message)) {}

UpdateGUI::UpdateGUI(CommonUi& common_ui, quillbox::Model model, bool is_qubesos)
    : common_ui_(common_ui), model_(model), is_qubesos_(is_qubesos) {}

QString UpdateGUI::model_text() const {
    return text(quillbox::to_string(model_));
}

QString UpdateGUI::title() const {
    return model_text() + QStringLiteral(" Firmware Update");
}

bool UpdateGUI::cancel_now() const {
    // Cancel counts only in the stages before the key restarts. From Restarting on, stage_changed
    // turns cancellable off, and a Cancel no longer changes how a failure is reported.
    return common_ui_.step->cancel_requested() &&
           (stage_ == quillbox::cantrel::UpdateStage::Preparing ||
            stage_ == quillbox::cantrel::UpdateStage::AwaitingTouch);
}

QString UpdateGUI::details_text(bool release, bool signature) const {
    // Empty until show_details() has stored details.
    if (!details_)
        return {};
    const auto& details = *details_;
    QStringList lines;
    // The first line is, for example, "1.2.0 → 1.3.0", or "unknown version → 1.3.0" when the
    // current version is not known.
    lines << QStringLiteral("%1 → %2").arg(
        details.current ? QString::fromStdString(details.current->to_string())
                        : QStringLiteral("unknown version"),
        QString::fromStdString(details.new_version.to_string()));
    // The download questions pass release=true and the install questions pass signature=true.
    // details_text(true, false) thus gives the version line, the download size, a blank line,
    // "Release notes:" and the notes.
    if (release && details.download_size)
        lines << QStringLiteral("Download size: %1")
                     .arg(QLocale::system().formattedDataSize(
                         static_cast<qint64>(*details.download_size)));
    if (signature && details.signature)
        lines << QString::fromStdString(*details.signature);
    if (release && !details.notes.empty())
        lines << QString() << QStringLiteral("Release notes:")
              << QString::fromStdString(details.notes);
    return lines.join(QLatin1Char('\n'));
}

void UpdateGUI::show_details(const quillbox::cantrel::UpdateDetails& details) {
    // Only stored: the details appear in the questions asked later.
    details_ = details;
}

void UpdateGUI::stage_changed(quillbox::cantrel::UpdateStage stage) {
    using quillbox::cantrel::UpdateStage;
    // Stored before the switch, so cancel_now() sees the new stage even for Preparing, which emits
    // nothing.
    stage_ = stage;
    const QString model = model_text();
    switch (stage) {
        case UpdateStage::Preparing:
            break;
        case UpdateStage::AwaitingTouch:
            // Until the touch, Cancel withdraws the touch request and nothing changes.
            emit common_ui_.step->step(
                QStringLiteral("Touch your %1 to let it restart into its bootloader").arg(model),
                true);
            emit common_ui_.step->cancellable(true);
            break;
        case UpdateStage::Restarting:
            emit common_ui_.step->cancellable(false);
            emit common_ui_.step->step(
                QStringLiteral("Waiting for the %1 to restart into its bootloader (up to 45 s)")
                    .arg(model),
                true);
            break;
        case UpdateStage::Installing:
            emit common_ui_.step->cancellable(false);
            emit common_ui_.step->step(
                QStringLiteral("Writing the firmware to the %1. Do not remove it.").arg(model),
                false);
            break;
        case UpdateStage::Finishing:
            emit common_ui_.step->step(
                QStringLiteral("Waiting for the %1 to start with its new firmware").arg(model),
                true);
            break;
        case UpdateStage::Done:
            // Done clears the step text.
            emit common_ui_.step->step(QString(), false);
            break;
    }
}

bool UpdateGUI::run_confirm_dialog(const QString& title, const QString& text) {
    // An empty accept label makes run_question use the plain confirm prompt instead of ask().
    return run_question(PromptQuestion{title, text, QString(), QString()});
}

bool UpdateGUI::run_question(const PromptQuestion& question) {
    // A stale answer is cleared, so the loop waits for the answer to this question.
    await_confirmation_.reset();
    if (question.accept.isEmpty()) {
        emit common_ui_.prompt->confirm(question.title, question.text);
    } else {
        emit common_ui_.prompt->ask(question);
    }
    while (!await_confirmation_) {
        if (stop_requested()) {
            // Closing the window answers the question it leaves open.
            await_confirmation_ = false;
            break;
        }
        QThread::msleep(ANSWER_POLL_MS);
        // processEvents() lets events queued for this thread be handled between polls, so an
        // answer delivered through them can arrive while the loop waits.
        QCoreApplication::processEvents();
    }
    // A stop request has set false by now, which reads as a refusal. The reset afterwards leaves
    // the next question without an answer.
    const bool answer = *await_confirmation_;
    await_confirmation_.reset();
    return answer;
}

void UpdateGUI::confirm(const QString& title, const QString& text, const QString& what,
                        const QString& refusal, const QString& accept, const QString& details) {
    const bool ok = run_question(PromptQuestion{title, text, details, accept});
    // Logs, for example, "Update clicked (confirm update)", or "Cancel clicked (confirm update)"
    // on a refusal.
    log().info("{} clicked ({})", ok ? (accept.isEmpty() ? "OK" : accept.toStdString()) : "Cancel",
               what.toStdString());
    if (!ok)
        throw aborted(refusal.toStdString());
}

std::exception_ptr UpdateGUI::error(const quillbox::cantrel::UpdateMessage& message) {
    // A download given up after the user's Cancel is the user's stop, not a fault.
    if (cancel_now()) {
        log().warning("Firmware update cancelled: {}", message.to_string());
        return failure(UpdateStatus::ABORTED, message);
    }
    log().error("Error during firmware update: {}", message.to_string());
    return failure(UpdateStatus::ERROR, message);
}

std::exception_ptr UpdateGUI::abort(const quillbox::cantrel::UpdateMessage& message) {
    log().warning("Firmware update aborted: {}", message.to_string());
    return failure(UpdateStatus::ABORTED, message);
}

std::exception_ptr UpdateGUI::raise_warning(quillbox::cantrel::Warning warning) {
    // A warning raised as a failure always counts as an ERROR and never as ABORTED.
    return failure(UpdateStatus::ERROR, quillbox::cantrel::UpdateMessage(warning.message()));
}

void UpdateGUI::show_warning(quillbox::cantrel::Warning warning) {
    // Finishing a key left in its bootloader is what the user asked for: its warning was said
    // in plain words with the question that started the update.
    if (finishing_ && warning == quillbox::cantrel::Warning::UPDATE_FROM_BOOTLOADER) {
        log().info("Finishing an update from the bootloader: {}", warning.message());
        return;
    }
    // Any other warning needs OK to go on; Cancel throws ABORTED with "Warning dialog canceled".
    confirm(QStringLiteral("DANGER - You can ignore this warning by pressing ok"),
            QString::fromStdString(warning.message()), QStringLiteral("warning dialog"),
            QStringLiteral("Warning dialog canceled"), QString());
}

std::exception_ptr UpdateGUI::abort_downgrade(const quillbox::Version& current,
                                              const quillbox::Version& image) {
    // A downgrade is reported as ABORTED, for example "firmware 1.2.0 is older than the firmware
    // on the device (1.3.0)".
    return std::make_exception_ptr(
        aborted(fmt::format("firmware {} is older than the firmware on the device ({})",
                            image.to_string(), current.to_string())));
}

std::exception_ptr UpdateGUI::abort_quilltool_version(const quillbox::Version& current,
                                                      const quillbox::Version& required) {
    return std::make_exception_ptr(aborted(
        fmt::format("quilltool {} too old, need: {}", current.to_string(), required.to_string())));
}

void UpdateGUI::confirm_quilltool_version(const quillbox::Version& current,
                                          const quillbox::Version& required) {
    // The application never installs firmware that asks for a newer tool.
    std::rethrow_exception(abort_quilltool_version(current, required));
}

void UpdateGUI::confirm_download(const std::optional<quillbox::Version>&,
                                 const quillbox::Version& new_version) {
    const QString version = QString::fromStdString(new_version.to_string());
    if (finishing_) {
        // The flag is set so that the confirm_update call that follows does not ask the same
        // question again.
        finishing_asked_ = true;
        confirm(title(), finish_question(version), QStringLiteral("finish update"),
                QStringLiteral("Abort: canceled by user (finish update)"),
                QStringLiteral("Download and install"), details_text(true, false));
        return;
    }
    confirm(title(),
            QStringLiteral("Do you want to download the firmware version %1?").arg(version),
            QStringLiteral("confirm download"),
            QStringLiteral("Abort: canceled by user (confirm download)"),
            QStringLiteral("Download"), details_text(true, false));
}

QString UpdateGUI::finish_question(const QString& version) const {
    return QStringLiteral(
               "An update of this %1 did not finish: the key waits in its bootloader "
               "and has no usable firmware. Do you want to install the firmware "
               "version %2 on it now?")
        .arg(model_text(), version);
}

void UpdateGUI::confirm_update(const std::optional<quillbox::Version>&,
                               const quillbox::Version& new_version) {
    if (finishing_) {
        // The key is in its bootloader already: no touch, no restart, and one question only.
        if (!finishing_asked_) {
            // Set here too, for a run that reaches the install without having asked at download.
            finishing_asked_ = true;
            confirm(title(), finish_question(QString::fromStdString(new_version.to_string())),
                    QStringLiteral("finish update"),
                    QStringLiteral("canceled by user (finish update)"), QStringLiteral("Install"),
                    details_text(false, true));
        }
        return;
    }
    const QString model = model_text();
    const QString warning = QStringLiteral(
                                "Please do not remove the %1 or insert any other %1 devices "
                                "during the update. Doing so may damage the %1.")
                                .arg(model);
    const QString question = QStringLiteral("Do you want to perform the firmware update now?");
    // On QubesOS the reattach notice goes between the warning and the question; otherwise a space
    // joins the two.
    const QString body = is_qubesos_
                             ? warning +
                                   QStringLiteral(
                                       "\n\nQubesOS is detected!\n\nAfter the touch prompt, the %1 "
                                       "will be loaded into the bootloader. The Quillbox must "
                                       "then be reattach to the current Qube.\n\n")
                                       .arg(model) +
                                   question
                             : warning + QStringLiteral(" ") + question;
    confirm(title(), body, QStringLiteral("confirm update"),
            QStringLiteral("canceled by user (confirm update)"), QStringLiteral("Update"),
            details_text(false, true));
    // The reboot into the bootloader that follows waits for a touch.
    emit common_ui_.touch->start();
}

void UpdateGUI::confirm_update_same_version(const quillbox::Version&) {
    confirm(title(),
            QStringLiteral("The version of the firmware image is the same as on the device.Do you "
                           "want to continue anyway?"),
            QStringLiteral("confirm same version"),
            QStringLiteral("canceled by user (confirm same version)"), QStringLiteral("Reinstall"));
}

void UpdateGUI::confirm_extra_information(const std::vector<std::string>& lines) {
    // An empty list asks nothing and lets the update go on.
    if (lines.empty())
        return;
    QStringList parts;
    for (const auto& line : lines)
        parts << QString::fromStdString(line);
    // The lines are joined with spaces into one paragraph.
    confirm(QStringLiteral("Confirm extra information"), parts.join(QLatin1Char(' ')),
            QStringLiteral("confirm extra info"),
            QStringLiteral("canceled by user (confirm extra info)"), QStringLiteral("Continue"));
}

void UpdateGUI::request_bootloader_confirmation() {
    log().info("requesting bootloader confirmation");
    emit common_ui_.touch->start();
}

void UpdateGUI::pre_bootloader_hint() {
    emit common_ui_.info->info(QStringLiteral("Device is in bootloader mode"));
}

quillbox::cantrel::ProgressScope UpdateGUI::display(const QString& name, bool stop_on_close) {
    // Progress starts at once; the returned scope's second action emits stop when the scope ends.
    emit common_ui_.progress->start(name);
    ProgressUi* progress = common_ui_.progress;
    return quillbox::cantrel::ProgressScope(
        [this, progress, stop_on_close](std::uint64_t n, std::uint64_t total) {
            // Only the download passes stop_on_close. A throw from this callback breaks off the
            // transfer, while the install and finalization bars never throw here, so a key being
            // written is not cut off by Cancel or by closing the window.
            if (stop_on_close && stop_requested())
                throw aborted("The window is closing");
            if (stop_on_close && cancel_now())
                throw aborted("The download was cancelled");
            emit progress->progress(static_cast<qint64>(n), static_cast<qint64>(total));
        },
        [progress] { emit progress->stop(); });
}

quillbox::cantrel::ProgressScope UpdateGUI::download_progress_bar(const std::string& desc) {
    emit common_ui_.step->step(
        QStringLiteral("Downloading the firmware %1").arg(QString::fromStdString(desc)), false);
    emit common_ui_.step->cancellable(true);
    // The inner scope is shared so that the outer scope's end action can hold it. That action
    // drops it first, then turns Cancel off and clears the step text.
    auto inner = std::make_shared<quillbox::cantrel::ProgressScope>(
        display(QStringLiteral("Download"), true));
    // The outer scope reuses the inner scope's callback, so download progress still checks for a
    // stop and for Cancel.
    quillbox::ProgressCallback callback = inner->callback();
    StepUi* step = common_ui_.step;
    return quillbox::cantrel::ProgressScope(std::move(callback), [step, inner]() mutable {
        inner.reset();
        emit step->cancellable(false);
        emit step->step(QString(), false);
    });
}

quillbox::cantrel::ProgressScope UpdateGUI::update_progress_bar() {
    // Writing begins, so the touch indicator started for the bootloader touch is stopped.
    emit common_ui_.touch->stop();
    return display(QStringLiteral("Update"), false);
}

quillbox::cantrel::ProgressScope UpdateGUI::finalization_progress_bar() {
    return display(QStringLiteral("Finalization"), false);
}

}  // namespace quillboxapp
