/*
 * Reads firmware containers and checks the images they carry. parse_archive reads sha256sums
 * first, then reads every further member through read_checked, which verifies it against that list
 * before its bytes are used. The manifest gives the model, the versions and the member that holds
 * each variant's image. validate_firmware_image runs a per-variant image parser, collapses its
 * failures into one ValueError, then applies check_firmware_metadata. The file-name helpers map an
 * image file name to its variant and version through fixed patterns.
 */
#include "quillbox/cantrel/bootloader/firmware.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/util/byte_pattern.hpp"
#include "quillbox/util/sha256.hpp"
#include "quillbox/util/zip_archive.hpp"

namespace quillbox::cantrel {

namespace {

using OrderedJson = nlohmann::ordered_json;

const logging::Logger log("quillbox.cantrel.bootloader.firmware");

constexpr const char* CONTAINER = "firmware container";
constexpr const char* CHECKSUMS = "sha256sums";
constexpr const char* MANIFEST = "manifest.json";

// Member name -> listed checksum. Lines end in a line feed (a carriage return before it is
// tolerated); the line feed after the last line does not start another line. Each line splits
// at its first two blanks; a name listed twice counts with its later line.
std::map<std::string, std::string> parse_checksums(const Bytes& data) {
    if (!is_utf8(data))
        throw ValueError("Invalid sha256sums in firmware container: not UTF-8 text");
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Only one trailing line feed is dropped, so "h  a\n" is one line, while a blank last line
    // fails for lack of a separator.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::map<std::string, std::string> checksums;
    // A member with no bytes lists nothing.
    if (data.empty())
        return checksums;
    std::size_t number = 0;
    while (true) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The first two blanks split the hash from the name, so "abc  fw.sb2\r" maps fw.sb2 to
        // abc. The hash text is not checked here.
        const auto separator = line.find("  ");
        if (separator == std::string_view::npos)
            throw ValueError(fmt::format(
                "Invalid sha256sums in firmware container: line {} has no two-blank separator",
                number));
        // Assigning by key lets a later line for the same name replace an earlier one.
        checksums[std::string(line.substr(separator + 2))] = std::string(line.substr(0, separator));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return checksums;
}

// The member is read, up to the size setting, before its listing is looked up, so a missing member
// fails first. The hashes compare as exact text against sha256_hex.
Bytes read_checked(const ZipArchive& archive, const std::map<std::string, std::string>& checksums,
                   const std::string& name) {
    Bytes data = archive.read(name, settings().max_container_member_size);
    auto listed = checksums.find(name);
    if (listed == checksums.end())
        throw ValueError(fmt::format("Missing checksum for file {} in firmware container", name));
    if (sha256_hex(data) != listed->second)
        throw ValueError(fmt::format("Invalid checksum for file {} in firmware container", name));
    return data;
}

const OrderedJson& manifest_member(const OrderedJson& manifest, const char* key) {
    auto found = manifest.find(key);
    if (found == manifest.end())
        throw ValueError(
            fmt::format("Invalid manifest.json in firmware container: no \"{}\"", key));
    return *found;
}

std::string manifest_text(const OrderedJson& value, const std::string& key) {
    if (!value.is_string())
        throw ValueError(
            fmt::format("Invalid manifest.json in firmware container: \"{}\" is not a text", key));
    return value.get<std::string>();
}

FirmwareContainer parse_archive(const ZipArchive& archive, std::optional<Model> expected) {
    // sha256sums itself is read unchecked, since it is the list every later member is checked
    // against.
    const auto checksums =
        parse_checksums(archive.read(CHECKSUMS, settings().max_container_member_size));
    const Bytes manifest_bytes = read_checked(archive, checksums, MANIFEST);
    // Parsing with exceptions off yields a discarded value on bad JSON, which is turned into this
    // module's own message.
    const OrderedJson manifest =
        OrderedJson::parse(manifest_bytes.begin(), manifest_bytes.end(), nullptr, false);
    if (manifest.is_discarded())
        throw ValueError("Invalid manifest.json in firmware container: not valid JSON");
    if (!manifest.is_object())
        throw ValueError("Invalid manifest.json in firmware container: not a JSON object");

    FirmwareContainer container;
    container.model = model_from_str(manifest_text(manifest_member(manifest, "device"), "device"));
    // The model is checked before any image is read, so a container for another model fails
    // without reading its images.
    if (expected && container.model != *expected)
        throw ValueError(fmt::format("Expected firmware container for {}, got {}",
                                     to_string(*expected), to_string(container.model)));
    container.version =
        Version::from_v_str(manifest_text(manifest_member(manifest, "version"), "version"));
    // quilltool and sdk may be missing, but when present they must be version text.
    if (auto found = manifest.find("quilltool"); found != manifest.end())
        container.quilltool = Version::from_v_str(manifest_text(*found, "quilltool"));
    if (auto found = manifest.find("sdk"); found != manifest.end())
        container.sdk = Version::from_v_str(manifest_text(*found, "sdk"));

    const auto& images = manifest_member(manifest, "images");
    if (!images.is_object())
        throw ValueError(
            "Invalid manifest.json in firmware container: \"images\" is not an object");
    // ordered_json keeps the manifest's order. Each image is read and checksummed before its
    // variant name is parsed, so an unknown variant fails after its member was read.
    for (const auto& [variant_text, member] : images.items()) {
        const std::string name = manifest_text(member, "images." + variant_text);
        Bytes image = read_checked(archive, checksums, name);
        const Variant variant = variant_from_str(variant_text);
        container.images[variant] = std::move(image);
        container.image_names[variant] = name;
    }
    return container;
}

}  // namespace

// The model overloads pass the expected model so a mismatch is rejected; parse_any passes none and
// accepts any model.
FirmwareContainer FirmwareContainer::parse(const std::filesystem::path& path, Model model) {
    return parse_archive(ZipArchive(path, CONTAINER), model);
}

FirmwareContainer FirmwareContainer::parse(ByteView data, Model model) {
    return parse_archive(ZipArchive(data, CONTAINER), model);
}

FirmwareContainer FirmwareContainer::parse_any(const std::filesystem::path& path) {
    return parse_archive(ZipArchive(path, CONTAINER), std::nullopt);
}

FirmwareContainer FirmwareContainer::parse_any(ByteView data) {
    return parse_archive(ZipArchive(data, CONTAINER), std::nullopt);
}

FirmwareMetadata parse_firmware_image(Variant variant, ByteView data, Model model) {
    // NRF52 images are checked against the signature keys of the given model. A variant value
    // outside the two cases ends in "Unknown variant".
    switch (variant) {
        case Variant::LPC55:
            return parse_firmware_image_lpc55(data);
        case Variant::NRF52:
            return parse_firmware_image_nrf52(data, get_model_data(model).nrf52_signature_keys);
    }
    throw ValueError("Unknown variant");
}

FirmwareMetadata validate_firmware_image(Variant variant, ByteView data,
                                         const std::optional<Version>& version, Model model) {
    return validate_firmware_image(variant, data, version, model, parse_firmware_image);
}

FirmwareMetadata validate_firmware_image(Variant variant, ByteView data,
                                         const std::optional<Version>& version, Model model,
                                         const FirmwareImageParser& parse) {
    // Overwritten by parse on success; every failure path throws, so this starting value is never
    // returned.
    FirmwareMetadata metadata{Version(0, 0, 0), std::nullopt, false};
    try {
        metadata = parse(variant, data, model);
    } catch (const std::exception&) {
        log.log(logging::Level::Error, "Failed to parse firmware image", std::current_exception());
        throw ValueError("Failed to parse firmware image");
    }
    check_firmware_metadata(metadata, version);
    return metadata;
}

void check_firmware_metadata(const FirmwareMetadata& metadata,
                             const std::optional<Version>& version) {
    // Without a release version only the signature is checked. With one, release 1.5.0 accepts an
    // image of version 1.5.0 and rejects 1.5.1.
    if (version) {
        const Version& image = metadata.version;
        const bool same_core = version->major() == image.major() &&
                               version->minor() == image.minor() &&
                               version->patch() == image.patch();
        if (!same_core)
            throw ValueError(fmt::format(
                "The firmware image for the release {} has an unexpected product version ({}).",
                version->to_string(), image.to_string()));
    }
    // A missing signer fails before the Quillbox check, whose message names the signer.
    if (!metadata.signed_by)
        throw ValueError("Firmware image is not signed");
    if (!metadata.signed_by_quillbox)
        throw ValueError(fmt::format("Firmware image is not signed by Quillbox (signed by: {})",
                                     *metadata.signed_by));
}

const FirmwareFilenamePattern& get_firmware_filename_pattern(Variant variant) {
    // Built once; any variant other than LPC55 gets the NRF52 pattern.
    static const FirmwareFilenamePattern lpc55{R"((firmware|alpha)-qb3..-lpc55-(.*)\.sb2$)", 2};
    static const FirmwareFilenamePattern nrf52{R"((firmware|alpha)-(qb3..|qbpk)-nrf52-(.*)\.zip$)",
                                               3};
    return variant == Variant::LPC55 ? lpc55 : nrf52;
}

std::optional<std::pair<Variant, Version>> parse_filename(const std::string& filename) {
    static const util::BytePattern lpc55(get_firmware_filename_pattern(Variant::LPC55).text);
    static const util::BytePattern nrf52(get_firmware_filename_pattern(Variant::NRF52).text);
    // Both patterns are compiled once. For "firmware-qb3ab-lpc55-v1.2.3.sb2" the LPC55 pattern
    // matches and group 2, "v1.2.3", becomes version 1.2.3. NRF52 is tried only when LPC55 finds
    // nothing.
    for (Variant variant : {Variant::LPC55, Variant::NRF52}) {
        const auto version =
            (variant == Variant::LPC55 ? lpc55 : nrf52)
                .search_group(filename, get_firmware_filename_pattern(variant).version_group);
        if (version)
            return std::pair(variant, Version::from_v_str(*version));
    }
    return std::nullopt;
}

}  // namespace quillbox::cantrel
