#pragma once
// Test doubles of the update procedure's interfaces.
//
// RecordingUi writes down every call in order ("confirm_download v1.8.2 v1.8.3") and answers
// every question yes unless its name is in `refuse`. The failures it builds are TestFailures that
// name their kind (error, abort, warning, downgrade, quilltool, refused).
//
// FakeBootloader stands for a key in its bootloader; FakeDeviceHandler hands one out when the
// procedure waits for a bootloader, and, once the fake has "installed" an image, brings the
// virtual key back in firmware mode with the version it was told.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/update/update_ui.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/simulator.hpp"

namespace update_test {

class TestFailure : public quillbox::Error {
  public:
    TestFailure(std::string kind, const std::string& text) : Error(text), kind(std::move(kind)) {}
    std::string kind;
};

class RecordingUi : public quillbox::cantrel::UpdateUi {
  public:
    std::vector<std::string> calls;
    // Names of the questions answered no (confirm_download, confirm_update, show_warning...).
    std::set<std::string> refuse;
    // Every progress report, by display (Download, Update, Finalization).
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> progress;
    // Displays open now.
    int open_displays = 0;
    // Thrown by the download display's callback once it has seen this many bytes.
    std::optional<std::uint64_t> fail_download_at;
    // Run when a call of that name is made (after it is written down): what the user or another
    // key does at that moment.
    std::map<std::string, std::function<void()>> on_call;
    // What show_details() and stage_changed() were told, in order.
    std::vector<quillbox::cantrel::UpdateDetails> details;
    std::vector<quillbox::cantrel::UpdateStage> stages;

    std::exception_ptr error(const quillbox::cantrel::UpdateMessage& message) override;
    std::exception_ptr abort(const quillbox::cantrel::UpdateMessage& message) override;
    std::exception_ptr raise_warning(quillbox::cantrel::Warning warning) override;
    void show_warning(quillbox::cantrel::Warning warning) override;
    std::exception_ptr abort_downgrade(const quillbox::Version& current,
                                       const quillbox::Version& image) override;
    std::exception_ptr abort_quilltool_version(const quillbox::Version& current,
                                               const quillbox::Version& required) override;
    void confirm_quilltool_version(const quillbox::Version& current,
                                   const quillbox::Version& required) override;
    void confirm_download(const std::optional<quillbox::Version>& current,
                          const quillbox::Version& new_version) override;
    void confirm_update(const std::optional<quillbox::Version>& current,
                        const quillbox::Version& new_version) override;
    void confirm_extra_information(const std::vector<std::string>& lines) override;
    void confirm_update_same_version(const quillbox::Version& version) override;
    void request_bootloader_confirmation() override;
    void pre_bootloader_hint() override;
    quillbox::cantrel::ProgressScope download_progress_bar(const std::string& desc) override;
    quillbox::cantrel::ProgressScope update_progress_bar() override;
    quillbox::cantrel::ProgressScope finalization_progress_bar() override;
    void show_details(const quillbox::cantrel::UpdateDetails& shown) override {
        details.push_back(shown);
    }
    void stage_changed(quillbox::cantrel::UpdateStage stage) override { stages.push_back(stage); }

    // The calls' names only ("confirm_download"), in order.
    std::vector<std::string> names() const;
    // Whether a call of that name was made.
    bool called(const std::string& name) const;

  private:
    void ask(const std::string& name, const std::string& what);
    quillbox::cantrel::ProgressScope display(const std::string& name);
};

// What a fake bootloader saw.
struct BootloaderLog {
    int connects = 0;
    int closes = 0;
    std::vector<quillbox::Bytes> images;
};

class FakeBootloader : public quillbox::cantrel::CantrelBootloader {
  public:
    FakeBootloader(quillbox::Model model, quillbox::Variant variant,
                   std::shared_ptr<BootloaderLog> log, std::function<void()> installed = {},
                   std::exception_ptr install_failure = nullptr);

    quillbox::Model model() const override { return model_; }
    std::uint16_t pid() const override;
    std::string path() const override { return "fake:bootloader"; }
    std::string name() const override;
    void close() override { ++log_->closes; }
    bool reboot() override { return false; }
    std::optional<quillbox::Uuid> uuid() override { return std::nullopt; }
    quillbox::Variant variant() const override { return variant_; }
    void connect() override { ++log_->connects; }
    // Reports the image's size in three steps (giving up half-way when the cancel check says so),
    // then fails or "restarts" the key.
    void update(quillbox::ByteView image, const quillbox::ProgressCallback& callback) override;

  private:
    quillbox::Model model_;
    quillbox::Variant variant_;
    std::shared_ptr<BootloaderLog> log_;
    std::function<void()> installed_;
    std::exception_ptr install_failure_;
};

class FakeDeviceHandler : public quillbox::cantrel::DeviceHandler {
  public:
    explicit FakeDeviceHandler(quillbox::sim::Simulator& simulator) : simulator_(&simulator) {}

    // The virtual key being updated.
    std::string key_id = "qb3";
    quillbox::Variant bootloader_variant = quillbox::Variant::LPC55;
    // The first this many bootloader waits fail with a connection error.
    int connection_errors = 0;
    // Every bootloader wait fails with this.
    std::exception_ptr bootloader_failure;
    // The installation fails with this.
    std::exception_ptr install_failure;
    // The firmware the key comes back with; absent: the version it had.
    std::optional<quillbox::Version> version_after;

    int await_bootloader_calls = 0;
    // The virtual key's mode at each bootloader wait.
    std::vector<std::string> modes_at_bootloader_wait;
    std::vector<int> await_device_retries;
    std::shared_ptr<BootloaderLog> bootloader_log = std::make_shared<BootloaderLog>();

    std::unique_ptr<quillbox::cantrel::CantrelBootloader> await_bootloader(
        quillbox::Model model) override;
    // Polls the simulator's keys every 10 ms (at most 300 tries).
    std::unique_ptr<quillbox::cantrel::CantrelDevice> await_device(
        quillbox::Model model, int wait_retries,
        const quillbox::ProgressCallback& callback) override;

    // The key comes back in firmware mode, on `version_after` when that is set.
    void bring_back();

  private:
    quillbox::sim::Simulator* simulator_;
};

}  // namespace update_test
