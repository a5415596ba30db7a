/*
 * Checks the values typed into the add and edit forms against the credential rules, collecting
 * posted messages, tooltip reasons and a save flag in a FormCheck. Each field is turned into UTF-8
 * by a short-lived Utf8 object that wipes its bytes once the rule call is done. check_form runs
 * the name and length checks first. When the selector is enabled it then checks the secret, with
 * blanks and dashes removed, against the selected kind, and finally the HOTP counter. tooltip
 * turns the finished check into the save button's text.
 */
#include "quillboxapp/secrets_tab/form_check.hpp"

#include "quillbox/qb3/credential_rules.hpp"
#include "quillboxapp/secrets_tab/credential.hpp"

namespace quillboxapp {

namespace {

namespace rules = quillbox::qb3;

// The UTF-8 bytes of typed text, wiped when it goes: the secret passes through here.
class Utf8 {
  public:
    // toUtf8 gives this object its own byte array, which the destructor wipes.
    explicit Utf8(const QString& text) : bytes_(text.toUtf8()) {}
    ~Utf8() { quillbox::secure_wipe(bytes_.data(), static_cast<std::size_t>(bytes_.size())); }
    // Copying is deleted so the bytes are wiped only by the one object that read them.
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;

    // The view points into bytes_ and is only valid while this object lives; a temporary such as
    // Utf8(input.name) lasts until the end of the full expression, so the rule call finishes
    // before the wipe.
    std::string_view text() const {
        return {bytes_.constData(), static_cast<std::size_t>(bytes_.size())};
    }
    quillbox::ByteView bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(bytes_.constData()),
                static_cast<std::size_t>(bytes_.size())};
    }

  private:
    QByteArray bytes_;
};

// The secrets app's kind for the selector's text; nothing for "None".
std::optional<quillbox::qb3::Kind> selected_kind(const QString& selector) {
    // Any text other than the four listed names, "None" included, yields nullopt.
    if (selector == QString::fromLatin1(SELECTOR_HMAC))
        return quillbox::qb3::Kind::Hmac;
    if (selector == QStringLiteral("HOTP"))
        return quillbox::qb3::Kind::Hotp;
    if (selector == QStringLiteral("TOTP"))
        return quillbox::qb3::Kind::Totp;
    if (selector == QStringLiteral("REVERSE_HOTP"))
        return quillbox::qb3::Kind::HotpReverse;
    return std::nullopt;
}

}  // namespace

// When saving is blocked, each reason becomes its own "- " line under the header, so two reasons
// give a three-line tooltip.
QString FormCheck::tooltip() const {
    if (can_save)
        return QString::fromLatin1(SAVE_TOOLTIP);
    QString text = QString::fromLatin1(CANNOT_SAVE_TOOLTIP);
    for (const QString& reason : reasons)
        text += QStringLiteral("\n- ") + reason;
    return text;
}

// For example, "ab cd-ef" becomes "abcdef".
QString secret_text(const QString& otp) {
    QString text = otp;
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('-'));
    return text;
}

std::optional<quillbox::SecureBytes> read_base32(const QString& secret) {
    const Utf8 typed(secret);
    return rules::read_base32_secret(typed.bytes());
}

FormCheck check_form(const FormInput& input) {
    FormCheck check;
    // fail adds the same text to both lists, so every posted message also appears in the tooltip.
    const auto fail = [&check](const std::string& message) {
        const QString text = QString::fromStdString(message);
        check.messages << text;
        check.reasons << text;
        check.can_save = false;
    };
    const auto apply = [&fail](const std::optional<std::string>& problem) {
        if (problem)
            fail(*problem);
    };

    // Limits are checked against the UTF-8 byte count, not the character count: "é" counts as 2.
    apply(rules::name_problem(Utf8(input.name).text()));
    apply(rules::text_problem(rules::CredentialText::Login, Utf8(input.login).text().size()));
    apply(rules::text_problem(rules::CredentialText::Password, Utf8(input.password).text().size()));
    apply(rules::text_problem(rules::CredentialText::Comment, Utf8(input.comment).text().size()));

    if (input.selector_enabled) {
        // The Utf8 holds the cleaned secret, so its bytes are wiped when this block ends.
        const Utf8 secret(secret_text(input.otp));
        const auto kind = selected_kind(input.selector);
        std::vector<std::string> problems;
        if (kind)
            problems = rules::secret_problems(*kind, secret.bytes());
        else if (!rules::read_base32_secret(secret.bytes()))
            // With "None" selected, text left from an earlier choice is still read as Base32.
            problems.emplace_back(rules::SECRET_NOT_BASE32);
        // Only SECRET_NOT_BASE32 on a secret shorter than 2 bytes is held back silently; "A"
        // blocks saving with no message, while an invalid "AB" posts one.
        for (const auto& problem : problems) {
            // A single character cannot be Base32 yet: saving waits without a word.
            if (problem == rules::SECRET_NOT_BASE32 && secret.text().size() < 2)
                check.can_save = false;
            else
                fail(problem);
        }
        // An empty counter passes, since it stands for 0, and the counter is checked only when
        // HOTP is selected.
        if (kind == quillbox::qb3::Kind::Hotp && !input.counter.isEmpty() &&
            !rules::read_counter(Utf8(input.counter).text()))
            fail(rules::COUNTER_RULE);
    }
    return check;
}

}  // namespace quillboxapp
