/*
 * Runs one firmware update of a key through fixed stages and turns each fault into an exception
 * that the user interface builds. update() reads the key's version and status and gets a container
 * from prepare_update, either a local file or a release fetched by download_update. It checks the
 * tool and SDK requirements, and checks the image and migrations while the key still runs when its
 * status names the variant. Then get_bootloader reboots the key into its bootloader and connects,
 * perform_update writes the image, and the device handler waits for the key to return. enter()
 * records each stage in stage_ so that stage() tells what a failure left behind. details_ gathers
 * what show_details displays and is reset by each update().
 */
#include "quillbox/cantrel/update/updater.hpp"

#include <thread>

#include <fmt/format.h>

#include "quillbox/cancellation.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/settings.hpp"

namespace quillbox::cantrel {

namespace {

const logging::Logger log("quillbox.cantrel.update");

// Empty text for an unknown version, as for a key that started in its bootloader.
std::string optional_text(const std::optional<Version>& version) {
    return version ? version->to_string() : std::string();
}

// Shown as the signature state when neither the status nor the device tells the variant before the
// restart.
constexpr const char* SIGNATURE_AFTER_RESTART =
    "The signature is checked once the key is in its bootloader (its firmware does not tell "
    "its hardware variant)";

}  // namespace

updates::Repository get_firmware_repository(Model model, updates::HttpContext http) {
    return updates::Repository(updates::REPOSITORY_OWNER,
                               get_model_data(model).firmware_repository_name, std::move(http));
}

updates::Asset get_firmware_update(Model model, const updates::Release& release) {
    return release.require_asset(get_model_data(model).firmware_pattern_string);
}

// Only a reformat request in the init status counts; a status without an init status gives
// nothing.
std::optional<std::string> problem_after_update(const Status& status) {
    if (!status.init_status || !status.init_status->has(InitStatus::EXT_FLASH_NEED_REFORMAT))
        return std::nullopt;
    return fmt::format(
        "External filesystem needs to be reformatted. Please contact {} for more "
        "information on how to solve this issue.",
        settings().support_email);
}

// The bootloader of step 8: one that the device handler gave (closed at the end of the step), or
// the device the caller gave, which stays open because the caller owns it.
class Updater::HeldBootloader {
  public:
    explicit HeldBootloader(CantrelBootloader& borrowed) : bootloader_(&borrowed) {}
    explicit HeldBootloader(std::unique_ptr<CantrelBootloader> owned)
        : owned_(std::move(owned)), bootloader_(owned_.get()) {}
    // The defaulted move is sound because moving the unique_ptr keeps the pointee's address, so
    // bootloader_ still points at it; get_bootloader returns this type by value.
    HeldBootloader(HeldBootloader&& other) noexcept = default;
    HeldBootloader& operator=(HeldBootloader&&) = delete;
    // Only an owned bootloader is closed. A close failure is logged and not rethrown, because the
    // destructor may run while a failure of the install step is already unwinding.
    ~HeldBootloader() {
        if (!owned_)
            return;
        try {
            owned_->close();
        } catch (const std::exception&) {
            log.log(logging::Level::Warning, "Failed to close the bootloader",
                    std::current_exception());
        }
    }

    CantrelBootloader& get() const noexcept { return *bootloader_; }

