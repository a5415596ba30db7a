#include "quillbox/qb3/otpauth.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "qb3/otpauth_migration.pb.h"
#include "quillbox/qb3/credential_rules.hpp"
#include "quillbox/text_controls.hpp"
#include "quillbox/util/base32.hpp"
#include "quillbox/util/hex_digit.hpp"

namespace quillbox::qb3 {

namespace {

constexpr std::string_view KEY_URI_SCHEME = "otpauth://";
constexpr std::string_view MIGRATION_SCHEME = "otpauth-migration://";

// Compares byte by byte after tolower on unsigned char values. The size test comes first so that
// std::equal never reads past the end of `text`.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Equal length plus a case-blind prefix match means full equality: "TOTP" equals "totp", but
// "totp2" does not.
bool equals_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_nocase(a, b);
}

// Only spaces, tabs, CR and LF are removed, and only at the two ends; blanks inside are kept.
// All-blank text becomes empty.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// %XY escapes decoded; the result may hold the secret, so it is wiped like one.
SecureBytes percent_decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        // A '%' needs two more characters after it. In "ab%4" the test i + 2 < size fails, so -1
        // is set and the link is refused. '+' is kept as is, not turned into a space.
        const int high = i + 2 < text.size() ? util::hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? util::hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            // The partial output is a plain Bytes buffer, so it is wiped by hand before the error
            // leaves.
            secure_wipe(out.data(), out.size());
            throw OtpAuthError("The link holds a malformed %-escape");
        }
        // For example "%2F" gives 2 * 16 + 15 = 47, which is '/'.
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        // Skips the two hex digits just consumed; the loop's ++i then moves past the escape.
        i += 2;
    }
    return SecureBytes(std::move(out));
}

// Text for a name: UTF-8 without control characters (is_control_code_point: C0, DEL, C1 and the
// bidirectional formatting characters, which could make a name read as another).
std::string name_text(ByteView bytes, std::string_view what) {
    // Checks the raw bytes before copying them. `what` names the field in the message only, never
    // its content.
    if (!is_utf8(bytes))
        throw OtpAuthError(fmt::format("The {} is not UTF-8 text", what));
    std::string text(bytes.begin(), bytes.end());
    if (has_control_characters(text))
        throw OtpAuthError(fmt::format("The {} holds control characters", what));
    return text;
}

// The issuer and account of a label "Issuer:account" (blanks may follow the colon) or
// "account"; a separate issuer, when given, is the one that counts.
void split_label(std::string_view label, std::string_view issuer, OtpAuthEntry& entry) {
    // Only the first colon splits: "A:B:c" gives issuer "A" and account "B:c". Without a colon,
    // entry.issuer is left as it was.
    const auto colon = label.find(':');
    std::string_view account = label;
    if (colon != std::string_view::npos) {
        entry.issuer = std::string(label.substr(0, colon));
        account = label.substr(colon + 1);
        // Only spaces are dropped after the colon, not tabs: "Mail:  ann" gives account "ann".
        while (!account.empty() && account.front() == ' ')
            account.remove_prefix(1);
    }
    entry.account = std::string(account);
    // An empty separate issuer does not override the one taken from the label.
    if (!issuer.empty())
        entry.issuer = std::string(issuer);
}

std::optional<std::uint64_t> whole_number(ByteView text) {
    std::uint64_t value = 0;
    const char* begin = reinterpret_cast<const char*>(text.data());
    // from_chars reads only plain digits, with no sign or blanks. A value above the uint64 range
    // gives an error. The end test rejects trailing text such as "6x". "06" is read as 6, and
    // empty text is refused.
    const auto [end, error] = std::from_chars(begin, begin + text.size(), value);
    if (text.empty() || error != std::errc() || end != begin + text.size())
        return std::nullopt;
    return value;
}

// Upper-cases each byte with toupper, so parameter names and algorithm values compare without
// regard to case.
std::string upper(ByteView text) {
    std::string out;
    for (std::uint8_t c : text)
        out += static_cast<char>(std::toupper(c));
    return out;
}

// An algorithm name worth repeating in a message: short and plain.
bool printable_name(std::string_view text) {
    // Keeps messages from echoing long or odd text taken from the link. "SHA3-256" is repeated in
    // the message; "sha 1" is not.
    return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    });
}

