#pragma once
// Everything the virtual authenticator remembers: what it tells about itself, its PIN and the
// PIN protocols it offers with their RAM-only keys and tokens.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/core/ctap2/options.hpp"
#include "sim/core/ctap2/pin_protocol.hpp"
#include "sim/core/ctap2/pin_store.hpp"

namespace quillbox::sim::ctap2 {

class Authenticator {
  public:
    explicit Authenticator(const AuthenticatorOptions& options);

    const std::array<std::uint8_t, 16>& aaguid() const { return aaguid_; }
    std::uint64_t firmware_version() const { return firmware_version_; }
    std::uint64_t max_msg_size() const { return max_msg_size_; }

    PinStore& pin() { return pin_; }
    const PinStore& pin() const { return pin_; }

    // The offered protocols, in the authenticator's order of preference.
    const std::vector<std::unique_ptr<PinProtocol>>& protocols() const { return protocols_; }
    // The offered protocol of that version; refuses any other with INVALID_PARAMETER.
    PinProtocol& protocol(std::uint64_t version) const;

    // Invalidates every token handed out (a new token per protocol).
    void reset_tokens();
    // What a power loss forgets: mismatch count, key-agreement keys, tokens.
    void power_cycle();
    // What authenticatorReset forgets: the PIN and everything of the power-up.
    void factory_reset();

  private:
    std::array<std::uint8_t, 16> aaguid_;
    std::uint64_t firmware_version_;
    std::uint64_t max_msg_size_;
    PinStore pin_;
    std::vector<std::unique_ptr<PinProtocol>> protocols_;
};

}  // namespace quillbox::sim::ctap2
