#include "quillboxapp/secrets_tab/form_check.hpp"

#include <algorithm>

#include "quillbox/util/base32.hpp"
#include "quillboxapp/secrets_tab/credential.hpp"

namespace quillboxapp {

namespace {

qsizetype utf8_size(const QString& text) {
    return text.toUtf8().size();
}

bool is_ascii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

}  // namespace

QString FormCheck::tooltip() const {
    if (can_save)
        return QString::fromLatin1(SAVE_TOOLTIP);
    QString text = QString::fromLatin1(CANNOT_SAVE_TOOLTIP);
    for (const QString& reason : reasons)
        text += QStringLiteral("\n- ") + reason;
    return text;
}

QString secret_text(const QString& otp) {
    QString text = otp;
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('-'));
    return text;
}

std::optional<quillbox::SecureBytes> read_base32(const QString& secret) {
    if (!is_ascii(secret))
        return std::nullopt;
    QByteArray ascii = secret.toLatin1();
    std::string padded =
        quillbox::util::base32_pad(std::string_view(ascii.constData(), ascii.size()));
    quillbox::secure_wipe(ascii.data(), static_cast<std::size_t>(ascii.size()));
    try {
        quillbox::SecureBytes decoded(quillbox::util::base32_decode(padded, true));
        quillbox::secure_wipe(padded.data(), padded.size());
        return decoded;
    } catch (const quillbox::util::Base32Error&) {
        quillbox::secure_wipe(padded.data(), padded.size());
        return std::nullopt;
    }
}

FormCheck check_form(const FormInput& input) {
    FormCheck check;
    const auto fail = [&check](const char* message) {
        const QString text = QString::fromLatin1(message);
        check.messages << text;
        check.reasons << text;
        check.can_save = false;
    };

    const QString secret = secret_text(input.otp);
    if (input.name.isEmpty())
        fail("Enter a Credential Name");
    if (!input.name.isEmpty() && input.name.toUcs4().size() < NAME_MIN_CHARS)
        fail("Credential Name is too short");
    if (utf8_size(input.name) > FIELD_MAX_BYTES)
        fail("Credential Name is too long");
    if (utf8_size(input.login) > FIELD_MAX_BYTES)
        fail("Username is too long");
    if (utf8_size(input.password) > FIELD_MAX_BYTES)
        fail("Password is too long");
    if (utf8_size(input.comment) > FIELD_MAX_BYTES)
        fail("Comment is too long");

    if (input.selector_enabled) {
        const bool none = input.selector == QString::fromLatin1(SELECTOR_NONE);
        if (input.selector == QString::fromLatin1(SELECTOR_HMAC) &&
            secret.size() != HMAC_SECRET_CHARS)
            fail("The HMAC-Secret is not 32 chars long");
        bool characters_ok = true;
        if (!none && !is_ascii(secret)) {
            fail("Invalid character in Secret");
            characters_ok = false;
        }
        if (characters_ok && !read_base32(secret)) {
            if (secret.size() >= 2) {
                fail("Secret is not in Base32");
            } else {
                check.can_save = false;
            }
        }
        if (!none && secret.isEmpty())
            fail("Enter a Secret");
        if (input.selector == QStringLiteral("HOTP") && !input.counter.isEmpty()) {
            bool number = false;
            const qulonglong counter = input.counter.toULongLong(&number);
            const bool digits_only = std::all_of(input.counter.begin(), input.counter.end(),
                                                 [](QChar c) { return c >= u'0' && c <= u'9'; });
            if (!number || !digits_only || counter > HOTP_COUNTER_MAX)
                fail("The counter must be a whole number up to 4294967295");
        }
    }
    return check;
}

}  // namespace quillboxapp
