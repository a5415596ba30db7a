/*
 * Checks typed credential fields against the key's limits and turns each failed rule into the text
 * the user reads. Names are measured both in characters (at least three) and in bytes (at most
 * 127); logins, passwords and comments are measured only in bytes. Secrets are stripped of blanks
 * and dashes, padded to whole Base32 groups and decoded into wiped storage, and secret_problems
 * reuses that decoding. The digits, algorithm and counter checks stand alone.
 */
#include "quillbox/qb3/credential_rules.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "quillbox/text_controls.hpp"
#include "quillbox/util/base32.hpp"

namespace quillbox::qb3 {

namespace {

// Characters of UTF-8 text; a byte that is not part of UTF-8 counts as one.
std::size_t character_count(std::string_view text) {
    const ByteView data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < data.size(); ++count) {
        char32_t code_point = 0;
        // The max with 1 makes every step advance: a 0 result moves one byte and counts that byte
        // as one character, while a two-byte 'é' counts once.
        i += std::max<std::size_t>(utf8_code_point_at(data, i, code_point), 1);
    }
    return count;
}

bool is_separator(std::uint8_t c) {
    return c == ' ' || c == '-';
}

}  // namespace

std::optional<NameFault> name_fault(std::string_view name) {
    if (name.empty())
        return NameFault::Missing;
    // Missing is tested first, so an empty name never reads as too short. Too short is tested
    // before too long, which is counted in bytes rather than characters.
    if (character_count(name) < CREDENTIAL_NAME_MIN_CHARS)
        return NameFault::TooShort;
    if (name.size() > CREDENTIAL_TEXT_MAX_BYTES)
        return NameFault::TooLong;
    return std::nullopt;
}

std::optional<std::string> name_problem(std::string_view name) {
    const auto fault = name_fault(name);
    if (!fault)
        return std::nullopt;
    switch (*fault) {
        case NameFault::Missing:
            return "Enter a Credential Name";
        case NameFault::TooShort:
            return "Credential Name is too short";
        case NameFault::TooLong:
            break;
    }
    return "Credential Name is too long";
}

std::optional<std::string> text_problem(CredentialText field, std::size_t size) {
    if (size <= CREDENTIAL_TEXT_MAX_BYTES)
        return std::nullopt;
    switch (field) {
        case CredentialText::Login:
            return "Username is too long";
        case CredentialText::Password:
            return "Password is too long";
        case CredentialText::Comment:
            break;
    }
    return "Comment is too long";
}

std::optional<SecureBytes> read_base32_secret(ByteView typed) {
    Bytes compact;
    // Room for the padding too, so that no copy is left behind by a reallocation.
    compact.reserve(typed.size() + 8);
    for (std::uint8_t c : typed) {
        if (!is_separator(c))
            compact.push_back(c);
    }
    // Pads with '=' to a multiple of 8: 10 characters get 6 to make 16, and 16 characters get
    // none.
    while (compact.size() % 8 != 0)
        compact.push_back('=');
    // From here on, the padded text lives in SecureBytes, so it is wiped however the decoding
    // ends.
    const SecureBytes padded(std::move(compact));
    try {
        return SecureBytes(util::base32_decode(padded.text(), true));
    } catch (const util::Base32Error&) {
        return std::nullopt;
    }
}

std::vector<std::string> secret_problems(Kind kind, ByteView typed) {
    std::vector<std::string> problems;
    if (kind == Kind::NotSet)
        return problems;
    const std::string_view text(reinterpret_cast<const char*>(typed.data()), typed.size());
    const auto separators =
        static_cast<std::size_t>(std::count_if(typed.begin(), typed.end(), is_separator));
    // Separators are taken off the character count, so "ABCD EFGH" counts 8.
    const std::size_t characters = character_count(text) - separators;
    if (kind == Kind::Hmac && characters != HMAC_SECRET_CHARS)
        problems.emplace_back("The HMAC-Secret is not 32 chars long");
    // Base32 decoding is tried only for ASCII text, so a non-ASCII secret reports the character
    // problem but not the Base32 one.
    if (std::any_of(typed.begin(), typed.end(), [](std::uint8_t c) { return c > 0x7F; }))
        problems.emplace_back("Invalid character in Secret");
    else if (!read_base32_secret(typed))
        problems.emplace_back(SECRET_NOT_BASE32);
    // This is tested last, so an empty HMAC secret lists the length rule before this one.
    if (characters == 0)
        problems.emplace_back("Enter a Secret");
    return problems;
}

std::optional<std::string> digits_problem(std::uint64_t digits) {
    if (digits == 6 || digits == 8)
        return std::nullopt;
    return fmt::format("The key gives codes of 6 or 8 digits only, not of {} digits", digits);
}

std::optional<std::string> algorithm_problem(Algorithm algorithm) {
    if (algorithm != Algorithm::Sha512)
        return std::nullopt;
    return "The key computes codes with SHA1 or SHA256 only, not with SHA512";
}

std::optional<std::uint64_t> read_counter(std::string_view typed) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(typed.data(), typed.data() + typed.size(), value);
    const bool digits_only =
        std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Each failure ends in nothing. "" and "+5" fail the digit test, "99999999999999999999" fails
    // from_chars as out of range, and "4294967296" parses but is above HOTP_COUNTER_MAX.
    if (typed.empty() || !digits_only || error != std::errc() ||
        end != typed.data() + typed.size() || value > HOTP_COUNTER_MAX)
        return std::nullopt;
    return value;
}

std::optional<std::string> counter_problem(Kind kind, std::uint64_t counter) {
    if (counter > HOTP_COUNTER_MAX)
        return COUNTER_RULE;
    // A zero counter is accepted for every kind; only a nonzero one is refused outside Hotp and
    // HotpReverse.
    if (counter != 0 && kind != Kind::Hotp && kind != Kind::HotpReverse)
        return "Only HOTP credentials have a counter";
    return std::nullopt;
}

}  // namespace quillbox::qb3
