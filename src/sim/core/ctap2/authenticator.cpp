#include "sim/core/ctap2/authenticator.hpp"

#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

Authenticator::Authenticator(const AuthenticatorOptions& options)
    : aaguid_(options.aaguid),
      firmware_version_(options.firmware_version),
      max_msg_size_(options.max_msg_size),
      pin_(options.pin, options.pin_retries) {
    for (const std::uint8_t version : options.pin_protocols)
        protocols_.push_back(make_pin_protocol(version));
}

PinProtocol& Authenticator::protocol(std::uint64_t version) const {
    for (const auto& protocol : protocols_) {
        if (protocol->version() == version)
            return *protocol;
    }
    throw CommandError(status::INVALID_PARAMETER);
}

void Authenticator::reset_tokens() {
    for (const auto& protocol : protocols_)
        protocol->reset_token();
}

void Authenticator::power_cycle() {
    pin_.power_cycle();
    for (const auto& protocol : protocols_) {
        protocol->regenerate();
        protocol->reset_token();
    }
}

void Authenticator::factory_reset() {
    pin_.clear();
    power_cycle();
}

}  // namespace quillbox::sim::ctap2
