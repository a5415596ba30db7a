#pragma once
// The firmware update on the terminal: the update procedure's questions, messages and progress
// bars on the error stream, and how the update ended as an exit status.
//
// Questions are answered on the terminal ("y" or "yes" goes on, anything else stops). With
// --yes every question is answered yes; without a terminal to ask on, and without --yes, every
// question is answered no. Progress bars are drawn only on a terminal.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>

#include "cli/command.hpp"
#include "cli/failures.hpp"
#include "cli/touch_wait.hpp"
#include "quillbox/cantrel/update/updater.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/uuid.hpp"

namespace quillbox::cli {

// The exit statuses of quillbox update.
inline constexpr int UPDATE_SUCCEEDED = 0;
inline constexpr int UPDATE_FAILED = 1;
inline constexpr int UPDATE_ABORTED = 3;

// How an update stopped: a fault (failed), or a reason that is none (aborted: a question
// answered no, a downgrade, Ctrl-C).
class UpdateStopped : public Error {
  public:
    UpdateStopped(bool aborted, const std::string& message, FailureKind kind = FailureKind::Failed)
        : Error(message), aborted(aborted), kind(aborted ? FailureKind::Aborted : kind) {}
    bool aborted;
    FailureKind kind;  // for the exit status and the code of a JSON error
};

// The key already runs the version offered, and reinstalling it was not asked for.
class AlreadyUpToDate : public Error {
  public:
    explicit AlreadyUpToDate(const Version& version);
    Version version;
};

struct TerminalUpdateOptions {
    bool assume_yes = false;     // --yes
    bool can_ask = false;        // standard input is a terminal
    bool show_progress = false;  // the error stream is a terminal
    bool reinstall = false;      // --reinstall: the version the key runs may be installed again
};

// Reads one answer; nothing at the end of the input or when the read was interrupted.
using AnswerReader = std::function<std::optional<std::string>()>;

// One line of standard input, read byte by byte.
std::optional<std::string> read_terminal_answer();

class TerminalUpdateUi : public cantrel::UpdateUi {
  public:
    TerminalUpdateUi(Model model, std::ostream& err, TerminalUpdateOptions options,
                     AnswerReader reader = read_terminal_answer);

    std::exception_ptr error(const cantrel::UpdateMessage& message) override;
    std::exception_ptr abort(const cantrel::UpdateMessage& message) override;
    std::exception_ptr raise_warning(cantrel::Warning warning) override;
    void show_warning(cantrel::Warning warning) override;
    std::exception_ptr abort_downgrade(const Version& current, const Version& image) override;
    std::exception_ptr abort_quilltool_version(const Version& current,
                                               const Version& required) override;
    void confirm_quilltool_version(const Version& current, const Version& required) override;
    void confirm_download(const std::optional<Version>& current,
                          const Version& new_version) override;
    void confirm_update(const std::optional<Version>& current, const Version& new_version) override;
    void confirm_extra_information(const std::vector<std::string>& lines) override;
    void confirm_update_same_version(const Version& version) override;
    void request_bootloader_confirmation() override;
    void pre_bootloader_hint() override;
    cantrel::ProgressScope download_progress_bar(const std::string& desc) override;
    cantrel::ProgressScope update_progress_bar() override;
    cantrel::ProgressScope finalization_progress_bar() override;
    void show_details(const cantrel::UpdateDetails& details) override;
    void stage_changed(cantrel::UpdateStage stage) override;

  private:
    // Asks `question`; true for yes. Stops with an abort when Ctrl-C was pressed.
    bool ask(const std::string& question);
    // Asks and stops with the abort of `refusal` unless the answer is yes.
    void confirm(const std::string& question, const std::string& refusal);
    void check_interrupt() const;
    cantrel::ProgressScope display(const std::string& label, bool bytes, bool interruptible);
    std::string model_text() const;
    void end_touch_wait();

    Model model_;
    std::ostream& err_;
    TerminalUpdateOptions options_;
    AnswerReader reader_;
    // While the key waits for the touch that lets it restart into its bootloader.
    std::optional<TouchWait> touch_wait_;
    // What show_details() printed already: the versions, size and notes once, the signature
    // line again only when it changes.
    bool versions_shown_ = false;
    std::optional<std::string> signature_shown_;
};

struct UpdateRequest {
    std::optional<std::filesystem::path> file;  // --file
    std::optional<std::string> version;         // --version
    std::set<cantrel::Warning> ignore_warnings;
    bool ignore_quilltool_version = false;
};

// How one key's update ended.
struct UpdateOutcome {
    enum class End { Updated, UpToDate, Failed, Aborted };
    End end = End::Failed;
    // The version the key runs now (Updated, UpToDate).
    std::optional<Version> version;
    // The procedure's message (Failed, Aborted), or what the key's status after the update says
    // is wrong with it.
    std::string message;
    // What the stop left the key in and what to do about it, when the key was touched.
    std::optional<std::string> next_step;
    std::optional<std::string> init_status;
    FailureKind kind = FailureKind::Failed;  // of a failure: its exit status and JSON code
    int signal = 0;  // the signal that ended it (its exit status is 128 + the signal's number)

    int exit_status() const;
};

// Runs the update of `key` and tells how it ended; prints nothing itself (the user interface
// prints the questions and bars). `others_connected`: other keys are connected, so that the
// command that finishes a key left in its bootloader must name the key.
UpdateOutcome perform_update(cantrel::CantrelBase& key, const UpdateRequest& request,
                             cantrel::UpdateUi& ui, cantrel::DeviceHandler& device_handler,
                             bool others_connected = false,
                             const std::optional<cantrel::Updater::Hooks>& hooks = std::nullopt);

// The command that finishes an update of a key left in its bootloader. With other keys connected
// it names the key: by `identity` (its UUID, which its bootloader tells too) when known, else by
// the path of its bootloader.
std::string finish_command(bool others_connected, const std::optional<Uuid>& identity = {});

// Updates `key` and reports the end: success on the output ("Quillbox 3 successfully updated to
// v1.8.3", or JSON), "Quillbox 3 is already up to date (v1.8.3)" likewise, failure and abort on
// the error stream ("Quillbox 3 update failed: ...", "Quillbox 3 update aborted: ..."), with a
// line under a failure that tells what it left the key in and the next step. Returns the exit
// status. `hooks` replace the procedure's pauses and image readers in tests.
int run_update(cantrel::CantrelBase& key, const UpdateRequest& request, cantrel::UpdateUi& ui,
               cantrel::DeviceHandler& device_handler, const Context& context,
               const std::optional<cantrel::Updater::Hooks>& hooks = std::nullopt,
               bool others_connected = false);

}  // namespace quillbox::cli
