/*
 * Converts between the client's credential records and the Passwords tab's Credential, and between
 * text and bytes. Kinds map both ways across the four OtpKind and OtherKind values, and the
 * client's NotSet gives no kind at all. from_list_item and list build credentials from the key's
 * listing, and extend_with_password_safe_entry adds the fields that are read later. The secure
 * conversion overwrites the UTF-8 copy it passes through.
 */
#include "quillboxapp/secrets_tab/credential.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/qb3/secrets_app.hpp"

namespace quillboxapp {

namespace {

using quillbox::qb3::Kind;

// A value counts only when it is set and not empty, so an empty field read from the key never
// overwrites what the credential already holds.
bool present(const std::optional<quillbox::Bytes>& value) {
    return value && !value->empty();
}

bool present(const std::optional<quillbox::SecureBytes>& value) {
    return value && !value->empty();
}

}  // namespace

QString to_string(OtpKind kind) {
    return kind == OtpKind::HOTP ? QStringLiteral("HOTP") : QStringLiteral("TOTP");
}

QString to_string(OtherKind kind) {
    return kind == OtherKind::HMAC ? QStringLiteral("HMAC") : QStringLiteral("REVERSE_HOTP");
}

Kind raw_kind(OtpKind kind) {
    return kind == OtpKind::HOTP ? Kind::Hotp : Kind::Totp;
}

Kind raw_kind(OtherKind kind) {
    return kind == OtherKind::HMAC ? Kind::Hmac : Kind::HotpReverse;
}

std::optional<OtpKind> otp_kind_from_str(const QString& text) {
    // Matching goes through to_string, so the only texts accepted are the ones it produces. The
    // match is case-sensitive: "totp" gives nothing.
    for (OtpKind kind : {OtpKind::HOTP, OtpKind::TOTP}) {
        if (text == to_string(kind))
            return kind;
    }
    return std::nullopt;
}

std::optional<OtherKind> other_kind_from_str(const QString& text) {
    for (OtherKind kind : {OtherKind::REVERSE_HOTP, OtherKind::HMAC}) {
        if (text == to_string(kind))
            return kind;
    }
    return std::nullopt;
}

namespace detail {

CredentialKind kind_from_raw(Kind kind) {
    switch (kind) {
        case Kind::Hmac:
            return OtherKind::HMAC;
        case Kind::Hotp:
            return OtpKind::HOTP;
        case Kind::HotpReverse:
            return OtherKind::REVERSE_HOTP;
        case Kind::Totp:
            return OtpKind::TOTP;
        case Kind::NotSet:
            return std::nullopt;
    }
    // This is reached only for a number outside the five listed enumerators, for example a value
    // cast into Kind.
    throw quillbox::ValueError(
        fmt::format("Unexpected credential kind: {}", static_cast<unsigned>(kind)));
}

}  // namespace detail

QString Credential::name() const {
    return text_of(id);
}

QString Credential::kind_text() const {
    if (otp)
        return to_string(*otp);
    if (other)
        return to_string(*other);
    return QStringLiteral("None");
}

Credential Credential::from_list_item(const quillbox::qb3::ListItem& item) {
    Credential credential;
    credential.id = item.label;
    // The key's secret_encryption flag is what the tab treats as protection by the Passwords PIN.
    credential.is_protected = item.properties.secret_encryption;
    credential.touch_required = item.properties.touch_required;
    // NotSet gives an empty optional, which leaves both otp and other unset: a password-only
    // entry.
    if (const CredentialKind kind = detail::kind_from_raw(item.kind)) {
        // The variant always holds one of its two enums, so when get_if finds no OtpKind, the
        // std::get below finds an OtherKind.
        if (const auto* otp = std::get_if<OtpKind>(&*kind)) {
            credential.otp = *otp;
        } else {
            credential.other = std::get<OtherKind>(*kind);
        }
    }
    return credential;
}

std::vector<Credential> Credential::list(quillbox::qb3::SecretsApp& secrets) {
    std::vector<Credential> credentials;
    for (const quillbox::qb3::ListItem& item : secrets.list_with_properties())
        credentials.push_back(from_list_item(item));
    return credentials;
}

Credential& Credential::extend_with_password_safe_entry(
    const quillbox::qb3::PasswordSafeEntry& entry) {
    if (present(entry.login))
        login = entry.login;
    if (present(entry.password))
        password = entry.password;
    if (present(entry.metadata))
        comment = entry.metadata;
    // loaded is set even when none of the three fields was present.
    loaded = true;
    return *this;
}

QString text_of(quillbox::ByteView bytes) {
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
}

quillbox::Bytes bytes_of(const QString& text) {
    // The bytes are copied out of the temporary QByteArray.
    const QByteArray utf8 = text.toUtf8();
    return quillbox::Bytes(utf8.begin(), utf8.end());
}

quillbox::SecureBytes secure_bytes_of(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    quillbox::SecureBytes bytes(quillbox::Bytes(utf8.begin(), utf8.end()));
    // The QByteArray's buffer is overwritten once its bytes are held in the SecureBytes. The
    // QString passed in is left as it is.
    quillbox::secure_wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return bytes;
}

QString secure_text_of(const quillbox::SecureBytes& bytes) {
    return text_of(bytes.view());
}

}  // namespace quillboxapp
