#pragma once
// Writes nRF52 DFU packages for tests and the demo: a ZIP archive with "manifest.json", the init
// packet and the firmware image. The firmware is filler bytes that depend on the version; the
// init packet carries its version, size and SHA-256 and, unless asked otherwise, the chosen
// key's signature. One fault at a time makes a bad package.
//
// This writer encodes the init packet by hand: it must not share code with the readers (the
// library's and the virtual bootloader's), so that a misreading shows as a disagreement.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quillbox/bytes.hpp"
#include "quillbox/model.hpp"
#include "quillbox/version.hpp"
#include "sim/maker/nrf52/signing_keys.hpp"

namespace quillbox::sim::maker::nrf52 {

enum class PackageFault {
    WrongHash,              // the init packet's hash is not the firmware's
    WrongSize,              // app_size is one byte more than the firmware
    Unsigned,               // a plain command, no signature
    UnlistedSigner,         // signed by the key listed nowhere
    UndecodableInitPacket,  // the init packet member is cut short inside a field
    MissingMember,          // the manifest names a firmware member that is not in the archive
};

// "wrong-hash", "wrong-size", "unsigned", "unlisted-signer", "undecodable-init-packet",
// "missing-member"; package_fault_from_name throws ValueError for other names.
std::string_view to_string(PackageFault fault);
PackageFault package_fault_from_name(std::string_view name);

struct DfuPackageContents {
    Model model = Model::QB3;
    Version version = Version(1, 0, 0);  // major, minor and patch go into the init packet
    std::size_t firmware_size = 300 * 1024;
    Signer signer = Signer::Official;
    std::optional<PackageFault> fault = std::nullopt;
    // The firmware image to carry instead of the version's filler bytes (`firmware_size` is then
    // not used).
    std::optional<Bytes> firmware = std::nullopt;
};

// The member names the manifest gives.
inline constexpr std::string_view PACKAGE_DAT_FILE = "firmware.dat";
inline constexpr std::string_view PACKAGE_BIN_FILE = "firmware.bin";

// The package as bytes. Throws ValueError for a version that does not fit the packed form or an
// empty firmware.
Bytes make_dfu_package(const SigningKeys& keys, const DfuPackageContents& contents);
// The same, written to `file` (replaced).
void write_dfu_package(const std::filesystem::path& file, const SigningKeys& keys,
                       const DfuPackageContents& contents);

// The firmware image a package of this version and size carries.
Bytes firmware_image(const Version& version, std::size_t size);

}  // namespace quillbox::sim::maker::nrf52
