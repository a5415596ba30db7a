#pragma once
// Writes real SB2.1 images for tests and the demo: a firmware payload in one bootable section,
// encrypted with a fresh key pair wrapped under the identity's KEK, HMAC-protected, and signed
// through the identity's certificate chain. A fault, one at a time, makes the bad images the
// checks must refuse.
//
//     Sb2ImageOptions options;
//     options.version = Version(1, 8, 3);
//     options.payload_size = 300 * 1024;
//     auto image = write_sb2_image(identity, options);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/version.hpp"
#include "sim/maker/lpc55/identity.hpp"

namespace quillbox::sim::maker {

enum class Sb2Fault {
    None,
    WrongKek,            // the image keys are wrapped under another KEK
    RootOutsideTable,    // signed under a root whose key hash is not in the (maker's) table
    ForeignTable,        // signed under another root, with that root's own table and hash
    FlippedSectionByte,  // one byte of the first section's encrypted commands flipped
    BadHmac,             // one entry of the first section's HMAC table damaged
    Unsigned,            // no signature: zero bytes in its place, the header's flag cleared
    NonBcdVersion,       // the product version's minor number has the digit A
    Truncated,           // the image stops in the middle of its boot section
};

// "none", "wrong-kek", "root-outside-table", "foreign-table", "flipped-section-byte",
// "bad-hmac", "unsigned", "non-bcd-version", "truncated".
std::string_view to_string(Sb2Fault fault);
// Throws ValueError listing the known names.
Sb2Fault sb2_fault_from_str(std::string_view name);
std::vector<Sb2Fault> all_sb2_faults();

struct Sb2ImageOptions {
    // The product version; each number at most 9999. Pre-release and build parts are not
    // carried (the format has no room for them).
    Version version{1, 0, 0};
    // Firmware bytes: `payload` when given, otherwise `payload_size` random bytes.
    std::size_t payload_size = 300 * 1024;
    std::optional<Bytes> payload;
    Sb2Fault fault = Sb2Fault::None;
    // Header flag 0x8000: the digest of the boot sections is stored beside the signature.
    bool sha_present = true;
    // Header flag 0x0008; absent: set, except for an unsigned image. Readers go by the
    // signature, so a signed image without the flag is still signed.
    std::optional<bool> signed_flag;
    // Each certificate table entry's length covers the DER certificate and the zero bytes up to
    // the next multiple of 4 (DER of 1021 bytes under the length 1024). The signing certificate
    // is issued again with a subject that makes its DER length no multiple of 4, so that there
    // are such zero bytes.
    bool padded_certificates = false;
    // The certificate table's length field claims this many bytes more than the table holds.
    std::size_t table_length_excess = 0;
    // Further (non-bootable) sections after the firmware's, each with a small LOAD.
    std::size_t extra_sections = 0;
    std::uint32_t load_address = 0;
    std::uint32_t build_number = 1;
    // Microseconds since 2000-01-01 UTC; absent: now.
    std::optional<std::uint64_t> timestamp;
    // The initial counter block; absent: random, with room for the image's blocks.
    std::optional<Bytes> nonce;
};

Bytes write_sb2_image(const Lpc55Identity& identity, const Sb2ImageOptions& options);

}  // namespace quillbox::sim::maker
