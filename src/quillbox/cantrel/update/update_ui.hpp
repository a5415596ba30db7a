#pragma once
// What the update procedure needs from its caller: a user interface for every question, message
// and progress display (UpdateUi), and a way to wait for the key to show up again (DeviceHandler).
// The procedure itself never shows anything.
//
// Failures: the methods that "return" a failure hand back an exception object without throwing
// it; the procedure throws it. The confirming methods return to let the procedure go on and
// throw to stop it; what they throw leaves Updater::update unchanged.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/cantrel/update/warning.hpp"
#include "quillbox/model.hpp"
#include "quillbox/progress.hpp"
#include "quillbox/version.hpp"

namespace quillbox::cantrel {

class CantrelBase;
class CantrelBootloader;
class CantrelDevice;

// Where an update stands. What a stop leaves behind depends on it: before Restarting the key is
// untouched; from Restarting until Done it may be left in its bootloader.
enum class UpdateStage {
    Preparing,      // release, download, checks and questions; the key as it was
    AwaitingTouch,  // the key waits for a touch before it restarts into its bootloader
    Restarting,     // the key restarts into its bootloader; the procedure waits for it
    Installing,     // the image is being written
    Finishing,      // the image is written; the procedure waits for the key to start with it
    Done,
};

// What the user is told with the next question: the versions and what is known of the new
// firmware so far.
struct UpdateDetails {
    std::optional<Version> current;
    Version new_version{0, 0, 0};
    // The release's notes as plain text (release_notes_text), empty when it has none.
    std::string notes;
    // The size of the download, when the release lists it.
    std::optional<std::uint64_t> download_size;
    // SIGNATURE_VERIFIED once the image for the key's variant passed its checks, or why that
    // check is still to come.
    std::optional<std::string> signature;
};

inline constexpr const char* SIGNATURE_VERIFIED = "Signed by Quillbox, verified";

// The parts of a failure message: one or more texts and, often, the failure that caused it.
struct UpdateMessage {
    std::vector<std::string> texts;
    std::exception_ptr cause;

    UpdateMessage(std::string text, std::exception_ptr cause = nullptr);
    UpdateMessage(std::vector<std::string> texts, std::exception_ptr cause = nullptr);

    // The message of the cause (its what()), or nothing without one.
    std::optional<std::string> cause_text() const;
    // Every part in order, as one line: parts are joined by ": ", or by a blank after a part that
    // ends a sentence (".", "?", "!"). "Failed to validate firmware image: Firmware image is not
    // signed".
    std::string to_string() const;
};

// One progress display, open while the object lives: the step reports through callback(), and
// the display ends when the object goes, whether the step succeeded or failed.
class ProgressScope {
  public:
    explicit ProgressScope(ProgressCallback callback, std::function<void()> end = {});
    ~ProgressScope();
    ProgressScope(ProgressScope&& other) noexcept;
    ProgressScope& operator=(ProgressScope&&) = delete;
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    const ProgressCallback& callback() const noexcept { return callback_; }

  private:
    ProgressCallback callback_;
    std::function<void()> end_;
};

class UpdateUi {
  public:
    virtual ~UpdateUi() = default;

    // The failure for every fault of the procedure.
    virtual std::exception_ptr error(const UpdateMessage& message) = 0;
    // The failure for a stop that is no fault (the reboot was not confirmed).
    virtual std::exception_ptr abort(const UpdateMessage& message) = 0;
    // The failure for a warning that is not ignored.
    virtual std::exception_ptr raise_warning(Warning warning) = 0;
    // A warning that is ignored: return to go on, throw to stop.
    virtual void show_warning(Warning warning) = 0;
    // The failure for a new version whose core is below the device's.
    virtual std::exception_ptr abort_downgrade(const Version& current, const Version& image) = 0;
    // The failure for a container that needs a newer tool, when the caller did not allow it.
    virtual std::exception_ptr abort_quilltool_version(const Version& current,
                                                       const Version& required) = 0;
    // The same when the caller allowed it: return or throw.
    virtual void confirm_quilltool_version(const Version& current, const Version& required) = 0;
    // Before a release is downloaded (never for a local file).
    virtual void confirm_download(const std::optional<Version>& current,
                                  const Version& new_version) = 0;
    // Once every container check passed, before the device is touched.
    virtual void confirm_update(const std::optional<Version>& current,
                                const Version& new_version) = 0;
    // The notes of a migration that the update path triggers.
    virtual void confirm_extra_information(const std::vector<std::string>& lines) = 0;
    // The new version equals the device's.
    virtual void confirm_update_same_version(const Version& version) = 0;
    // Just before the reboot command: the device now waits for a touch.
    virtual void request_bootloader_confirmation() = 0;
    // After the reboot command and its pause, before waiting for the bootloader.
    virtual void pre_bootloader_hint() = 0;
    // The displays around the download (`desc` is the release tag), the installation and the
    // wait for the device after it. Download and installation report bytes; the finalization
    // reports what the device handler passes on.
    virtual ProgressScope download_progress_bar(const std::string& desc) = 0;
    virtual ProgressScope update_progress_bar() = 0;
    virtual ProgressScope finalization_progress_bar() = 0;

    // What the next question is about (before confirm_download and before confirm_update); a
    // user interface shows it with that question.
    virtual void show_details(const UpdateDetails& details) { (void)details; }
    // The update moved on to `stage`.
    virtual void stage_changed(UpdateStage stage) { (void)stage; }
};

class DeviceHandler {
  public:
    virtual ~DeviceHandler() = default;

    // A bootloader of `model` once one is present (not yet connected: the procedure connects
    // it); throws when none shows up.
    virtual std::unique_ptr<CantrelBootloader> await_bootloader(Model model) = 0;
    // A key of `model` running its firmware, found within `wait_retries` tries; `callback`
    // follows the wait. Throws when none shows up.
    virtual std::unique_ptr<CantrelDevice> await_device(Model model, int wait_retries,
                                                        const ProgressCallback& callback) = 0;
    // The key that the later waits are for, given once just before it is touched (open, in
    // either mode). A handler that waits for any key of the model ignores it.
    virtual void follow(CantrelBase& key) { (void)key; }
};

}  // namespace quillbox::cantrel
