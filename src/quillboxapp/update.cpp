#include "quillboxapp/update.hpp"

#include <QCoreApplication>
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

constexpr unsigned long ANSWER_POLL_MS = 100;

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::exception_ptr failure(UpdateStatus status, quillbox::cantrel::UpdateMessage message) {
    return std::make_exception_ptr(UpdateException(status, std::move(message)));
}

UpdateException aborted(const std::string& text) {
    return UpdateException(UpdateStatus::ABORTED, quillbox::cantrel::UpdateMessage(text));
}

// Whether the window asked the worker's thread to stop (it is closing).
bool stop_requested() {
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
    return QStringLiteral("error");
}

UpdateException::UpdateException(UpdateStatus status, quillbox::cantrel::UpdateMessage message)
    : Error(message.to_string()), status_(status), parts_(std::move(message)) {}

UpdateGUI::UpdateGUI(CommonUi& common_ui, quillbox::Model model, bool is_qubesos)
    : common_ui_(common_ui), model_(model), is_qubesos_(is_qubesos) {}

QString UpdateGUI::title() const {
    return text(quillbox::to_string(model_)) + QStringLiteral(" Firmware Update");
}

bool UpdateGUI::run_confirm_dialog(const QString& title, const QString& text,
                                   const QString& accept) {
    await_confirmation_.reset();
    emit common_ui_.prompt->confirm(title, text, accept);
    while (!await_confirmation_) {
        if (stop_requested()) {
            // Closing the window answers the question it leaves open.
            await_confirmation_ = false;
            break;
        }
        QThread::msleep(ANSWER_POLL_MS);
        QCoreApplication::processEvents();
    }
    const bool answer = *await_confirmation_;
    await_confirmation_.reset();
    return answer;
}

void UpdateGUI::confirm(const QString& title, const QString& text, const QString& what,
                        const QString& refusal, const QString& accept) {
    const bool ok = run_confirm_dialog(title, text, accept);
    log().info("{} clicked ({})", ok ? "OK" : "Cancel", what.toStdString());
    if (!ok)
        throw aborted(refusal.toStdString());
}

std::exception_ptr UpdateGUI::error(const quillbox::cantrel::UpdateMessage& message) {
    log().error("Error during firmware update: {}", message.to_string());
    return failure(UpdateStatus::ERROR, message);
}

std::exception_ptr UpdateGUI::abort(const quillbox::cantrel::UpdateMessage& message) {
    log().warning("Firmware update aborted: {}", message.to_string());
    return failure(UpdateStatus::ABORTED, message);
}

std::exception_ptr UpdateGUI::raise_warning(quillbox::cantrel::Warning warning) {
    return failure(UpdateStatus::ERROR, quillbox::cantrel::UpdateMessage(warning.message()));
}

void UpdateGUI::show_warning(quillbox::cantrel::Warning warning) {
    confirm(QStringLiteral("DANGER - You can ignore this warning by pressing ok"),
            QString::fromStdString(warning.message()), QStringLiteral("warning dialog"),
            QStringLiteral("Warning dialog canceled"));
}

std::exception_ptr UpdateGUI::abort_downgrade(const quillbox::Version& current,
                                              const quillbox::Version& image) {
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
    confirm(title(),
            QStringLiteral("Do you want to download the firmware version %1?")
                .arg(QString::fromStdString(new_version.to_string())),
            QStringLiteral("confirm download"),
            QStringLiteral("Abort: canceled by user (confirm download)"),
            QStringLiteral("Download"));
}

void UpdateGUI::confirm_update(const std::optional<quillbox::Version>&, const quillbox::Version&) {
    const QString model = text(quillbox::to_string(model_));
    const QString warning = QStringLiteral(
                                "Please do not remove the %1 or insert any other %1 devices "
                                "during the update. Doing so may damage the %1.")
                                .arg(model);
    const QString question = QStringLiteral("Do you want to perform the firmware update now?");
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
            QStringLiteral("canceled by user (confirm update)"), QStringLiteral("Update"));
    // The reboot into the bootloader that follows waits for a touch.
    emit common_ui_.touch->start();
}

void UpdateGUI::confirm_update_same_version(const quillbox::Version&) {
    confirm(title(),
            QStringLiteral("The version of the firmware image is the same as on the device.Do you "
                           "want to continue anyway?"),
            QStringLiteral("confirm same version"),
            QStringLiteral("canceled by user (confirm same version)"), QStringLiteral("Continue"));
}

void UpdateGUI::confirm_extra_information(const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    QStringList parts;
    for (const auto& line : lines)
        parts << QString::fromStdString(line);
    confirm(QStringLiteral("Confirm extra information"), parts.join(QLatin1Char(' ')),
            QStringLiteral("confirm extra info"),
            QStringLiteral("canceled by user (confirm extra info)"));
}

void UpdateGUI::request_bootloader_confirmation() {
    log().info("requesting bootloader confirmation");
    emit common_ui_.touch->start();
}

void UpdateGUI::pre_bootloader_hint() {
    emit common_ui_.info->info(QStringLiteral("Device is in bootloader mode"));
}

quillbox::cantrel::ProgressScope UpdateGUI::display(const QString& name, bool stop_on_close) {
    emit common_ui_.progress->start(name);
    ProgressUi* progress = common_ui_.progress;
    return quillbox::cantrel::ProgressScope(
        [progress, stop_on_close](std::uint64_t n, std::uint64_t total) {
            if (stop_on_close && stop_requested())
                throw aborted("The window is closing");
            emit progress->progress(static_cast<qint64>(n), static_cast<qint64>(total));
        },
        [progress] { emit progress->stop(); });
}

quillbox::cantrel::ProgressScope UpdateGUI::download_progress_bar(const std::string&) {
    return display(QStringLiteral("Download"), true);
}

quillbox::cantrel::ProgressScope UpdateGUI::update_progress_bar() {
    emit common_ui_.touch->stop();
    return display(QStringLiteral("Update"), false);
}

quillbox::cantrel::ProgressScope UpdateGUI::finalization_progress_bar() {
    return display(QStringLiteral("Finalization"), false);
}

}  // namespace quillboxapp