// Being noreturn lets the switch cases in migration_entry end with this call and no break.
[[noreturn]] void refuse_algorithm(std::string_view description) {
    throw OtpAuthError(
        fmt::format("The key computes codes with SHA1 or SHA256 only, not with {}", description));
}

[[noreturn]] void refuse_counter(std::uint64_t counter) {
    throw OtpAuthError(fmt::format(
        "The HOTP counter {} is larger than the key's counter can hold (4294967295)", counter));
}

// The Base32 secret of a link by the credential rules; padding may stand anywhere.
SecureBytes decode_secret(const SecureBytes& text) {
    // Every '=' is dropped, not just trailing ones, so "JBSW=Y3DP" reads like "JBSWY3DP".
    Bytes unpadded;
    unpadded.reserve(text.size());
    for (std::uint8_t c : text.bytes()) {
        if (c != '=')
            unpadded.push_back(c);
    }
    // The stripped text moves into SecureBytes so that it is wiped like the secret.
    const SecureBytes typed(std::move(unpadded));
    std::optional<SecureBytes> secret = read_base32_secret(typed.view());
    if (!secret)
        throw OtpAuthError("The link's secret is not Base32");
    // Text made only of '=' strips to nothing; that, or anything else decoding to no bytes, is
    // refused here.
    if (secret->empty())
        throw OtpAuthError("The link's secret is empty");
    return std::move(*secret);
}

// The parameters of a link's query, each decoded; a parameter given twice is refused.
class Query {
  public:
    // Splits on '&'. When no '&' is left, the rest of the query is the last part and the loop
    // ends.
    explicit Query(std::string_view query) {
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view part = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            // Empty parts, from "&&" or a trailing '&', are skipped.
            if (part.empty())
                continue;
            const auto equals = part.find('=');
            // Names are upper-cased, so "secret" and "Secret" count as the same parameter for both
            // find and the duplicate check.
            std::string name = upper(to_bytes(part.substr(0, equals)));
            // A parameter written without '=' gets an empty value.
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
            if (std::any_of(values_.begin(), values_.end(),
                            [&](const auto& known) { return known.first == name; })) {
                // The message names the duplicate parameter only when printable_name accepts it,
                // and never quotes its value.
                throw OtpAuthError(fmt::format(
                    "The link gives its {} twice",
                    printable_name(name) ? fmt::format("parameter {}", name) : "parameters"));
            }
            // Values are percent-decoded here, so every find returns decoded bytes.
            values_.emplace_back(std::move(name), percent_decode(value));
        }
    }

    // The value of a parameter, by its name in capitals.
    const SecureBytes* find(std::string_view name) const {
        // The returned pointer points into values_, so it is valid only while the Query lives.
        // `name` must already be in capitals.
        for (const auto& [known, value] : values_) {
            if (known == name)
                return &value;
        }
        return nullptr;
    }

  private:
    std::vector<std::pair<std::string, SecureBytes>> values_;
};

// Callers run this before trimming, so blanks around the link count toward the limit.
void check_size(std::string_view link) {
    if (link.size() > OTPAUTH_MAX_LINK_SIZE)
        throw OtpAuthError(
            fmt::format("The link is longer than {} characters", OTPAUTH_MAX_LINK_SIZE));
}

