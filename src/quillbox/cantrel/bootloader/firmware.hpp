#pragma once
// Firmware containers and the checks of the firmware images inside them.
//
// A container is a ZIP archive with "sha256sums" (one "{sha256 hex}  {member}" line per listed
// member), "manifest.json" ({"device", "version", "quilltool"?, "sdk"?, "images": {variant:
// member}}) and one image per hardware variant. Every member that parse() reads must be listed
// with its lower-case SHA-256.
//
//     auto container = FirmwareContainer::parse(path, Model::QB3);
//     auto metadata = validate_firmware_image(Variant::LPC55, container.images.at(Variant::LPC55),
//                                             container.version, Model::QB3);
//
// Members are read whole, each up to the `max_container_member_size` setting.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/model.hpp"
#include "quillbox/version.hpp"

namespace quillbox::cantrel {

struct FirmwareContainer {
    // The model its manifest names.
    Model model = Model::QB3;
    Version version{0, 0, 0};
    // The lowest versions of the maker's tool and of this library that may install it.
    std::optional<Version> quilltool;
    std::optional<Version> sdk;
    std::map<Variant, Bytes> images;
    // The member each image was read from.
    std::map<Variant, std::string> image_names;

    // Reads and checks a container that must be for `model`. Failures (ValueError unless said):
    // the ZIP reader's ("The firmware container is not a valid ZIP archive: ...", KeyError "The
    // firmware container has no file {name}"), "Missing checksum for file {path} in firmware
    // container", "Invalid checksum for file {path} in firmware container", "Expected firmware
    // container for {model}, got {actual_model}", the version parser's, "Unknown model {s}",
    // "Unknown variant {s}", and "Invalid sha256sums ..." / "Invalid manifest.json ..." for
    // malformed members. IoError for a file that cannot be opened.
    static FirmwareContainer parse(const std::filesystem::path& path, Model model);
    static FirmwareContainer parse(ByteView data, Model model);

    // The same checks without an expected model, for showing what a file holds.
    static FirmwareContainer parse_any(const std::filesystem::path& path);
    static FirmwareContainer parse_any(ByteView data);
};

// The image's metadata from the parser of its variant (LPC55: SB2.1, NRF52: DFU package checked
// against the model's signature keys). Throws what the parser throws.
FirmwareMetadata parse_firmware_image(Variant variant, ByteView data, Model model);

// Parses the image and checks that it may be installed. Failures (Error): "Failed to parse
// firmware image" (the parser's failure is logged, not passed on), "The firmware image for the
// release {version} has an unexpected product version ({image_version}).", "Firmware image is
// not signed", "Firmware image is not signed by Quillbox (signed by: {signed_by})". Only major,
// minor and patch of `version` are compared.
FirmwareMetadata validate_firmware_image(Variant variant, ByteView data,
                                         const std::optional<Version>& version, Model model);

// How an image is read: parse_firmware_image, or a stand-in in a test.
using FirmwareImageParser = std::function<FirmwareMetadata(Variant, ByteView, Model)>;

// validate_firmware_image() with the image read by `parse`.
FirmwareMetadata validate_firmware_image(Variant variant, ByteView data,
                                         const std::optional<Version>& version, Model model,
                                         const FirmwareImageParser& parse);

// The checks of validate_firmware_image() after parsing: version core, then signature.
void check_firmware_metadata(const FirmwareMetadata& metadata,
                             const std::optional<Version>& version);

// How firmware image files are named, per variant: a regular expression (util::BytePattern)
// searched in a file name and anchored at its end, and the capture group that holds the version
// text.
//   LPC55: (firmware|alpha)-qb3..-lpc55-(.*)\.sb2$           version in group 2
//   NRF52: (firmware|alpha)-(qb3..|qbpk)-nrf52-(.*)\.zip$    version in group 3
struct FirmwareFilenamePattern {
    std::string text;
    std::size_t version_group;
};
const FirmwareFilenamePattern& get_firmware_filename_pattern(Variant variant);

// The variant and version a file name stands for (variants tried in the order LPC55, NRF52), or
// nothing. A version text without "v" fails with the version parser's ValueError.
std::optional<std::pair<Variant, Version>> parse_filename(const std::string& filename);

}  // namespace quillbox::cantrel
