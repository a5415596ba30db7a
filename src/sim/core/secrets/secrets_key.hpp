#pragma once
// The secrets app of a virtual key: ISO 7816-4 commands in, status word and data out. The
// commands are spread over three files: the session (SELECT, continuation, reset) in
// secrets_key.cpp, the credentials in credential_commands.cpp, the PIN and the passphrase in
// access_commands.cpp. The key's CTAPHID layer hands it one command at a time (power_cycle
// included); it takes no locks.

#include <cstddef>

#include "quillbox/logging.hpp"
#include "sim/core/applet.hpp"
#include "sim/core/secrets/access_code.hpp"
#include "sim/core/secrets/apdu.hpp"
#include "sim/core/secrets/credential_store.hpp"
#include "sim/core/secrets/pin_state.hpp"
#include "sim/core/secrets/secrets_options.hpp"

namespace quillbox::sim::secrets {

class SecretsKey : public Applet {
  public:
    explicit SecretsKey(SecretsOptions options);

    Bytes handle(const Bytes& request, KeyContext& context) override;
    void power_cycle() override;
    bool factory_reset() override;

  private:
    struct Command;
    static const Command* find_command(const CommandApdu& apdu);

    Bytes answer(const CommandApdu& apdu, KeyContext& context, const char*& name);

    // Session.
    Bytes select(const CommandApdu& apdu);
    Bytes reset(KeyContext& context);

    // Credentials.
    Bytes put(const CommandApdu& apdu);
    Bytes remove(const CommandApdu& apdu, KeyContext& context);
    Bytes list(const CommandApdu& apdu);
    Bytes calculate(const CommandApdu& apdu, KeyContext& context);
    Bytes verify_code(const CommandApdu& apdu, KeyContext& context);
    Bytes get_credential(const CommandApdu& apdu, KeyContext& context);
    Bytes update_credential(const CommandApdu& apdu, KeyContext& context);

    // PIN and passphrase.
    Bytes set_pin(const CommandApdu& apdu);
    Bytes change_pin(const CommandApdu& apdu);
    Bytes verify_pin(const CommandApdu& apdu);
    Bytes set_code(const CommandApdu& apdu);
    Bytes validate(const CommandApdu& apdu);

    bool version_at_least(const AppVersion& required) const { return version_ >= required; }
    // Whether the PIN state lets this credential be seen and used now.
    bool reachable(const Credential& credential) const;
    // The named credential, refused when absent (NOT_FOUND) or guarded by an unverified PIN.
    Credential& reachable_credential(ByteView name);
    static void require_touch(KeyContext& context);

    AppVersion version_;
    Bytes serial_;
    Bytes salt_;
    std::size_t response_chunk_;
    CredentialStore store_;
    PinState pin_;
    AccessCode code_;
    ResponseChain chain_;
    logging::Logger log_{"quillbox.sim.secrets"};
};

}  // namespace quillbox::sim::secrets