// Base64 in the standard or the URL alphabet, padding optional.
SecureBytes base64_decode(ByteView text) {
    // Four characters give three bytes; the extra three cover an unpadded last group.
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    // '+' and '-' both mean 62, '/' and '_' both mean 63, so the standard and URL alphabets are
    // both accepted and may even be mixed.
    for (std::uint8_t c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else if (c == '=') {
            // '=' is only counted. Any data character after it is refused by the test below.
            ++padding;
            continue;
        }
        if (value < 0 || padding > 0) {
            secure_wipe(out.data(), out.size());
            secure_wipe(&buffer, sizeof buffer);
            throw OtpAuthError("The batch's data is not Base64");
        }
        // Each character adds 6 bits. Once 8 bits are pending, the top 8 are emitted, and older
        // bits simply shift out. For "QQ==": Q is 16, giving 6 bits; the second Q makes 12 bits,
        // so 1040 >> 4 = 65 ('A') is emitted and 4 bits stay pending; the two '=' set padding to
        // 2.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    secure_wipe(&buffer, sizeof buffer);
    // Six or more bits left over means a lone character in the last group. For example, five
    // characters make 30 bits, three bytes are emitted and 6 bits remain, so the data is refused.
    // More than two '=' are refused too.
    if (padding > 2 || bits >= 6) {
        secure_wipe(out.data(), out.size());
        throw OtpAuthError("The batch's data is not Base64");
    }
    return SecureBytes(std::move(out));
}

// Wipes the secrets the protocol buffer's parser copied, on every way out.
class PayloadWiper {
  public:
    // Holds a reference. In parse_migration it is declared after the payload, so it is destroyed
    // first, while the secrets still exist.
    explicit PayloadWiper(otpauth_migration::Payload& payload) : payload_(payload) {}
    ~PayloadWiper() {
        // Wipes each entry's secret string in place. Names and issuers are not wiped.
        for (auto& parameters : *payload_.mutable_otp_parameters()) {
            std::string& secret = *parameters.mutable_secret();
            secure_wipe(secret.data(), secret.size());
        }
    }
    // Copies are deleted, so each payload is wiped by exactly one wiper.
    PayloadWiper(const PayloadWiper&) = delete;
    PayloadWiper& operator=(const PayloadWiper&) = delete;

  private:
    otpauth_migration::Payload& payload_;
};

// Converts one batch entry. Any OtpAuthError thrown here is caught by parse_migration and recorded
// for that entry alone.
OtpAuthEntry migration_entry(const otpauth_migration::Payload::OtpParameters& parameters) {
    using Payload = otpauth_migration::Payload;
    OtpAuthEntry entry;
    // The batch's name and issuer pass the same UTF-8 and control-character checks as a link's
    // label.
    const std::string name = name_text(to_bytes(parameters.name()), "name");
    const std::string issuer = name_text(to_bytes(parameters.issuer()), "issuer");
    // A name "Issuer:account" repeats the issuer given beside it; the account is what is left.
    split_label(name, issuer, entry);
    switch (parameters.type()) {
        case Payload::TOTP:
            entry.kind = Kind::Totp;
            break;
        case Payload::HOTP:
            entry.kind = Kind::Hotp;
            break;
        default:
            throw OtpAuthError("It is neither a TOTP nor an HOTP credential");
    }
    switch (parameters.algorithm()) {
        // An unspecified algorithm is read as SHA1, just as a link without an algorithm parameter
        // is.
        case Payload::ALGORITHM_UNSPECIFIED:
        case Payload::SHA1:
            entry.algorithm = Algorithm::Sha1;
            break;
        case Payload::SHA256:
            entry.algorithm = Algorithm::Sha256;
            break;
        case Payload::SHA512:
            // refuse_algorithm never returns, so these cases do not fall through.
            refuse_algorithm("SHA512");
        case Payload::MD5:
            refuse_algorithm("MD5");
        default:
            refuse_algorithm(
                fmt::format("algorithm number {}", static_cast<int>(parameters.algorithm())));
    }
    switch (parameters.digits()) {
        // An unspecified digit count is read as 6, the entry's default.
        case Payload::DIGIT_COUNT_UNSPECIFIED:
        case Payload::SIX:
            entry.digits = 6;
            break;
        case Payload::EIGHT:
            entry.digits = 8;
            break;
        default:
            throw OtpAuthError(fmt::format("Its number of digits (code {}) is neither 6 nor 8",
                                           static_cast<int>(parameters.digits())));
    }
    if (entry.kind == Kind::Hotp) {
        // The counter field is signed. It is tested before the cast, because casting a negative
        // value to uint64 would give a huge number.
        if (parameters.counter() < 0)
            throw OtpAuthError("Its HOTP counter is negative");
        const auto counter = static_cast<std::uint64_t>(parameters.counter());
        // The same limit as a link's counter parameter.
        if (counter > HOTP_COUNTER_MAX)
            refuse_counter(counter);
        entry.counter = counter;
    }
    // In a batch the secret is raw bytes, not Base32. It is copied into SecureBytes, and
    // PayloadWiper clears the protobuf's own copy.
    if (parameters.secret().empty())
        throw OtpAuthError("Its secret is empty");
    entry.secret = SecureBytes(to_bytes(parameters.secret()));
    return entry;
}

}  // namespace

