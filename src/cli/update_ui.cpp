/*
 * Turns the firmware updater's callbacks into a terminal dialogue and turns how the update ended
 * into an exit status. TerminalUpdateUi asks y/N questions through its reader, prints details and
 * progress bars on the error stream, and turns the procedure's errors, aborts and warnings into
 * UpdateStopped exceptions that perform_update catches. perform_update runs cantrel::Updater with
 * that interface and folds its result or exception into an UpdateOutcome; run_update prints that
 * outcome and returns its status. Ctrl-C state lives in UpdateInterrupts: until the key restarts
 * it ends questions, downloads and the touch wait, but once the Restarting stage or the bootloader
 * hint enters the critical part, check_interrupt no longer throws.
 */
#include "cli/update_ui.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "cli/interrupts.hpp"
#include "cli/progress_bar.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/cancellation.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"
#include "quillbox/cantrel/update/stopped_update.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::cli {

namespace {

const logging::Logger log("quillbox.cli.update");

// An answer keeps at most this many bytes; further bytes are still read and dropped until the
// newline.
constexpr std::size_t MAX_ANSWER_LENGTH = 256;
// Bounds how long a Ctrl-C waits before it ends a question: at most about one poll interval.
constexpr std::chrono::milliseconds ANSWER_POLL{100};
constexpr const char* INTERRUPTED = "Interrupted by the user (Ctrl-C)";

// UpdateStopped turns the kind into Aborted whenever aborted is true, so `kind` matters only for a
// failure.
std::exception_ptr stopped(bool aborted, const std::string& message,
                           FailureKind kind = FailureKind::Failed) {
    return std::make_exception_ptr(UpdateStopped(aborted, message, kind));
}

// What kind of failure stopped the update, for its exit status: a refused firmware image, or
// the kind of its cause (the network, a busy key...).
FailureKind kind_of(const cantrel::UpdateMessage& message) {
    // Only the first text is compared with these prefixes (the second is one literal split over
    // two lines). A first text starting "Failed to validate firmware image" gives RefusedImage;
    // otherwise the cause, if there is one, is rethrown and classified, and a cause that is not a
    // std::exception counts as Failed.
    for (const char* refused : {"Failed to validate firmware image",
                                "Failed to parse firmware "
                                "container"}) {
        if (!message.texts.empty() && message.texts.front().starts_with(refused))
            return FailureKind::RefusedImage;
    }
    if (!message.cause)
        return FailureKind::Failed;
    try {
        std::rethrow_exception(message.cause);
    } catch (const std::exception& cause) {
        return classify(cause);
    } catch (...) {
        return FailureKind::Failed;
    }
}

// "262144 bytes (256.0 KiB)"
std::string size_text(std::uint64_t bytes) {
    // Examples: 500 gives "500 bytes"; 262144 gives "262144 bytes (256.0 KiB)"; 3145728 gives
    // "3145728 bytes (3.0 MiB)".
    if (bytes < 1024)
        return fmt::format("{} bytes", bytes);
    const double kib = static_cast<double>(bytes) / 1024.0;
    if (kib < 1024.0)
        return fmt::format("{} bytes ({:.1f} KiB)", bytes, kib);
    return fmt::format("{} bytes ({:.1f} MiB)", bytes, kib / 1024.0);
}

// The line under a failure: what it left the key in and how to go on; nothing when the key was
// never touched.
std::optional<std::string> next_step_line(cantrel::UpdateStage stage, bool from_bootloader,
                                          bool others_connected,
                                          const std::optional<Uuid>& identity) {
    // stopped_update gives nothing for a stage before the key was touched, so no line is printed
    // under such a failure.
    const auto stopped = cantrel::stopped_update(stage, from_bootloader);
    if (!stopped)
        return std::nullopt;
    const std::string command = finish_command(others_connected, identity);
    switch (stopped->next) {
        case cantrel::StoppedUpdate::Next::Nothing:
            return stopped->state;
        case cantrel::StoppedUpdate::Next::Finish:
            return stopped->state +
                   (stopped->replug_first
                        ? " Plug it back in if it was removed, then finish the update with: "
                        : " Finish the update with: ") +
                   command;
        case cantrel::StoppedUpdate::Next::FinishIfInBootloader:
            return stopped->state +
                   " If it shows in its bootloader, finish the update with: " + command;
    }
    // Reached only for a value outside the enumerators.
    return stopped->state;
}

std::string lower_trimmed(std::string text) {
    // Example: "  Yes\r" trims to "Yes" and lowers to "yes"; a line of only blanks finds no first
    // position and becomes empty.
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Reads with one read() call per byte, so no byte past the newline is taken from standard input.
std::optional<std::string> read_terminal_answer() {
    std::string line;
    for (;;) {
        // Waits in short steps, so that a Ctrl-C (taken by another thread) ends the question.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The interrupt flag is checked after every wake, whether input arrived or the interval
        // ran out.
        const int ready = ::poll(&input, 1, static_cast<int>(ANSWER_POLL.count()));
        if (UpdateInterrupts::requested())
            return std::nullopt;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        char c = 0;
        // A poll error other than EINTR gives n = -1 and, like the end of input, ends the answer.
        const ssize_t n = ready < 0 ? -1 : ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of input a partial line is still the answer: "y" then Ctrl-D gives "y", while
        // Ctrl-D on an empty line gives nothing, which ask() counts as no.
        if (n <= 0)
            return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n')
            return line;
        if (line.size() < MAX_ANSWER_LENGTH)
            line.push_back(c);
    }
}

// Example message: "already up to date (v1.8.2)"; the version is kept for the outcome.
AlreadyUpToDate::AlreadyUpToDate(const Version& version)
    : Error(fmt::format("already up to date ({})", version.to_string())), version(version) {}

// Three forms: by UUID when other keys are connected and the identity is known, by a PATH
// placeholder when it is not, and without naming the key when it is the only one.
std::string finish_command(bool others_connected, const std::optional<Uuid>& identity) {
    if (others_connected && identity)
        return "quillbox --device " + identity->to_string() +
               " update --ignore-warning update-from-bootloader";
    if (others_connected)
        return "quillbox --path PATH update --ignore-warning update-from-bootloader (PATH: the "
               "key's bootloader in 'quillbox list')";
    return "quillbox update --ignore-warning update-from-bootloader";
}

// A recorded signal wins over the way the update ended. For Failed, the status comes from
// failure_class for the kind.
int UpdateOutcome::exit_status() const {
    if (signal != 0)
        return interrupted_status(signal);
    switch (end) {
        case End::Updated:
        case End::UpToDate:
            return UPDATE_SUCCEEDED;
        case End::Aborted:
            return UPDATE_ABORTED;
        case End::Failed:
            return failure_class(kind).status;
    }
    // Reached only for a value outside the enumerators.
    return UPDATE_FAILED;
}

TerminalUpdateUi::TerminalUpdateUi(Model model, std::ostream& err, TerminalUpdateOptions options,
                                   AnswerReader reader)
    : model_(model), err_(err), options_(options), reader_(std::move(reader)) {}

std::string TerminalUpdateUi::model_text() const {
    return std::string(to_string(model_));
}

// Throws only before the critical part; after the key restarts, a Ctrl-C is left to
// UpdateInterrupts and does not stop the procedure from here.
void TerminalUpdateUi::check_interrupt() const {
    if (UpdateInterrupts::requested() && !UpdateInterrupts::critical())
        throw UpdateStopped(true, INTERRUPTED);
}

// --yes is checked before can_ask, so it answers yes even without a terminal.
bool TerminalUpdateUi::ask(const std::string& question) {
    check_interrupt();
    // Questions name releases and versions that came from the server.
    err_ << escape_controls(question, true) << " [y/N] ";
    bool yes = false;
    if (options_.assume_yes) {
        err_ << "yes (--yes)\n";
        yes = true;
    } else if (!options_.can_ask) {
        err_ << "no (no terminal to ask on; --yes answers yes)\n";
    } else {
        err_ << std::flush;
        const auto answer = reader_();
        // Checked again after the read: a Ctrl-C makes the reader return nothing, and this turns
        // it into the interrupt abort instead of a plain no.
        check_interrupt();
        // Ends the prompt's line when the input ended without a newline.
        if (!answer)
            err_ << "\n";
        // Case-insensitive after trimming: "Y " and "YES" go on; "yep" or an empty line stops.
        yes = answer && (lower_trimmed(*answer) == "y" || lower_trimmed(*answer) == "yes");
    }
    err_ << std::flush;
    log.info("{} ({})", yes ? "yes" : "no", question);
    return yes;
}

void TerminalUpdateUi::confirm(const std::string& question, const std::string& refusal) {
    if (!ask(question))
        throw UpdateStopped(true, refusal);
}

// After a stop request the failure counts as aborted, so its status is that of an abort and not of
// its kind.
std::exception_ptr TerminalUpdateUi::error(const cantrel::UpdateMessage& message) {
    log.error("Error during firmware update: {}", message.to_string());
    // A download or transfer given up after Ctrl-C is the user's stop, not a fault.
    const bool interrupted = UpdateInterrupts::stop_requested();
    return stopped(interrupted, message.to_string(), kind_of(message));
}

std::exception_ptr TerminalUpdateUi::abort(const cantrel::UpdateMessage& message) {
    log.warning("Firmware update aborted: {}", message.to_string());
    // Always an abort, so its kind is Aborted whatever the message says.
    return stopped(true, message.to_string());
}

std::exception_ptr TerminalUpdateUi::raise_warning(cantrel::Warning warning) {
    // A failure, not an abort: its kind stays Failed and the message names the --ignore-warning
    // value that gets past it.
    return stopped(false, fmt::format("{} (to update anyway: --ignore-warning {})",
                                      warning.message(), warning.id()));
}

void TerminalUpdateUi::show_warning(cantrel::Warning warning) {
    // Refusing is an abort, unlike raise_warning, which stops with a failure.
    confirm(fmt::format("Warning: {}\nContinue anyway?", warning.message()),
            "Warning dialog canceled");
}

std::exception_ptr TerminalUpdateUi::abort_downgrade(const Version& current, const Version& image) {
    return stopped(true, fmt::format("firmware {} is older than the firmware on the device ({})",
                                     image.to_string(), current.to_string()));
}

std::exception_ptr TerminalUpdateUi::abort_quilltool_version(const Version& current,
                                                             const Version& required) {
    return stopped(true, fmt::format("quilltool {} too old, need: {} (to update anyway: "
                                     "--ignore-quilltool-version)",
                                     current.to_string(), required.to_string()));
}

void TerminalUpdateUi::confirm_quilltool_version(const Version& current, const Version& required) {
    confirm(
        fmt::format("The firmware asks for quilltool {} or newer; this program counts as {}. "
                    "Install it anyway?",
                    required.to_string(), current.to_string()),
        fmt::format("quilltool {} too old, need: {}", current.to_string(), required.to_string()));
}

// The current version is not used; only the offered one is named.
void TerminalUpdateUi::confirm_download(const std::optional<Version>&, const Version& new_version) {
    confirm(
        fmt::format("Do you want to download the firmware version {}?", new_version.to_string()),
        "Abort: canceled by user (confirm download)");
}

void TerminalUpdateUi::confirm_update(const std::optional<Version>&, const Version&) {
    const std::string model = model_text();
    confirm(fmt::format("Please do not remove the {0} or insert any other {0} devices during the "
                        "update. Doing so may damage the {0}. Do you want to perform the firmware "
                        "update now?",
                        model),
            "canceled by user (confirm update)");
}

void TerminalUpdateUi::confirm_extra_information(const std::vector<std::string>& lines) {
    // With no lines, nothing is asked and the update goes on.
    if (lines.empty())
        return;
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    confirm(text + "Do you want to continue?", "canceled by user (confirm extra info)");
}

void TerminalUpdateUi::confirm_update_same_version(const Version& version) {
    // Installing the version the key runs is asked for, never offered.
    if (!options_.reinstall)
        throw AlreadyUpToDate(version);
    confirm(
        "The version of the firmware image is the same as on the device. Do you want to "
        "continue anyway?",
        "canceled by user (confirm same version)");
}

void TerminalUpdateUi::request_bootloader_confirmation() {
    // A Ctrl-C already pressed stops here, before the key is asked to wait for a touch.
    check_interrupt();
    // Until the touch, stopping costs nothing: Ctrl-C or a termination cancels the key's wait.
    UpdateInterrupts::enter_touch_wait();
    // The TouchWait object marks the wait; end_touch_wait reads which signal came during it before
    // resetting it.
    touch_wait_.emplace();
    log.info("requesting bootloader confirmation");
    err_ << fmt::format("Touch your {} to let it restart into its bootloader...\n", model_text())
         << std::flush;
}

// The key was touched and restarts: from here on, stopping may leave it in its bootloader.
void TerminalUpdateUi::end_touch_wait() {
    // Returns when no touch wait is active, so stage_changed and pre_bootloader_hint may both call
    // it and only the first call does anything.
    if (!touch_wait_)
        return;
    // Read before reset(), which ends the wait that recorded the signal.
    const int signal = touch_wait_interrupted_by();
    touch_wait_.reset();
    UpdateInterrupts::enter_critical();
    // A signal that came after the touch, while the key restarted, had nothing left to cancel: it
    // counts as a signal of the critical part.
    if (signal == SIGINT)
        UpdateInterrupts::interrupt();
    else if (signal == SIGTERM)
        std::raise(SIGTERM);
}

void TerminalUpdateUi::stage_changed(cantrel::UpdateStage stage) {
    // Once touched, the key restarts: stopping from here on may leave it in its bootloader.
    if (stage == cantrel::UpdateStage::Restarting) {
        end_touch_wait();
        // Entered here as well, so the critical part begins at Restarting even when no touch wait
        // was active.
        UpdateInterrupts::enter_critical();
    }
}

void TerminalUpdateUi::show_details(const cantrel::UpdateDetails& details) {
    // Printed before the question it belongs to, with --yes as well: what is installed is told.
    if (!versions_shown_) {
        err_ << fmt::format("{} firmware: {} -> {}\n", model_text(),
                            details.current ? details.current->to_string() : "unknown",
                            details.new_version.to_string());
        if (details.download_size)
            err_ << "Download size: " << size_text(*details.download_size) << "\n";
        if (!details.notes.empty()) {
            err_ << "Release notes:\n";
            // Each note line is indented by two spaces: "a\nb" prints "  a" and "  b".
            for (std::size_t start = 0; start <= details.notes.size();) {
                auto end = details.notes.find('\n', start);
                if (end == std::string::npos)
                    end = details.notes.size();
                err_ << "  " << details.notes.substr(start, end - start) << "\n";
                start = end + 1;
            }
        }
        versions_shown_ = true;
    }
    // Printed again only when the signature text differs from the one printed last.
    if (details.signature && signature_shown_ != details.signature) {
        err_ << "Signature: " << *details.signature << "\n";
        signature_shown_ = details.signature;
    }
    err_ << std::flush;
}

void TerminalUpdateUi::pre_bootloader_hint() {
    // Being in the bootloader also ends the touch wait and starts the critical part.
    end_touch_wait();
    err_ << "Device is in bootloader mode\n" << std::flush;
}

cantrel::ProgressScope TerminalUpdateUi::display(const std::string& label, bool bytes,
                                                 bool interruptible) {
    std::shared_ptr<ProgressBar> bar;
    // Without progress display, no bar is made and the callbacks only check for interrupts.
    if (options_.show_progress)
        bar = std::make_shared<ProgressBar>(
            err_, label, bytes ? ProgressBar::Unit::Bytes : ProgressBar::Unit::Percent);
    return cantrel::ProgressScope(
        [this, bar, interruptible](std::uint64_t done, std::uint64_t total) {
            // Only the download is interruptible: Installation and Finalization pass false, so a
            // Ctrl-C during the transfer to the key does not throw from the progress callback.
            if (interruptible)
                check_interrupt();
            if (bar)
                bar->update(done, total);
        },
        [bar]() mutable { bar.reset(); });
}

cantrel::ProgressScope TerminalUpdateUi::download_progress_bar(const std::string&) {
    // The description given is not used; the label is always DOWNLOAD_LABEL.
    return display(DOWNLOAD_LABEL, true, true);
}

cantrel::ProgressScope TerminalUpdateUi::update_progress_bar() {
    return display("Installation", true, false);
}

cantrel::ProgressScope TerminalUpdateUi::finalization_progress_bar() {
    return display("Finalization", false, false);
}

namespace {

// An update that did not succeed: the message on the error stream (also with -q) and the line on
// what it left the key in, with --json the error document on the output; the exit status of its
// kind.
int report_end(const Context& context, const UpdateOutcome& outcome, const std::string& message) {
    // Both lines go through escape_controls, as the message may carry text that came from the
    // server.
    context.err << escape_controls(message, true) << "\n";
    if (outcome.next_step)
        context.err << escape_controls(*outcome.next_step, true) << "\n";
    context.err << std::flush;
    if (context.json) {
        nlohmann::json details;
        if (outcome.next_step)
            details["next_step"] = *outcome.next_step;
        // The JSON error document carries next_step only when the failure left a line about the
        // key.
        context.out << printable_json(error_document(outcome.kind, message, details)) << "\n"
                    << std::flush;
    }
    return outcome.exit_status();
}

}  // namespace

UpdateOutcome perform_update(cantrel::CantrelBase& key, const UpdateRequest& request,
                             cantrel::UpdateUi& ui, cantrel::DeviceHandler& device_handler,
                             bool others_connected,
                             const std::optional<cantrel::Updater::Hooks>& hooks) {
    // Decided before the update, as the key's object stays the same while the key restarts.
    const bool from_bootloader = dynamic_cast<cantrel::CantrelBootloader*>(&key) != nullptr;
    // Same condition as check_interrupt: a Ctrl-C counts only before the critical part.
    auto interrupted = [] {
        return UpdateInterrupts::requested() && !UpdateInterrupts::critical();
    };
    updates::HttpContext http;
    // Network cancellation follows stop_requested, not the critical-part condition used for the
    // touch wait.
    http.cancelled = [] { return UpdateInterrupts::stop_requested(); };
    cantrel::Updater updater(ui, device_handler, request.ignore_warnings, std::move(http));
    if (hooks)
        updater.set_hooks(*hooks);
    // Ctrl-C before the key restarts also ends a wait on the key: a touch request is withdrawn.
    const StopScope withdraw_on_interrupt(interrupted);
    UpdateOutcome outcome;
    try {
        const auto [version, status] =
            updater.update(key, request.file, request.version, request.ignore_quilltool_version);
        outcome.version = version;
        if (status.init_status)
            outcome.init_status = status.init_status->to_string();
        // A problem with the key's status after the update leaves end at its default, Failed, with
        // kind Failed and the problem as message.
        if (const auto problem = cantrel::problem_after_update(status)) {
            log.error("Problematic init status after update: {}", status.init_status->to_string());
            outcome.message = *problem;
            // Returns with no next_step, as the successful and up-to-date paths do; only a caught
            // stop or failure gets that line.
            return outcome;
        }
        outcome.end = UpdateOutcome::End::Updated;
        return outcome;
    } catch (const AlreadyUpToDate& same) {
        outcome.end = UpdateOutcome::End::UpToDate;
        outcome.version = same.version;
        return outcome;
    } catch (const UpdateStopped& stop) {
        outcome.end = stop.aborted ? UpdateOutcome::End::Aborted : UpdateOutcome::End::Failed;
        outcome.kind = stop.kind;
        outcome.message = stop.what();
        // A termination while the key waited for the touch: the key was told to stop waiting and
        // still runs its firmware; the program ends as the signal would have ended it.
        if (touch_wait_interrupted_by() == SIGTERM) {
            outcome.kind = FailureKind::Interrupted;
            outcome.signal = SIGTERM;
        }
    } catch (const std::exception& failure) {
        // Any other exception is a failure of the kind classify finds.
        outcome.kind = classify(failure);
        outcome.message = failure.what();
    }
    // The identity the wait followed the key by is what its bootloader tells too.
    std::optional<Uuid> identity;
    // Only a DeviceWait handler gives an identity; with any other handler and other keys
    // connected, the line names the key by its path.
    if (const auto* wait = dynamic_cast<const cantrel::DeviceWait*>(&device_handler);
        wait != nullptr && wait->followed())
        identity = wait->followed()->uuid;
    outcome.next_step =
        next_step_line(updater.stage(), from_bootloader, others_connected, identity);
    return outcome;
}

int run_update(cantrel::CantrelBase& key, const UpdateRequest& request, cantrel::UpdateUi& ui,
               cantrel::DeviceHandler& device_handler, const Context& context,
               const std::optional<cantrel::Updater::Hooks>& hooks, bool others_connected) {
    // Taken before the update, while the key object is still at hand for the report.
    const std::string model(to_string(key.model()));
    const UpdateOutcome outcome =
        perform_update(key, request, ui, device_handler, others_connected, hooks);
    switch (outcome.end) {
        case UpdateOutcome::End::Updated: {
            // `version` is set on the Updated path before end becomes Updated, so it is present
            // here.
            nlohmann::json data{{"model", model}, {"version", outcome.version->to_string()}};
            if (outcome.init_status)
                data["init_status"] = *outcome.init_status;
            context.emit(data, fmt::format("{} successfully updated to {}", model,
                                           outcome.version->to_string()));
            break;
        }
        case UpdateOutcome::End::UpToDate:
            context.emit(
                {{"model", model}, {"version", outcome.version->to_string()}, {"up_to_date", true}},
                fmt::format("{} is already up to date ({}); --reinstall installs this "
                            "version again",
                            model, outcome.version->to_string()));
            break;
        case UpdateOutcome::End::Failed:
        case UpdateOutcome::End::Aborted:
            // Failures and aborts return report_end's status; the two success cases fall through
            // to exit_status, which gives UPDATE_SUCCEEDED.
            return report_end(
                context, outcome,
                fmt::format("{} update {}: {}", model,
                            outcome.end == UpdateOutcome::End::Aborted ? "aborted" : "failed",
                            outcome.message));
    }
    return outcome.exit_status();
}

}  // namespace quillbox::cli
