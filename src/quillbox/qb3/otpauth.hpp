#pragma once
// Enrolment links of one-time-password credentials, as authenticator apps exchange them:
//   otpauth://totp/Issuer:account?secret=BASE32&issuer=Issuer&algorithm=SHA1&digits=6&period=30
//   otpauth://hotp/Issuer:account?secret=BASE32&counter=5
//   otpauth-migration://offline?data=BASE64   (a batch: a protocol buffer of several entries)
//
// Only what the secrets app can store is accepted: TOTP with a 30-second period, HOTP, SHA1 or
// SHA256, 6 or 8 digits, a counter of at most 32 bits. Anything else is refused with a message
// that names the value, never changed into something the key would compute differently. A link
// holds a secret: messages never quote the link, and every buffer the secret passes through is
// wiped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/errors.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::qb3 {

// A link that is not one, or holds what the key cannot store.
class OtpAuthError : public ValueError {
  public:
    explicit OtpAuthError(std::string message) : ValueError(std::move(message)) {}
};

// Links longer than this are refused before they are read; a batch of a hundred entries fits.
inline constexpr std::size_t OTPAUTH_MAX_LINK_SIZE = 64 * 1024;

// The only time step the secrets app computes TOTP codes for, in seconds.
inline constexpr std::uint64_t OTPAUTH_TOTP_PERIOD = 30;

// One credential of a link.
struct OtpAuthEntry {
    std::string issuer;      // UTF-8, may be empty
    std::string account;     // UTF-8, may be empty
    Kind kind = Kind::Totp;  // Totp or Hotp
    Algorithm algorithm = Algorithm::Sha1;
    std::uint8_t digits = 6;
    std::uint64_t counter = 0;  // Hotp only
    SecureBytes secret;         // the raw key, not Base32

    // The name proposed for the key: "Issuer:account", or whichever of the two is present
    // (empty when neither is).
    std::string name() const;
    // The secret in upper-case Base32 without padding, as the add form and the CLI show it.
    SecureBytes secret_base32() const;
};

// Whether `text` starts like a link this parser reads (otpauth:// or otpauth-migration://, in
// any case). Says nothing about the rest.
bool looks_like_otpauth(std::string_view text);

// What a link holds: the credentials the key can store and, for a batch, the reason for each
// entry it cannot ("Entry 3 (Mail:ann): ..."), so that one such entry does not block the rest.
struct OtpAuthBatch {
    std::vector<OtpAuthEntry> entries;
    std::vector<std::string> refused;
};

// Every credential of a link of either form (a single link gives one entry and refuses what the
// key cannot store). Blanks and line ends around the link are ignored. Throws OtpAuthError.
OtpAuthBatch parse_otpauth(std::string_view link);

// The two forms on their own.
OtpAuthEntry parse_key_uri(std::string_view link);
OtpAuthBatch parse_migration(std::string_view link);

}  // namespace quillbox::qb3