// Issuer "Mail" and account "ann" give "Mail:ann". Only an account gives "ann", and neither gives
// an empty string.
std::string OtpAuthEntry::name() const {
    if (issuer.empty())
        return account;
    if (account.empty())
        return issuer;
    return issuer + ":" + account;
}

SecureBytes OtpAuthEntry::secret_base32() const {
    // Trailing '=' are trimmed by shortening the length. The full temporary string is then wiped
    // once the trimmed part is copied.
    std::string text = util::base32_encode(secret.view());
    std::size_t length = text.size();
    while (length > 0 && text[length - 1] == '=')
        --length;
    SecureBytes out(std::string_view(text.data(), length));
    secure_wipe(text.data(), text.size());
    return out;
}

bool looks_like_otpauth(std::string_view text) {
    text = trimmed(text);
    return starts_with_nocase(text, KEY_URI_SCHEME) || starts_with_nocase(text, MIGRATION_SCHEME);
}

OtpAuthBatch parse_otpauth(std::string_view link) {
    // The size limit applies to the untrimmed input. A single link becomes a batch of one entry
    // with nothing refused.
    check_size(link);
    link = trimmed(link);
    if (starts_with_nocase(link, MIGRATION_SCHEME))
        return parse_migration(link);
    if (starts_with_nocase(link, KEY_URI_SCHEME)) {
        OtpAuthBatch batch;
        batch.entries.push_back(parse_key_uri(link));
        return batch;
    }
    throw OtpAuthError("This is not an otpauth:// or otpauth-migration:// link");
}

OtpAuthEntry parse_key_uri(std::string_view link) {
    // Callable on its own, so it repeats the size and scheme checks that parse_otpauth already
    // made.
    check_size(link);
    link = trimmed(link);
    if (!starts_with_nocase(link, KEY_URI_SCHEME))
        throw OtpAuthError("This is not an otpauth:// link");
    link.remove_prefix(KEY_URI_SCHEME.size());
    // The fragment is cut off before the query is split, so "#..." never reaches a parameter
    // value.
    link = link.substr(0, link.find('#'));

    // For "totp/Mail:ann?secret=JBSWY3DP&issuer=Mail", the path is "totp/Mail:ann" and the query
    // is the rest.
    const auto question = link.find('?');
    const std::string_view path = link.substr(0, question);
    const Query query(question == std::string_view::npos ? std::string_view()
                                                         : link.substr(question + 1));
    const auto slash = path.find('/');
    // The type is the text before the first slash. With no slash, as in "totp?secret=...", the
    // label is empty.
    const std::string_view type = path.substr(0, slash);

    OtpAuthEntry entry;
    if (equals_nocase(type, "totp"))
        entry.kind = Kind::Totp;
    else if (equals_nocase(type, "hotp"))
        entry.kind = Kind::Hotp;
    else
        throw OtpAuthError(
            "The link is neither a TOTP (otpauth://totp/) nor an HOTP "
            "(otpauth://hotp/) link");

    // The label is decoded before it is split, so an escaped colon "%3A" also separates issuer
    // from account.
    const SecureBytes label = percent_decode(
        slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1));
    const SecureBytes* issuer = query.find("ISSUER");
    // A missing issuer parameter passes an empty string, which leaves any issuer found in the
    // label in place.
    split_label(name_text(label.view(), "link's label"),
                issuer ? name_text(issuer->view(), "link's issuer") : std::string(), entry);

    if (const SecureBytes* algorithm = query.find("ALGORITHM")) {
        // Matching is on upper-cased text, so "sha256" is accepted. "SHA512" is refused and named
        // in the message.
        const std::string name = upper(algorithm->view());
        if (name == "SHA1")
            entry.algorithm = Algorithm::Sha1;
        else if (name == "SHA256")
            entry.algorithm = Algorithm::Sha256;
        else
            refuse_algorithm(printable_name(name) ? name : "the link's algorithm");
    }
    if (const SecureBytes* digits = query.find("DIGITS")) {
        // The digit count must be a whole number first. If digits_problem returns a message, that
        // message becomes the error.
        const auto value = whole_number(digits->view());
        if (!value)
            throw OtpAuthError("The link's number of digits is not a whole number");
        if (const auto problem = digits_problem(*value))
            throw OtpAuthError(*problem);
        entry.digits = static_cast<std::uint8_t>(*value);
    }
    // The period is checked only for TOTP and the counter only for HOTP. The other parameter is
    // ignored, and a missing period means 30 seconds.
    if (entry.kind == Kind::Totp) {
        if (const SecureBytes* period = query.find("PERIOD")) {
            const auto value = whole_number(period->view());
            if (!value)
                throw OtpAuthError("The link's period is not a whole number of seconds");
            // "030" is accepted as 30, while "60" is refused.
            if (*value != OTPAUTH_TOTP_PERIOD)
                throw OtpAuthError(fmt::format(
                    "The key computes TOTP codes for periods of 30 seconds only, not of {} seconds",
                    *value));
        }
    } else if (const SecureBytes* counter = query.find("COUNTER")) {
        const auto value = whole_number(counter->view());
        if (!value)
            throw OtpAuthError("The link's HOTP counter is not a whole number");
        if (*value > HOTP_COUNTER_MAX)
            refuse_counter(*value);
        entry.counter = *value;
    }

    // The secret is checked last, so problems with the other parameters are reported first.
    const SecureBytes* secret = query.find("SECRET");
    if (!secret)
        throw OtpAuthError("The link has no secret");
    entry.secret = decode_secret(*secret);
    return entry;
}

