// Enrolment links: otpauth:// links and otpauth-migration:// batches with their protocol-buffer
// payload, as they come from a QR code, the clipboard or standard input.

#include <string_view>

#include "quillbox/qb3/otpauth.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    (void)quillbox::qb3::looks_like_otpauth(link);
    fuzzing::expect_refusal([&] {
        const auto batch = quillbox::qb3::parse_otpauth(link);
        for (const auto& entry : batch.entries) {
            (void)entry.name();
            (void)entry.secret_base32();
        }
    });
    return 0;
}
