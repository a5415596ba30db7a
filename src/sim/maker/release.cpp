/*
 * Assembles a firmware container in memory and publishes it, or publishes a small application
 * release, through the local release store. build_firmware_container checks the options and asks
 * each variant's image writer for an image. It then writes a manifest naming those images, and a
 * sha256sums list over the manifest and images, and zips them with sha256sums first. One optional
 * break check bends a single step so that a reader's check fails. Container checks are handled
 * here; any other name goes only to writers that list it. release_firmware and release_app wrap
 * the result in a PublishedRelease and return where the store put the file.
 */
#include "sim/maker/release.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "quillbox/util/sha256.hpp"
#include "sim/maker/files.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/variants.hpp"
#include "sim/maker/zip_writer.hpp"
#include "sim/release_service/release_store.hpp"

namespace quillbox::sim::maker {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Example: QB3, "nrf52", "v1.8.3" gives "firmware-qb3xn-nrf52-v1.8.3.zip". Any variant other than
// lpc55 or nrf52, such as "riscv" below, gets the "bin" extension.
std::string image_name(Model model, const std::string& variant, const std::string& tag) {
    const char* code = model == Model::QB3 ? "qb3xn" : "qbpk";
    const char* extension = variant == "lpc55" ? "sb2" : variant == "nrf52" ? "zip" : "bin";
    return fmt::format("firmware-{}-{}-{}.{}", code, variant, tag, extension);
}

// True only when a check is set and equals `name`, so with no check every container break stays
// off.
bool is_container_break(const std::optional<std::string>& check, const char* name) {
    return check && *check == name;
}

std::vector<Variant> default_variants(Model model) {
    if (model == Model::QB3)
        return {Variant::LPC55, Variant::NRF52};
    return {Variant::NRF52};
}

// QB3 gives QBPK, and every other model gives QB3.
std::string other_model_name(Model model) {
    return std::string(to_string(model == Model::QB3 ? Model::QBPK : Model::QB3));
}

}  // namespace

// Built once on first call; this order is also the order of the list in the unknown-check error.
const std::vector<std::string>& container_breaks() {
    static const std::vector<std::string> names{
        "missing-checksum", "wrong-checksum",    "uppercase-checksum", "empty-line",
        "wrong-model",      "version-without-v", "unknown-variant",    "truncated-zip",
        "missing-image",    "unlisted-image",    "version-mismatch",
    };
    return names;
}

std::string container_name(Model model, const std::string& tag) {
    return fmt::format("firmware-{}-{}.zip", model == Model::QB3 ? "qb3" : "qbpk", tag);
}

