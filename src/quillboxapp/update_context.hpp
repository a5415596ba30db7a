#pragma once
// One firmware update of the key at a path, as the application runs it: the key is opened, the
// update procedure runs with UpdateGUI, and every way it ends becomes one UpdateResult.
//
// As the procedure's device handler it waits for the key to show up in bootloader or firmware
// mode: every USB hot-plug event lists the keys again at once; without hot-plug events (no
// monitor on this platform) the list is polled every 0.5 s. Either way the tries are 0.5 s time
// slots, so the waits last as long as the procedure asks. A stop request of the worker's thread
// (the window closing) ends a wait.

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "quillbox/cantrel/update/device_wait.hpp"
#include "quillbox/cantrel/update/update_ui.hpp"
#include "quillbox/cantrel/update/updater.hpp"
#include "quillbox/model.hpp"
#include "quillboxapp/update.hpp"

namespace quillbox::cantrel {
class CantrelBase;
}

namespace quillboxapp {

class UpdateContext : public quillbox::cantrel::DeviceHandler {
  public:
    // Tries of await_device when the caller names none.
    static constexpr int DEFAULT_DEVICE_TRIES = 90;

    // `wait_options` and `hooks` are for tests: how keys are listed and how often, and the
    // procedure's pauses and image readers.
    UpdateContext(std::string path, quillbox::Model model,
                  quillbox::cantrel::DeviceWait::Options wait_options = {},
                  std::optional<quillbox::cantrel::Updater::Hooks> hooks = std::nullopt);

    const std::string& path() const noexcept { return path_; }
    quillbox::Model model() const noexcept { return model_; }

    // The key to update, in either mode. Fails with "Failed to open {model} device at {path}"
    // when nothing answers there, "Found {found model} device at {path}, expected {model}" for a
    // key of the other model.
    std::unique_ptr<quillbox::cantrel::CantrelBase> connect() const;

    std::unique_ptr<quillbox::cantrel::CantrelBootloader> await_bootloader(
        quillbox::Model model) override;
    std::unique_ptr<quillbox::cantrel::CantrelDevice> await_device(
        quillbox::Model model, int wait_retries = DEFAULT_DEVICE_TRIES,
        const quillbox::ProgressCallback& callback = {}) override;
    void follow(quillbox::cantrel::CantrelBase& key) override;

    // Runs the whole update, from the container file `image` or the latest release; never throws.
    // A failure's message ends with a line that tells what it left the key in and the next step.
    // With `ui.finishing()`, a key in its bootloader is finished (its warning passed).
    UpdateResult update(UpdateGUI& ui, const std::optional<QString>& image);

  private:
    void check_model(quillbox::Model model) const;

    std::string path_;
    quillbox::Model model_;
    quillbox::cantrel::DeviceWait wait_;
    std::optional<quillbox::cantrel::Updater::Hooks> hooks_;
};

}  // namespace quillboxapp
