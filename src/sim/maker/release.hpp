#pragma once
// Builds releases of a test maker and publishes them to its local release service.
//
// A firmware release is one container "firmware-{qb3|qbpk}-{tag}.zip" (ZIP: "sha256sums",
// "manifest.json", one image per variant named "firmware-{qb3xn|qbpk}-{variant}-{tag}.{sb2|zip}")
// in the model's repository Quillbox/{quillbox-3-firmware|quillbox-passkey-firmware}. The images
// come from the variants' writers (variants.hpp). An application release is a release of
// Quillbox/quillbox-app2 with one small notes file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/model.hpp"
#include "sim/maker/identity_part.hpp"

namespace quillbox::sim::maker {

struct FirmwareReleaseOptions {
    Model model = Model::QB3;
    std::string tag;                // "v1.8.3"
    std::vector<Variant> variants;  // empty: LPC55 and NRF52 for QB3, NRF52 for QBPK
    Signer signer = Signer::Official;
    std::optional<std::string> sdk;        // "v0.1.0"
    std::optional<std::string> quilltool;  // "v0.4.50"
    std::size_t image_size = 256 * 1024;
    // A container check (container_breaks()) or an image check of a variant's writer that the
    // release must fail.
    std::optional<std::string> break_check;
    // The release's notes, as the service gives them ("body").
    std::string notes;
};

// The container checks that --break can fail: missing-checksum, wrong-checksum,
// uppercase-checksum, empty-line, wrong-model, version-without-v, unknown-variant,
// truncated-zip, missing-image, unlisted-image, version-mismatch.
const std::vector<std::string>& container_breaks();

// The container's bytes, without publishing it. ValueError for a bad option or a break nobody
// knows; Error "no image writer for {variant} yet" for a variant without writer.
Bytes build_firmware_container(const std::filesystem::path& dir,
                               const FirmwareReleaseOptions& options);

// Builds the container, publishes it and returns its path in the release store.
std::filesystem::path release_firmware(const std::filesystem::path& dir,
                                       const FirmwareReleaseOptions& options);

// Publishes release `tag` of the application and returns the path of its file.
std::filesystem::path release_app(const std::filesystem::path& dir, const std::string& tag);

// The container's file name: "firmware-qb3-v1.8.3.zip".
std::string container_name(Model model, const std::string& tag);

}  // namespace quillbox::sim::maker