Bytes build_firmware_container(const std::filesystem::path& dir,
                               const FirmwareReleaseOptions& options) {
    // require_identity runs before any option is looked at. The tag is parsed as the container's
    // version; sdk and quilltool are parsed only to check them, and their results are dropped.
    require_identity(dir);
    const Version version = Version::from_v_str(options.tag);
    for (const auto* minimum : {&options.sdk, &options.quilltool})
        if (*minimum)
            Version::from_v_str(**minimum);
    // An empty list falls back to the model's defaults, while an explicit list is used as given,
    // duplicates included. A QBPK list containing lpc55 is rejected before any writer runs.
    const auto variants =
        options.variants.empty() ? default_variants(options.model) : options.variants;
    if (options.model == Model::QBPK &&
        std::count(variants.begin(), variants.end(), Variant::LPC55) > 0)
        throw ValueError("A Quillbox Passkey has no lpc55 variant");
    const auto& check = options.break_check;
    // A name in container_breaks() is a container check and is never passed to a writer, even to
    // one that also lists that name.
    const bool container_check =
        check && std::count(container_breaks().begin(), container_breaks().end(), *check) > 0;

    // The images, each by its variant's writer; an image check goes to the writers that know it.
    std::vector<std::pair<std::string, ZipMember>> images;
    // check_used is true at once for no check or a container check; otherwise it turns true only
    // when some variant's writer lists the check.
    bool check_used = container_check || !check;
    for (Variant variant : variants) {
        auto writer = image_writer(variant);
        if (!writer)
            throw Error(fmt::format("no image writer for {} yet", to_string(variant)));
        std::optional<std::string> image_check;
        if (check && !container_check &&
            std::count(writer->breaks.begin(), writer->breaks.end(), *check) > 0) {
            image_check = check;
            check_used = true;
        }
        ImageRequest request{std::filesystem::absolute(dir),
                             options.model,
                             version,
                             options.image_size,
                             options.signer,
                             image_check};
        const std::string variant_text(to_string(variant));
        // Images keep the variant order; each pair holds the manifest key (the variant text) and
        // the ZIP member named by image_name.
        images.push_back(
            {variant_text,
             {image_name(options.model, variant_text, options.tag), writer->write(request)}});
    }
    // The unknown-check error is raised only after every writer has run, so a writer's own failure
    // surfaces first; the message lists only the container checks.
    if (!check_used) {
        std::string known;
        for (const auto& name : container_breaks())
            known += " " + name;
        throw ValueError(fmt::format(
            "Unknown check to break: {} (container checks:{}; image checks belong to the "
            "variants' writers)",
            *check, known));
    }
    // The extra image is 64 bytes of 0x5a under variant "riscv". It is added before the manifest
    // and the sums, so both list it like a real image.
    if (is_container_break(check, "unknown-variant"))
        images.push_back(
            {"riscv", {image_name(options.model, "riscv", options.tag), Bytes(64, 0x5a)}});

    // ordered_json keeps insertion order, so the manifest reads device, version, quilltool, sdk,
    // images; the two optional keys are left out when unset.
    OrderedJson manifest = OrderedJson::object();
    manifest["device"] = is_container_break(check, "wrong-model")
                             ? other_model_name(options.model)
                             : std::string(to_string(options.model));
    std::string manifest_version = options.tag;
    // version-without-v drops the tag's first character, so "v1.8.3" becomes "1.8.3".
    // version-mismatch writes the parsed version with its patch raised by one, so 1.8.3 becomes
    // 1.8.4 in Version::to_string's form.
    if (is_container_break(check, "version-without-v"))
        manifest_version = options.tag.substr(1);
    if (is_container_break(check, "version-mismatch"))
        manifest_version =
            Version(version.major(), version.minor(), version.patch() + 1).to_string();
    manifest["version"] = manifest_version;
    if (options.quilltool)
        manifest["quilltool"] = *options.quilltool;
    if (options.sdk)
        manifest["sdk"] = *options.sdk;
    manifest["images"] = OrderedJson::object();
    for (const auto& [variant_text, member] : images)
        manifest["images"][variant_text] = member.name;
    // The manifest already names every image, so dropping the last one now leaves the manifest
    // naming a file the ZIP lacks. For QB3's default list, that is the nrf52 image.
    if (is_container_break(check, "missing-image") && !images.empty())
        images.pop_back();

    // manifest.json is members[0] here, and the i == 0 and i > 0 tests below depend on that.
    std::vector<ZipMember> members;
    const std::string manifest_text = manifest.dump(2) + "\n";
    members.push_back({"manifest.json", Bytes(manifest_text.begin(), manifest_text.end())});
    for (auto& [variant_text, member] : images)
        members.push_back(std::move(member));

    std::string sums;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& member = members[i];
        // Each line is the hex digest, two spaces and the member name. missing-checksum skips the
        // manifest's line. unlisted-image skips the last member's line, never the manifest's, so
        // that image sits in the ZIP with no sum.
        if (member.name == "manifest.json" && is_container_break(check, "missing-checksum"))
            continue;
        if (i + 1 == members.size() && i > 0 && is_container_break(check, "unlisted-image"))
            continue;
        std::string digest = sha256_hex(member.data);
        // The first hex digit becomes '1' if it was '0' and '0' otherwise, so the digest always
        // differs from the real one.
        if (member.name == "manifest.json" && is_container_break(check, "wrong-checksum"))
            digest[0] = digest[0] == '0' ? '1' : '0';
        if (member.name == "manifest.json" && is_container_break(check, "uppercase-checksum"))
            std::transform(digest.begin(), digest.end(), digest.begin(),
                           [](char c) { return static_cast<char>(std::toupper(c)); });
        sums += digest + "  " + member.name + "\n";
        // Since i == 0 is the manifest, empty-line puts a blank line right after the manifest's
        // sum.
        if (i == 0 && is_container_break(check, "empty-line"))
            sums += "\n";
    }
    // Inserting at the front gives the ZIP order sha256sums, manifest.json, then the images.
    members.insert(members.begin(), {"sha256sums", Bytes(sums.begin(), sums.end())});

    Bytes container = write_zip(members);
    // Integer division keeps the first half of the bytes; a 1001-byte archive keeps 500.
    if (is_container_break(check, "truncated-zip"))
        container.resize(container.size() / 2);
    return container;
}

std::filesystem::path release_firmware(const std::filesystem::path& dir,
                                       const FirmwareReleaseOptions& options) {
    // All checking happens in the build, so nothing is published if it throws.
    Bytes container = build_firmware_container(dir, options);
    PublishedRelease release{"Quillbox",
                             get_model_data(options.model).firmware_repository_name,
                             options.tag,
                             {},
                             options.notes};
    const std::string name = container_name(options.model, options.tag);
    ReleaseStore store(dir);
    store.publish(release, {{name, std::move(container)}});
    // assets is empty while publishing and is set to the container's name only afterwards, before
    // asset_path is asked for the file's location.
    release.assets = {name};
    return store.asset_path(release, name);
}

std::filesystem::path release_app(const std::filesystem::path& dir, const std::string& tag) {
    require_identity(dir);
    // The tag is parsed only to check it. The notes file is the release's single listed asset, and
    // the release body is empty.
    Version::from_v_str(tag);
    const std::string name = fmt::format("quillbox-app2-{}-notes.txt", tag);
    const std::string notes =
        fmt::format("Quillbox app {} (a release of the local test maker)\n", tag);
    PublishedRelease release{"Quillbox", "quillbox-app2", tag, {name}, {}};
    ReleaseStore store(dir);
    store.publish(release, {{name, Bytes(notes.begin(), notes.end())}});
    return store.asset_path(release, name);
}

}  // namespace quillbox::sim::maker
