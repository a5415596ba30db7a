/*
 * Implements the test doubles of the update tests. RecordingUi writes each user-interface call
 * into calls as one line, its name and then any details. It runs the action on_call holds for that
 * name and throws TestFailure for names in refuse; its error, abort and warning methods return the
 * exception for the caller to throw. Progress displays store every (n, total) report under the
 * display's name and count the displays still open. FakeBootloader logs each image and reports
 * progress at start, half and end. FakeDeviceHandler hands out a FakeBootloader per bootloader
 * wait, and the finished install brings the simulated key back, possibly at a new version.
 */
#include "update/support/doubles.hpp"

#include <fmt/format.h>

#include "quillbox/cancellation.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"

namespace update_test {

using namespace quillbox;
using namespace quillbox::cantrel;

namespace {

// An absent version prints as "-", so a confirm line keeps both fields when no current version is
// known.
std::string text(const std::optional<Version>& version) {
    return version ? version->to_string() : "-";
}

// Lines join with "|", so {"a", "b"} becomes "a|b". An empty list gives an empty string, in which
// case ask records the name alone.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i == 0 ? "" : "|") + lines[i];
    return out;
}

}  // namespace

void RecordingUi::ask(const std::string& name, const std::string& what) {
    // A call with no details is recorded as its bare name, so names() and called() see the same
    // word either way.
    calls.push_back(what.empty() ? name : name + " " + what);
    // The action runs before the refusal check, so a test can act at a call, as at
    // pre_bootloader_hint, even when it then refuses it.
    if (auto action = on_call.find(name); action != on_call.end())
        action->second();
    if (refuse.contains(name))
        throw TestFailure("refused", name);
}

ProgressScope RecordingUi::display(const std::string& name) {
    calls.push_back("progress " + name);
    ++open_displays;
    // reports is the entry for this name, shared by every display of the same name, and the
    // progress callback captures it by reference.
    auto& reports = progress[name];
    return ProgressScope(
        [this, name, &reports](std::uint64_t n, std::uint64_t total) {
            reports.emplace_back(n, total);
            // With fail_download_at set, the first Download report at or past it throws. For
            // example, a value of 50 stops at a report of (64, 128) but not at (32, 128).
            if (name == "Download" && fail_download_at && n >= *fail_download_at)
                throw TestFailure("cancelled", "download cancelled");
        },
        [this, name] {
            // Ending the scope closes the display, so open_displays returns to zero once every
            // display has ended.
            --open_displays;
            calls.push_back("end " + name);
        });
}

std::exception_ptr RecordingUi::error(const UpdateMessage& message) {
    // The failure is recorded and returned, not thrown; the caller chooses when to throw it.
    calls.push_back("error " + message.to_string());
    return std::make_exception_ptr(TestFailure("error", message.to_string()));
}

std::exception_ptr RecordingUi::abort(const UpdateMessage& message) {
    calls.push_back("abort " + message.to_string());
    return std::make_exception_ptr(TestFailure("abort", message.to_string()));
}

std::exception_ptr RecordingUi::raise_warning(Warning warning) {
    calls.push_back("raise_warning " + std::string(warning.id()));
    return std::make_exception_ptr(TestFailure("warning", warning.message()));
}

void RecordingUi::show_warning(Warning warning) {
    // Routing through ask lets a test refuse a shown warning or act on it.
    ask("show_warning", std::string(warning.id()));
}

std::exception_ptr RecordingUi::abort_downgrade(const Version& current, const Version& image) {
    calls.push_back(fmt::format("abort_downgrade {} {}", current.to_string(), image.to_string()));
    return std::make_exception_ptr(TestFailure("downgrade", image.to_string()));
}

std::exception_ptr RecordingUi::abort_quilltool_version(const Version& current,
                                                        const Version& required) {
    calls.push_back(
        fmt::format("abort_quilltool_version {} {}", current.to_string(), required.to_string()));
    return std::make_exception_ptr(TestFailure("quilltool", required.to_string()));
}

void RecordingUi::confirm_quilltool_version(const Version& current, const Version& required) {
    ask("confirm_quilltool_version", current.to_string() + " " + required.to_string());
}

void RecordingUi::confirm_download(const std::optional<Version>& current,
                                   const Version& new_version) {
    ask("confirm_download", text(current) + " " + new_version.to_string());
}

void RecordingUi::confirm_update(const std::optional<Version>& current,
                                 const Version& new_version) {
    ask("confirm_update", text(current) + " " + new_version.to_string());
}

void RecordingUi::confirm_extra_information(const std::vector<std::string>& lines) {
    ask("confirm_extra_information", joined(lines));
}

