#pragma once
// What a credential must be like before it is sent to a key's secrets app: one set of rules for
// the window's forms, the companion and enrolment links, so that whatever one of them stores the
// others can show and edit. Each check answers with the message of the rule that failed, in
// the words the user reads, or with nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::qb3 {

// Names are at least this many characters long...
inline constexpr std::size_t CREDENTIAL_NAME_MIN_CHARS = 3;
// ...and names, logins, passwords and comments at most this many UTF-8 bytes.
inline constexpr std::size_t CREDENTIAL_TEXT_MAX_BYTES = 127;
// An HMAC secret is typed as the Base32 text of its 20 bytes.
inline constexpr std::size_t HMAC_SECRET_CHARS = 32;
inline constexpr std::uint64_t HOTP_COUNTER_MAX = 0xFFFFFFFF;

// What is wrong with a name: none at all, 1 or 2 characters (code points of UTF-8; a byte that is
// not part of UTF-8 counts as one), more than 127 bytes.
enum class NameFault { Missing, TooShort, TooLong };
std::optional<NameFault> name_fault(std::string_view name);
// The same as the form says it: "Enter a Credential Name", "Credential Name is too short",
// "Credential Name is too long".
std::optional<std::string> name_problem(std::string_view name);

enum class CredentialText { Login, Password, Comment };
// "Username is too long", "Password is too long" or "Comment is too long" for more than 127
// bytes.
std::optional<std::string> text_problem(CredentialText field, std::size_t size);

// A secret as people copy it: Base32 in either case, maybe in groups split by blanks or "-",
// padded or not. Its bytes, or nothing when it is not Base32 (another character, a length that no
// padding makes whole). Every copy on the way is wiped.
std::optional<SecureBytes> read_base32_secret(ByteView typed);

// The rules a typed secret of a credential of `kind` fails, in this order: "The HMAC-Secret is
// not 32 chars long" (HMAC only; blanks and "-" not counted), "Invalid character in Secret" (not
// ASCII), "Secret is not in Base32" (checked only when the characters are ASCII), "Enter a
// Secret". A password-only entry (NotSet) has no secret and fails none.
std::vector<std::string> secret_problems(Kind kind, ByteView typed);
inline constexpr const char* SECRET_NOT_BASE32 = "Secret is not in Base32";

// "The key gives codes of 6 or 8 digits only, not of {digits} digits".
std::optional<std::string> digits_problem(std::uint64_t digits);

// "The key computes codes with SHA1 or SHA256 only, not with SHA512".
std::optional<std::string> algorithm_problem(Algorithm algorithm);

// A first HOTP counter as typed: decimal digits only, at most HOTP_COUNTER_MAX; nothing
// otherwise (COUNTER_RULE says why).
std::optional<std::uint64_t> read_counter(std::string_view typed);
inline constexpr const char* COUNTER_RULE = "The counter must be a whole number up to 4294967295";

// COUNTER_RULE for a counter above HOTP_COUNTER_MAX; "Only HOTP credentials have a counter" for
// a counter other than 0 of any other kind.
std::optional<std::string> counter_problem(Kind kind, std::uint64_t counter);

}  // namespace quillbox::qb3
