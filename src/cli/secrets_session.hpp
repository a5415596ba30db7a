#pragma once
// One run of a `secrets` command: the key it works on, opened once for the whole command, its
// secrets app client, and the Passwords PIN, asked for when the key needs it.
//
// The key remembers a verified PIN until it loses power, so one verification serves every
// request of the command (and of later commands). PIN-protected credentials are hidden from the
// list and refused until then.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/touch_wait.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/qb3/secrets_app.hpp"

namespace quillbox::cli {

// A text of the key (a credential's name, login, comment) as shown to the user: its UTF-8 text
// with control characters escaped (escape_controls), or the escaped byte form (b'...') for one
// that is not UTF-8.
std::string display_text(ByteView bytes);
// The same in double quotes, for messages ("mail"); the escaped form has its own quotes.
std::string quoted_name(ByteView bytes);
// The same text as a JSON value: UTF-8 as it is (JSON output escapes control characters itself),
// the escaped byte form otherwise.
std::string json_text(ByteView bytes);

// "TOTP", "HOTP", "HOTP_REVERSE", "HMAC", or "password" for a password-safe entry without code.
std::string kind_name(qb3::Kind kind);

// Whether the key refused a request for want of a verified PIN.
bool refused_for_pin(const qb3::SecretsAppException& failure);

class SecretsSession {
  public:
    // Opens the key of --path, or the only one; refuses a key without secrets app.
    explicit SecretsSession(const Context& context);

    qb3::SecretsApp& app() { return *app_; }
    const std::string& path() const { return path_; }

    // A fresh SELECT record.
    qb3::SelectResponse select() { return app_->select(); }

    // Asks the user for the PIN and has the key check it. Throws a clear Error when the key has
    // no PIN, when it is blocked, and for a wrong PIN with the attempts left.
    void verify_pin();
    bool pin_verified() const { return verified_; }

    // Runs `operation`; when the key refuses it for want of the PIN and has one that is not
    // blocked, asks for the PIN and runs it once more.
    template <class Operation>
    auto with_pin(Operation&& operation) -> decltype(operation()) {
        try {
            return operation();
        } catch (const qb3::SecretsAppException& failure) {
            if (!refused_for_pin(failure) || verified_ || !pin_usable())
                throw;
        }
        verify_pin();
        return operation();
    }

    // The credentials the key shows. With `include_protected` the PIN, when the key has one, is
    // verified first so that the PIN-protected ones are listed too.
    std::vector<qb3::ListItem> list(bool include_protected);

    // The credential named `name`. When it is not among those the key shows and the key has a
    // PIN, the PIN is asked for and the list read again. Throws Error "No credential named
    // {name} on this key" when it is not there either.
    qb3::ListItem find(ByteView name);

    // Throws Error when the secrets app is older than the password-safe entries need.
    void require_password_safe(std::string_view what);

    // When `item` needs a touch: tells the user, and lets Ctrl-C cancel the wait for it while
    // the returned object lives. Null when it needs none.
    std::unique_ptr<TouchWait> touch_wait(const qb3::ListItem& item) const;

  private:
    // Whether the key has a PIN with attempts left (fresh SELECT).
    bool pin_usable();

    const Context& context_;
    std::unique_ptr<cantrel::CantrelDevice> key_;
    std::string path_;
    std::optional<qb3::SecretsApp> app_;
    bool verified_ = false;
};

// The error for a PIN the key refused: wrong (with the attempts left), or blocked.
[[noreturn]] void throw_pin_refused(const qb3::SecretsAppException& failure,
                                    const qb3::SelectResponse& after);

// The error for a key whose PIN cannot be tried any more.
[[noreturn]] void throw_pin_blocked();

}  // namespace quillbox::cli
