/*
 * Maps each update warning to a fixed text id and a message for the user, and maps an id back to
 * its warning by checking every value from all() in turn. The two messages that point at release
 * notes join the `web_base_url` setting with a fixed path.
 */
#include "quillbox/cantrel/update/warning.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/settings.hpp"

namespace quillbox::cantrel {

namespace {

constexpr const char* RELEASES_PATH = "/Quillbox/quillbox-3-firmware/releases";
constexpr const char* IFS_MIGRATION_RELEASE_PATH =
    "/Quillbox/quillbox-3-firmware/releases/tag/v1.8.2";

}  // namespace

// A linear scan of the four values that returns the first one whose id() matches exactly, case
// included. Any other id throws ValueError.
Warning Warning::from_str(std::string_view id) {
    for (Value value : all()) {
        if (Warning(value).id() == id)
            return value;
    }
    throw ValueError(fmt::format("Unexpected update warning id: {}", id));
}

std::string_view Warning::id() const noexcept {
    switch (value_) {
        case IFS_MIGRATION_V2:
            return "ifs-migration-v2";
        case MISSING_STATUS:
            return "missing-status";
        case SDK_VERSION:
            return "sdk-version";
        case UPDATE_FROM_BOOTLOADER:
            return "update-from-bootloader";
    }
    // Every named case above returns, so this is reached only when `value_` holds a number outside
    // the four named values.
    return "";
}

std::string Warning::message() const {
    switch (value_) {
        case IFS_MIGRATION_V2:
            // The link is built when the message is made, so it uses the setting's value at that
            // moment.
            return "Not enough space on the internal filesystem to perform the firmware update. "
                   "See the release notes for more information: " +
                   settings().web_base_url + IFS_MIGRATION_RELEASE_PATH;
        case MISSING_STATUS:
            return "Could not determine the device state as the current firmware is too old. "
                   "Please update to firmware version v1.3.1 first.";
        case SDK_VERSION:
            return "Your Quillbox SDK version is outdated.  Please update this program to the "
                   "latest version and try again.";
        case UPDATE_FROM_BOOTLOADER:
            return "The current state of the device cannot be checked as it is already in "
                   "bootloader mode. Please review the release notes at: " +
                   settings().web_base_url + RELEASES_PATH;
    }
    return "";
}

}  // namespace quillbox::cantrel