  private:
    std::unique_ptr<CantrelBootloader> owned_;
    CantrelBootloader* bootloader_;
};

Updater::Updater(UpdateUi& ui, DeviceHandler& device_handler, std::set<Warning> ignore_warnings,
                 updates::HttpContext http)
    : ui(ui),
      device_handler(device_handler),
      ignore_warnings(std::move(ignore_warnings)),
      http_(std::move(http)) {}

void Updater::set_hooks(Hooks hooks) {
    hooks_ = std::move(hooks);
}

void Updater::raise(std::exception_ptr failure, const std::string& what) {
    // A user interface that hands back nothing must still stop the procedure.
    if (!failure)
        throw Error(what);
    std::rethrow_exception(failure);
}

// Every fault of the procedure goes through ui.error; the joined text is also the message of the
// plain Error used when the ui returns nothing.
void Updater::fail(const UpdateMessage& message) const {
    raise(ui.error(message), message.to_string());
}

// A warning in ignore_warnings is only shown, and the procedure goes on unless show_warning
// throws. Any other warning always stops with the ui's exception.
void Updater::trigger_warning(Warning warning) {
    if (ignore_warnings.contains(warning)) {
        ui.show_warning(warning);
        return;
    }
    raise(ui.raise_warning(warning), warning.message());
}

void Updater::enter(UpdateStage stage) {
    // stage_ is set before the callback, so stage() is right even when stage_changed throws.
    stage_ = stage;
    ui.stage_changed(stage);
}

void Updater::pause(double seconds) const {
    // An empty sleep hook means a real pause on this thread.
    if (hooks_.sleep) {
        hooks_.sleep(std::chrono::duration<double>(seconds));
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

std::pair<Version, Status> Updater::update(CantrelBase& device,
                                           const std::optional<std::filesystem::path>& image,
                                           const std::optional<std::string>& update_version,
                                           bool ignore_quilltool_version) {
    const Model model = device.model();
    // Reset at the start so that, after a failure in this call, stage() never reports an earlier
    // update's stage.
    stage_ = UpdateStage::Preparing;
    details_ = UpdateDetails{};
    auto* firmware = dynamic_cast<CantrelDevice*>(&device);
    auto* bootloader = dynamic_cast<CantrelBootloader*>(&device);
    std::optional<Version> current;
    std::optional<Status> status;
    // A key already in its bootloader gives no version or status, so current and status stay empty
    // and validate_version skips its comparisons.
    if (bootloader != nullptr) {
        trigger_warning(Warning::UPDATE_FROM_BOOTLOADER);
    } else if (firmware != nullptr) {
        current = firmware->admin().version();
        status = firmware->admin().status();
    } else {
        fail(UpdateMessage(
            fmt::format("Unexpected Cantrel device: {} at {}", device.name(), device.path())));
    }
    log.info("Firmware version before update: {}", optional_text(current));

    // The container is fetched and its version checked before anything is asked about the device
    // itself.
    const FirmwareContainer container = prepare_update(model, current, image, update_version);
    check_minimum_version(container, ignore_quilltool_version);

    // A release without a usable image for this key must be refused while the key still runs
    // its firmware: once in its bootloader, nothing but a good image brings it back.
    if (status && status->variant && *status->variant != AdminAppVariant::USBIP) {
        // The USBIP variant is left out here because image_variant fails for it.
        check_image(container, image_variant(*status->variant), model);
        details_.signature = SIGNATURE_VERIFIED;
    } else if (bootloader != nullptr) {
        check_image(container, bootloader->variant(), model);
        details_.signature = SIGNATURE_VERIFIED;
    } else {
        details_.signature = SIGNATURE_AFTER_RESTART;
    }

    details_.current = current;
    details_.new_version = container.version;
    // The details are shown first so that the user interface can show them with the confirm_update
    // question.
    ui.show_details(details_);
    ui.confirm_update(current, container.version);

    std::optional<Migrations> migrations;
    // When the variant is already known, migrations are computed now, so their notes and the IFS
    // warning come before the key restarts. Otherwise they are computed from the bootloader's
    // variant inside the block below.
    if (status && status->variant) {
        migrations = check_migrations(model, image_variant(*status->variant), current,
                                      container.version, status);
    } else if (bootloader != nullptr) {
        migrations =
            check_migrations(model, bootloader->variant(), current, container.version, status);
    }

    // Given before get_bootloader touches the key, so the handler's later waits can follow this
    // key.
    device_handler.follow(device);
    {
        // Leaving this block closes a bootloader that the handler gave, before the wait for the
        // restarted key, whether perform_update succeeds or throws.
        const HeldBootloader held = get_bootloader(device, model);
        CantrelBootloader& target = held.get();
        const Variant variant = target.variant();
        // The image is checked again against the bootloader's variant, the one it is actually
        // written for, even when it was checked before the restart.
        const Bytes& data = check_image(container, variant, model);
        if (!migrations)
            migrations = check_migrations(model, variant, current, container.version, status);
        perform_update(target, data);
    }

    enter(UpdateStage::Finishing);
    // migrations always holds a value here, because the block fills it when it is empty. The NRF
    // IFS migration allows 500 tries for the key to return instead of 60.
    const int tries = migrations->contains(Migration::NRF_IFS_MIGRATION)
                          ? FINALIZATION_TRIES_NRF_IFS_MIGRATION
                          : FINALIZATION_TRIES;
    // The display lives until the function returns or throws, so it also covers the version and
    // status reads.
    const auto progress = ui.finalization_progress_bar();
    const auto updated = device_handler.await_device(model, tries, progress.callback());
    // Guards a handler that returns null instead of throwing.
    if (!updated)
        throw Error(fmt::format("No {} device found", to_string(model)));
    const Version reported = updated->admin().version();
    // A key that comes back reporting a different version counts as a fault, even though the write
    // succeeded.
    if (reported != container.version)
        fail(UpdateMessage(fmt::format(
            "The firmware update to {} was successful, but the firmware is still reporting "
            "version {}.",
            container.version.to_string(), reported.to_string())));
    Status after = updated->admin().status();
    // Done is entered only after the status is read, so a failure of that read leaves the stage at
    // Finishing.
    enter(UpdateStage::Done);
    return {container.version, std::move(after)};
}

FirmwareContainer Updater::prepare_update(Model model, const std::optional<Version>& current,
                                          const std::optional<std::filesystem::path>& image,
                                          const std::optional<std::string>& update_version) {
    // A local file skips the release lookup, show_details and confirm_download; only
    // validate_version runs.
    if (image) {
        std::optional<FirmwareContainer> container;
        try {
            container = FirmwareContainer::parse(*image, model);
        } catch (const std::exception&) {
            // fail never returns, so container holds a value after this try.
            fail(UpdateMessage("Failed to parse firmware container", std::current_exception()));
        }
        validate_version(current, container->version);
        return std::move(*container);
    }

    const updates::Repository repository = get_firmware_repository(model, http_);
    std::optional<updates::Release> release;
    // An empty tag is treated like no tag, so the latest release is used.
    if (update_version && !update_version->empty()) {
        log.info("Downloading firmare version {}", *update_version);
        try {
            release = repository.get_release(*update_version);
        } catch (const std::exception&) {
            fail(UpdateMessage(fmt::format("Failed to get firmware release {}", *update_version),
                               std::current_exception()));
        }
    } else {
        try {
            release = repository.get_latest_release();
        } catch (const std::exception&) {
            fail(UpdateMessage("Failed to find latest firmware release", std::current_exception()));
        }
        log.info("Latest firmware version: {}", release->tag);
    }

    std::optional<Version> release_version;
    try {
        release_version = Version::from_v_str(release->tag);
    } catch (const std::exception&) {
        fail(UpdateMessage("Failed to parse version from release tag", std::current_exception()));
    }
    // The version is checked before the download, so a downgrade or the same version is dealt with
    // before any bytes are fetched.
    validate_version(current, *release_version);
    details_.current = current;
    details_.new_version = *release_version;
    details_.notes = updates::release_notes_text(release->notes);
    try {
        // The lookup only fills download_size, which stays empty when no asset matches.
        if (auto asset = release->find_asset(get_model_data(model).firmware_pattern_string))
            details_.download_size = asset->size;
    } catch (const std::exception&) {
        // No single asset: the download step fails with its own message after the question.
    }
    ui.show_details(details_);
    ui.confirm_download(current, *release_version);
    return download_update(model, *release, *release_version);
}

FirmwareContainer Updater::download_update(Model model, const updates::Release& release,
                                           const Version& release_version) {
    std::optional<updates::Asset> asset;
    try {
        // Throws, and so fails here, when the release has no matching asset.
        asset = get_firmware_update(model, release);
    } catch (const std::exception&) {
        fail(UpdateMessage(fmt::format("Failed to find firmware image for release {}", release.tag),
                           std::current_exception()));
    }
    log.info("Trying to download firmware update from URL: {}", asset->url);
    Bytes data;
    try {
        // The progress scope lives inside the try, so the display ends before fail reports the
        // download failure.
        const auto progress = ui.download_progress_bar(asset->tag);
        data = asset->read(progress.callback());
    } catch (const std::exception&) {
        fail(UpdateMessage(fmt::format("Failed to download latest firmware update {}", asset->tag),
                           std::current_exception()));
    }
    std::optional<FirmwareContainer> container;
    try {
        container = FirmwareContainer::parse(data, model);
    } catch (const std::exception&) {
        fail(UpdateMessage(fmt::format("Failed to parse firmware container for {}", release.tag),
                           std::current_exception()));
    }
    // The container must carry the same version as the release tag that was confirmed.
    if (release_version != container->version)
        fail(UpdateMessage(fmt::format("The firmware container for {} has the version {}",
                                       release.tag, container->version.to_string())));
    return std::move(*container);
}

void Updater::validate_version(const std::optional<Version>& current, const Version& new_version) {
    log.info("Current firmware version: {}", optional_text(current));
    log.info("Updated firmware version: {}", new_version.to_string());
    if (!current)
        return;
    // Only core() is compared: a lower new core stops through abort_downgrade, or through a plain
    // Error when that returns nothing.
    if (current->core() > new_version.core())
        raise(ui.abort_downgrade(*current, new_version),
              fmt::format("firmware {} is older than the firmware on the device ({})",
                          new_version.to_string(), current->to_string()));
    if (*current == new_version)
        ui.confirm_update_same_version(
            current->complete() && new_version.complete() ? *current : current->core());
}

void Updater::check_minimum_version(const FirmwareContainer& container,
                                    bool ignore_quilltool_version) {
    // A container's sdk entry takes precedence; its quilltool entry is looked at only when there
    // is no sdk entry.
    if (container.sdk) {
        std::optional<Version> own;
        try {
            own = Version::from_str(hooks_.sdk_version);
        } catch (const std::exception&) {
            log.log(logging::Level::Debug, "Unreadable SDK version", std::current_exception());
        }
        // An unreadable own version stops the update rather than skip the comparison.
        if (!own)
            fail(UpdateMessage("Failed to determine the Quillbox SDK version"));
        if (*container.sdk > *own) {
            log.warning("Minimum SDK version required for update is {} (current version: {})",
                        container.sdk->to_string(), own->to_string());
            trigger_warning(Warning::SDK_VERSION);
        }
    } else if (container.quilltool) {
        const Version baseline = Version::from_str(QUILLTOOL_BASELINE);
        // For example, a container that asks for quilltool 0.5.0 is above the 0.4.49 baseline.
        // With ignore_quilltool_version that becomes a question; without it, the update aborts.
        if (*container.quilltool > baseline) {
            if (ignore_quilltool_version) {
                ui.confirm_quilltool_version(baseline, *container.quilltool);
            } else {
                raise(ui.abort_quilltool_version(baseline, *container.quilltool),
                      fmt::format("quilltool {} too old, need: {}", baseline.to_string(),
                                  container.quilltool->to_string()));
            }
        }
    }
}

Variant Updater::image_variant(AdminAppVariant variant) const {
    switch (variant) {
        case AdminAppVariant::LPC55:
            return Variant::LPC55;
        case AdminAppVariant::NRF52:
            return Variant::NRF52;
        case AdminAppVariant::USBIP:
            break;
    }
    // USBIP has no image variant, so an update is refused.
    fail(UpdateMessage("Cannot perform firmware update for USBIP runner"));
}

Migrations Updater::check_migrations(Model model, Variant variant,
                                     const std::optional<Version>& current,
                                     const Version& new_version,
                                     const std::optional<Status>& status) {
    Migrations migrations = compute_migrations(model, variant, current, new_version);
    // The user is asked only when the migrations bring extra notes.
    if (const auto lines = extra_information(migrations); !lines.empty())
        ui.confirm_extra_information(lines);
    // The warning needs the status to report a free IFS block count below
    // IFS_MIGRATION_V2_MIN_FREE_BLOCKS. Without a status or that count, it is skipped.
    if (migrations.contains(Migration::IFS_MIGRATION_V2) && status && status->ifs_blocks &&
        *status->ifs_blocks < IFS_MIGRATION_V2_MIN_FREE_BLOCKS)
        trigger_warning(Warning::IFS_MIGRATION_V2);
    return migrations;
}

// The returned reference points into container.images and stays valid only as long as the
// container does; update keeps the container alive across the install step.
const Bytes& Updater::check_image(const FirmwareContainer& container, Variant variant,
                                  Model model) {
    const auto found = container.images.find(variant);
    if (found == container.images.end())
        fail(UpdateMessage(fmt::format(
            "The firmware release does not contain an image for the {} hardware variant",
            to_string(variant))));
    try {
        // A parser set by a test replaces parse_firmware_image.
        validate_firmware_image(variant, found->second, container.version, model,
                                hooks_.parse_image ? hooks_.parse_image : parse_firmware_image);
    } catch (const std::exception&) {
        fail(UpdateMessage("Failed to validate firmware image", std::current_exception()));
    }
    return found->second;
}

Updater::HeldBootloader Updater::get_bootloader(CantrelBase& device, Model model) {
    // A key already in its bootloader is borrowed as it is: there is no reboot and no touch, and
    // the stage stays Preparing.
    if (auto* bootloader = dynamic_cast<CantrelBootloader*>(&device))
        return HeldBootloader(*bootloader);
    auto* firmware = dynamic_cast<CantrelDevice*>(&device);
    if (firmware == nullptr)
        fail(UpdateMessage(fmt::format("Unexpected {} device: {} at {}", to_string(model),
                                       device.name(), device.path())));

    // The stage changes before the request, so a stop while the key waits for a touch reports
    // AwaitingTouch.
    enter(UpdateStage::AwaitingTouch);
    ui.request_bootloader_confirmation();
    try {
        // A timeout or a cancel of the touch becomes a ui.abort, and the key stays as it was. Any
        // other reboot failure leaves unwrapped.
        firmware->admin().reboot(BootMode::BOOTROM);
    } catch (const TimeoutException&) {
        const UpdateMessage message("The reboot was not confirmed with the touch button");
        raise(ui.abort(message), message.to_string());
    } catch (const CancelledError&) {
        // The touch request was withdrawn (the key was sent CANCEL): it stays as it was.
        const UpdateMessage message(TOUCH_REQUEST_CANCELLED);
        raise(ui.abort(message), message.to_string());
    }
    // Restarting is entered only after the reboot command returned.
    enter(UpdateStage::Restarting);
    pause(REBOOT_PAUSE_S);
    ui.pre_bootloader_hint();

    std::exception_ptr last_connection_error;
    // Up to 3 tries with a 0.5 s pause between them, through the sleep hook. Only a
    // McuBootConnectionError is caught and retried; other exceptions leave the loop at once.
    for (const Try& attempt :
         Retries(BOOTLOADER_CONNECTION_TRIES, BOOTLOADER_CONNECTION_PAUSE_S, hooks_.sleep)) {
        log.debug("Trying to connect to bootloader ({})", attempt.to_string());
        try {
            auto bootloader = device_handler.await_bootloader(model);
            if (!bootloader)
                throw Error(fmt::format("No {} bootloader device found", to_string(model)));
            bootloader->connect();
            // Returned as owned, so the bootloader is closed when the install step ends.
            return HeldBootloader(std::move(bootloader));
        } catch (const McuBootConnectionError&) {
            log.log(logging::Level::Debug, "Received connection error", std::current_exception());
            last_connection_error = std::current_exception();
        }
    }
    // Reached after every try failed to connect; the last connection error becomes the cause, and
    // on Linux a hint about udev rules is added.
    std::vector<std::string> texts{
        fmt::format("Failed to connect to {} bootloader", to_string(model))};
    if (hooks_.on_linux)
        texts.emplace_back("Are the Quillbox udev rules installed and active?");
    fail(UpdateMessage(std::move(texts), last_connection_error));
}

void Updater::perform_update(CantrelBootloader& bootloader, const Bytes& image) {
    // The stage changes before the transfer starts, so a stop during it reports Installing.
    enter(UpdateStage::Installing);
    log.debug("Starting firmware update");
    // The caller's way to give up on the downloads also ends a transfer that hangs.
    bootloader.set_cancel_check(http_.cancelled);
    try {
        // The progress scope lives inside the try, so the display ends before fail reports a
        // transfer failure.
        const auto progress = ui.update_progress_bar();
        bootloader.update(image, progress.callback());
    } catch (const std::exception&) {
        fail(UpdateMessage("Failed to perform firmware update", std::current_exception()));
    }
    log.debug("Firmware update finished successfully");
}

}  // namespace quillbox::cantrel