void RecordingUi::confirm_update_same_version(const Version& version) {
    ask("confirm_update_same_version", version.to_string());
}

void RecordingUi::request_bootloader_confirmation() {
    ask("request_bootloader_confirmation", "");
}

void RecordingUi::pre_bootloader_hint() {
    ask("pre_bootloader_hint", "");
}

ProgressScope RecordingUi::download_progress_bar(const std::string& desc) {
    // A download records its own line before the "progress Download" line, so names() lists
    // download_progress_bar and then progress.
    calls.push_back("download_progress_bar " + desc);
    return display("Download");
}

ProgressScope RecordingUi::update_progress_bar() {
    return display("Update");
}

ProgressScope RecordingUi::finalization_progress_bar() {
    return display("Finalization");
}

std::vector<std::string> RecordingUi::names() const {
    std::vector<std::string> out;
    for (const auto& call : calls)
        out.push_back(call.substr(0, call.find(' ')));
    return out;
}

bool RecordingUi::called(const std::string& name) const {
    const auto all = names();
    return std::find(all.begin(), all.end(), name) != all.end();
}

FakeBootloader::FakeBootloader(Model model, Variant variant, std::shared_ptr<BootloaderLog> log,
                               std::function<void()> installed, std::exception_ptr install_failure)
    : model_(model),
      variant_(variant),
      log_(std::move(log)),
      installed_(std::move(installed)),
      install_failure_(std::move(install_failure)) {}

std::uint16_t FakeBootloader::pid() const {
    // A QBPK has one bootloader id whatever its variant; for the other model the id depends on
    // whether the variant is LPC55.
    if (model_ == Model::QBPK)
        return detail::PID_QBPK_BOOTLOADER;
    return variant_ == Variant::LPC55 ? detail::PID_QB3_LPC55_BOOTLOADER
                                      : detail::PID_QB3_NRF52_BOOTLOADER;
}

std::string FakeBootloader::name() const {
    return fmt::format("Fake {} bootloader ({})", to_string(model_), to_string(variant_));
}

void FakeBootloader::update(ByteView image, const ProgressCallback& callback) {
    // The image is logged before anything can fail, so a cancelled or failed install still shows
    // in the log.
    log_->images.emplace_back(image.begin(), image.end());
    if (callback) {
        callback(0, image.size());
        // For a 16384-byte image this reports (0, 16384) and (8192, 16384). The last report,
        // (16384, 16384), comes only if nothing stops the install.
        callback(image.size() / 2, image.size());
    }
    // Half-way, as a transfer would between two answers.
    if (cancel_check() && cancel_check()())
        throw CancelledError();
    // A configured failure is thrown after the half-way report, so the progress stops short of the
    // whole.
    if (install_failure_)
        std::rethrow_exception(install_failure_);
    if (callback)
        callback(image.size(), image.size());
    // installed_ runs only after the whole image has been reported.
    if (installed_)
        installed_();
}

std::unique_ptr<CantrelBootloader> FakeDeviceHandler::await_bootloader(Model model) {
    // The call is counted and the key's mode noted before any failure, so tests see every attempt.
    ++await_bootloader_calls;
    modes_at_bootloader_wait.emplace_back(sim::to_string(simulator_->key(key_id).mode()));
    // With connection_errors at 2, calls 1 and 2 throw McuBootConnectionError and call 3 goes on.
    if (await_bootloader_calls <= connection_errors)
        throw McuBootConnectionError(fmt::format("no answer ({})", await_bootloader_calls));
    if (bootloader_failure)
        std::rethrow_exception(bootloader_failure);
    return std::make_unique<FakeBootloader>(
        model, bootloader_variant, bootloader_log, [this] { bring_back(); }, install_failure);
}

std::unique_ptr<CantrelDevice> FakeDeviceHandler::await_device(Model model, int wait_retries,
                                                               const ProgressCallback& callback) {
    await_device_retries.push_back(wait_retries);
    // The real DeviceWait is used with 10 ms between tries and at most 300 tries, about 3 s,
    // whatever the updater asks; the count it asked for is still recorded.
    DeviceWait wait(DeviceWait::Options{std::chrono::milliseconds(10), {}, {}});
    return wait.await_device(model, std::min(wait_retries, 300), callback);
}

void FakeDeviceHandler::bring_back() {
    // The description is taken by value before the key is removed, so it is still available when
    // the key is added again.
    sim::KeyDescription description = simulator_->key(key_id).description();
    simulator_->remove_key(key_id);
    if (version_after)
        description.firmware = *version_after;
    // The key comes back plugged in under the same description and id, with version_after as its
    // firmware if set.
    description.plugged = true;
    simulator_->add_key(description);
}

}  // namespace update_test
