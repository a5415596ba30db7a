#pragma once
// The Passwords tab's own view of a key's credentials: kinds split into those that give a code
// on demand and those that are only stored, the protection flags, the password-safe fields once
// read, and a computed code with its validity window. Values travel between the tab and its
// worker inside queued signals, by copy.

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/qb3/secrets_types.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::qb3 {
class SecretsApp;
}

namespace quillboxapp {

// Kinds that produce a code on demand.
enum class OtpKind { HOTP, TOTP };
// Kinds that are stored but never computed by the tab.
enum class OtherKind { REVERSE_HOTP, HMAC };

// "HOTP", "TOTP", "REVERSE_HOTP", "HMAC": also the texts of the tab's algorithm selector.
QString to_string(OtpKind kind);
QString to_string(OtherKind kind);

quillbox::qb3::Kind raw_kind(OtpKind kind);
quillbox::qb3::Kind raw_kind(OtherKind kind);

// The member whose name is `text`; any other text (the selector's "None") gives nothing.
std::optional<OtpKind> otp_kind_from_str(const QString& text);
std::optional<OtherKind> other_kind_from_str(const QString& text);

// One of the four kinds, or none for a password-only entry.
using CredentialKind = std::optional<std::variant<OtpKind, OtherKind>>;

namespace detail {
// The tab's kind of a client kind; throws quillbox::ValueError "Unexpected credential kind:
// {kind}" for a value that is not one of the five kinds.
CredentialKind kind_from_raw(quillbox::qb3::Kind kind);
}  // namespace detail

struct Credential {
    quillbox::Bytes id;  // the name on the key, used in every request
    std::optional<OtpKind> otp;
    std::optional<OtherKind> other;
    std::optional<quillbox::Bytes> login;
    std::optional<quillbox::SecureBytes> password;
    std::optional<quillbox::Bytes> comment;
    bool is_protected = false;  // guarded by the Passwords PIN
    bool touch_required = false;
    bool loaded = false;      // the password-safe fields have been read from the key
    bool new_secret = false;  // editing: a new secret and kind are written (registered again)
    // How a new HOTP or TOTP credential computes its codes.
    quillbox::qb3::Algorithm algorithm = quillbox::qb3::Algorithm::Sha1;
    std::uint8_t digits = 6;
    std::uint64_t counter = 0;  // the first HOTP counter

    // `id` as UTF-8, invalid sequences replaced by U+FFFD: what the tab shows and sorts by.
    QString name() const;
    // The kind's text ("TOTP"), or "None" for a password-only entry.
    QString kind_text() const;

    static Credential from_list_item(const quillbox::qb3::ListItem& item);
    // Every credential of the key, in the key's order.
    static std::vector<Credential> list(quillbox::qb3::SecretsApp& secrets);

    // Takes the entry's login, password and metadata (as the comment), each only when present
    // and not empty, and marks the credential loaded.
    Credential& extend_with_password_safe_entry(const quillbox::qb3::PasswordSafeEntry& entry);
};

using CredentialList = std::vector<Credential>;

// A credential to add with its secret (the raw key), as a batch of links gives several.
struct CredentialImport {
    Credential credential;
    quillbox::SecureBytes secret;
};
using CredentialImports = std::vector<CredentialImport>;

// A computed code and, for TOTP, the window in which it is valid.
struct OtpData {
    quillbox::SecureBytes otp;
    std::optional<std::pair<QDateTime, QDateTime>> validity;
};

// Text of bytes that may not be UTF-8, invalid sequences replaced by U+FFFD.
QString text_of(quillbox::ByteView bytes);
// The text's UTF-8 bytes.
quillbox::Bytes bytes_of(const QString& text);
// The same for a secret: the intermediate copy is wiped.
quillbox::SecureBytes secure_bytes_of(const QString& text);
// A secret as text, for a widget.
QString secure_text_of(const quillbox::SecureBytes& bytes);

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillboxapp::Credential)
Q_DECLARE_METATYPE(quillboxapp::CredentialList)
Q_DECLARE_METATYPE(quillboxapp::CredentialImports)
Q_DECLARE_METATYPE(quillboxapp::OtpData)
Q_DECLARE_METATYPE(quillbox::SecureBytes)
Q_DECLARE_METATYPE(std::optional<quillbox::SecureBytes>)
Q_DECLARE_METATYPE(quillbox::Bytes)
