#include "quillboxapp/update_context.hpp"

#include <QFile>
#include <QThread>

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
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
    QThread* thread = QThread::currentThread();
    return [thread] { return thread->isInterruptionRequested(); };
}

quillbox::cantrel::DeviceWait::Options with_stop_check(
    quillbox::cantrel::DeviceWait::Options options) {
    if (!options.cancelled)
        options.cancelled = thread_stop_check();
    return options;
}

}  // namespace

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

UpdateResult UpdateContext::update(UpdateGUI& ui, const std::optional<QString>& image) {
    UpdateResult result{model_, UpdateStatus::SUCCESS, std::nullopt};
    try {
        const auto key = connect();
        // A key already in its bootloader is opened for the procedure, which uses it as given.
        std::optional<quillbox::cantrel::BootloaderScope> opened;
        if (auto* bootloader = dynamic_cast<quillbox::cantrel::CantrelBootloader*>(key.get()))
            opened.emplace(*bootloader);
        quillbox::updates::HttpContext http;
        http.cancelled = thread_stop_check();
        quillbox::cantrel::Updater updater(ui, *this, {}, std::move(http));
        if (hooks_)
            updater.set_hooks(*hooks_);
        std::optional<std::filesystem::path> file;
        if (image)
            file = QFile::encodeName(*image).toStdString();
        const auto [version, status] = updater.update(*key, file, std::nullopt, false);
        if (const auto problem = quillbox::cantrel::problem_after_update(status)) {
            log().error("Problematic init status after update: {}",
                        status.init_status->to_string());
            result = {model_, UpdateStatus::ERROR, QString::fromStdString(*problem)};
        }
    } catch (const UpdateException& failure) {
        result = {model_, failure.status(), QString::fromStdString(failure.what())};
    } catch (const std::exception& failure) {
        result = {model_, UpdateStatus::ERROR, QString::fromStdString(failure.what())};
    }
    // A touch indication started by the update ends with it.
    emit ui.common_ui().touch->stop();
    return result;
}

}  // namespace quillboxapp