OtpAuthBatch parse_migration(std::string_view link) {
    check_size(link);
    link = trimmed(link);
    if (!starts_with_nocase(link, MIGRATION_SCHEME))
        throw OtpAuthError("This is not an otpauth-migration:// link");
    link.remove_prefix(MIGRATION_SCHEME.size());
    // The fragment is dropped, and the host is the part before '?'.
    link = link.substr(0, link.find('#'));
    const auto question = link.find('?');
    std::string_view host = link.substr(0, question);
    // One trailing slash is allowed, so "offline/" is accepted as well.
    if (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    if (!equals_nocase(host, "offline"))
        throw OtpAuthError("The batch link is not an otpauth-migration://offline link");
    const Query query(question == std::string_view::npos ? std::string_view()
                                                         : link.substr(question + 1));
    const SecureBytes* data = query.find("DATA");
    // A data parameter that is missing, or present but empty, is refused the same way.
    if (!data || data->empty())
        throw OtpAuthError("The batch link has no data");
    // Query has already percent-decoded the data, so "%2B" arrives here as '+'.
    const SecureBytes payload_bytes = base64_decode(data->view());

    otpauth_migration::Payload payload;
    // Runs on both the throw paths below and the return, clearing the parsed secrets before the
    // payload is destroyed.
    const PayloadWiper wiper(payload);
    // ParseFromArray takes an int length, so sizes above INT_MAX are refused before the cast.
    if (payload_bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !payload.ParseFromArray(payload_bytes.bytes().data(),
                                static_cast<int>(payload_bytes.size())))
        throw OtpAuthError("The batch's data is not a batch of credentials");
    if (payload.otp_parameters_size() == 0)
        throw OtpAuthError("The batch holds no credentials");

    OtpAuthBatch batch;
    // Each entry is tried on its own. A refused entry goes to batch.refused and the loop carries
    // on.
    for (int i = 0; i < payload.otp_parameters_size(); ++i) {
        const auto& parameters = payload.otp_parameters(i);
        try {
            batch.entries.push_back(migration_entry(parameters));
        } catch (const OtpAuthError& failure) {
            const std::string& name = parameters.name();
            // The name is quoted only when it is non-empty, at most 128 bytes and free of control
            // characters. Numbering starts at 1, so the third entry reads "Entry 3".
            const bool plain = !name.empty() && name.size() <= 128 && !has_control_characters(name);
            batch.refused.push_back(
                plain ? fmt::format("Entry {} ({}): {}", i + 1, parameters.name(), failure.what())
                      : fmt::format("Entry {}: {}", i + 1, failure.what()));
        }
    }
    return batch;
}

}  // namespace quillbox::qb3
