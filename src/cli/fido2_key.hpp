#pragma once
// What the fido2 commands share: the chosen key's authenticator on the key's own connection, and
// how a failed PIN request is told.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/client_pin.hpp"
#include "quillbox/fido2/device.hpp"

namespace quillbox::cli {

struct Fido2Key {
    explicit Fido2Key(const Context& context);

    std::string path() const { return key->path(); }
    bool pin_set() const { return fido->info().client_pin().value_or(false); }

    std::unique_ptr<cantrel::CantrelDevice> key;
    std::unique_ptr<fido2::Fido2Device> fido;
};

// The retries count, absent when the key does not tell it.
std::optional<int> retries_of(fido2::ClientPin& client);

// "{operation} failed: {failure}", with the attempts left after a wrong PIN.
[[noreturn]] void pin_failure(std::string_view operation, const Error& failure,
                              fido2::ClientPin& client);

}  // namespace quillbox::cli
