#pragma once
// One firmware update of one key, from start to finish, independent of any user interface:
//
//     Updater updater(ui, device_handler);
//     auto [version, status] = updater.update(key, std::nullopt, std::nullopt);
//
// The key (already open) is either running its firmware or in its bootloader. The procedure
// obtains a firmware container (a local file, or a release it downloads), checks versions and
// requirements, checks the image for the key's variant when the key's status tells it, reboots
// the key into its bootloader after a touch, checks the image for the bootloader's variant,
// installs it, waits for the key to come back and confirms the new version. Questions, messages
// and progress go through `ui`; the waits for the key go through `device_handler`.
//
// Failures are the exceptions that `ui` builds (see update_ui.hpp); admin app failures while
// reading version and status, and failures of the device handler other than a bootloader
// connection error, leave unwrapped.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/cantrel/update/migrations.hpp"
#include "quillbox/cantrel/update/update_ui.hpp"
#include "quillbox/cantrel/update/warning.hpp"
#include "quillbox/retries.hpp"
#include "quillbox/updates/repository.hpp"

namespace quillbox::cantrel {

class CantrelBase;
class CantrelBootloader;

// The procedure's fixed numbers.
inline constexpr int FINALIZATION_TRIES = 60;
inline constexpr int FINALIZATION_TRIES_NRF_IFS_MIGRATION = 500;
inline constexpr int BOOTLOADER_CONNECTION_TRIES = 3;
inline constexpr double BOOTLOADER_CONNECTION_PAUSE_S = 0.5;
inline constexpr double REBOOT_PAUSE_S = 1.0;
// The version of the maker's command-line tool that containers' "quilltool" entries are
// compared with.
inline constexpr const char* QUILLTOOL_BASELINE = "0.4.49";
// This library's own version, compared with containers' "sdk" entries.
inline constexpr const char* SDK_VERSION = QUILLBOX_VERSION;

// The abort after a touch request that was withdrawn before the key restarted.
inline constexpr const char* TOUCH_REQUEST_CANCELLED =
    "The touch request was cancelled before the key restarted; nothing was changed on the key";

// The maker's firmware repository of a model.
updates::Repository get_firmware_repository(Model model, updates::HttpContext http = {});
// The release's firmware container for a model; KeyError when the release has none.
updates::Asset get_firmware_update(Model model, const updates::Release& release);

// What a key's status after an update says is wrong with it: "External filesystem needs to be
// reformatted. Please contact {support e-mail} for more information on how to solve this issue."
// when its init status asks for a reformat; nothing otherwise.
std::optional<std::string> problem_after_update(const Status& status);

class Updater {
  public:
    // Replaced by tests only: the pauses, the image readers, the library version and the
    // operating system as the procedure sees them.
    struct Hooks {
        Retries::Sleeper sleep;           // empty: really pause
        FirmwareImageParser parse_image;  // empty: parse_firmware_image
        std::string sdk_version = SDK_VERSION;
        bool on_linux = ON_LINUX;

#if defined(__linux__)
        static constexpr bool ON_LINUX = true;
#else
        static constexpr bool ON_LINUX = false;
#endif
    };

    // `http` carries the client and the cancel check of the release lookup and download; the
    // same check may end the transfer to the bootloader between two of its answers.
    Updater(UpdateUi& ui, DeviceHandler& device_handler, std::set<Warning> ignore_warnings = {},
            updates::HttpContext http = {});

    // Updates `device` (open; a CantrelDevice or a CantrelBootloader) from the container file
    // `image`, or from release `update_version` (a tag such as v1.8.2; the latest release
    // without it). `ignore_quilltool_version` turns the tool-version stop into a question.
    // Returns the new version and the status the key reports after the update.
    std::pair<Version, Status> update(CantrelBase& device,
                                      const std::optional<std::filesystem::path>& image,
                                      const std::optional<std::string>& update_version,
                                      bool ignore_quilltool_version = false);

    void set_hooks(Hooks hooks);

    // How far the last update() came; after a failure, what it left the key in.
    UpdateStage stage() const noexcept {
        return stage_;
    }

    UpdateUi& ui;
    DeviceHandler& device_handler;
    const std::set<Warning> ignore_warnings;

  private:
    class HeldBootloader;

    [[noreturn]] void fail(const UpdateMessage& message) const;
    [[noreturn]] static void raise(std::exception_ptr failure, const std::string& what);
    void trigger_warning(Warning warning);

    FirmwareContainer prepare_update(Model model, const std::optional<Version>& current,
                                     const std::optional<std::filesystem::path>& image,
                                     const std::optional<std::string>& update_version);
    FirmwareContainer download_update(Model model, const updates::Release& release,
                                      const Version& release_version);
    void validate_version(const std::optional<Version>& current, const Version& new_version);
    void check_minimum_version(const FirmwareContainer& container, bool ignore_quilltool_version);
    Variant image_variant(AdminAppVariant variant) const;
    Migrations check_migrations(Model model, Variant variant, const std::optional<Version>& current,
                                const Version& new_version, const std::optional<Status>& status);
    const Bytes& check_image(const FirmwareContainer& container, Variant variant, Model model);
    HeldBootloader get_bootloader(CantrelBase& device, Model model);
    void perform_update(CantrelBootloader& bootloader, const Bytes& image);
    void pause(double seconds) const;
    void enter(UpdateStage stage);

    updates::HttpContext http_;
    Hooks hooks_;
    UpdateStage stage_ = UpdateStage::Preparing;
    UpdateDetails details_;
};

}  // namespace quillbox::cantrel
