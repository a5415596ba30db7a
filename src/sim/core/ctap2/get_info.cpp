// authenticatorGetInfo: what the authenticator supports and whether a PIN is set.
#include <string_view>

#include "sim/core/ctap2/cbor.hpp"
#include "sim/core/ctap2/commands.hpp"
#include "sim/core/ctap2/pin_store.hpp"

namespace quillbox::sim::ctap2 {

namespace {

namespace key {
// The integer keys of the getInfo answer map; members without a key here are left out of the
// answer.
constexpr std::int64_t VERSIONS = 0x01;
constexpr std::int64_t EXTENSIONS = 0x02;
constexpr std::int64_t AAGUID = 0x03;
constexpr std::int64_t OPTIONS = 0x04;
constexpr std::int64_t MAX_MSG_SIZE = 0x05;
constexpr std::int64_t PIN_UV_AUTH_PROTOCOLS = 0x06;
constexpr std::int64_t TRANSPORTS = 0x09;
constexpr std::int64_t MIN_PIN_LENGTH = 0x0D;
constexpr std::int64_t FIRMWARE_VERSION = 0x0E;
}  // namespace key

// Wraps each text in a CBOR text item, keeping the given order, and returns them as one array.
CborItem text_array(std::initializer_list<std::string_view> texts) {
    std::vector<CborItem> items;
    for (const std::string_view text : texts)
        items.push_back(cbor_text(text));
    return cbor_array(std::move(items));
}

}  // namespace

Bytes get_info(const Authenticator& authenticator) {
    // The protocol versions follow the authenticator's own order, which is the preference order
    // from the pin_protocols option.
    std::vector<CborItem> protocols;
    for (const auto& protocol : authenticator.protocols())
        protocols.push_back(cbor_unsigned(protocol->version()));

    CborMapBuilder options_map;
    // Every option except credMgmt is always sent; clientPin is false, not absent, while no PIN is
    // set.
    options_map.add("rk", cbor_bool(true))
        .add("up", cbor_bool(true))
        .add("plat", cbor_bool(false))
        .add("clientPin", cbor_bool(authenticator.pin().is_set()))
        .add("pinUvAuthToken", cbor_bool(true));
    // credMgmt is left out entirely when credential management is off, rather than sent as false.
    if (authenticator.credential_management())
        options_map.add("credMgmt", cbor_bool(true));
    CborItem options = options_map.build();

    // Versions, extensions, transports and the minimum PIN length are fixed. The AAGUID, message
    // size, protocols, firmware version and the clientPin and credMgmt options come from the
    // authenticator.
    return encode(CborMapBuilder()
                      .add(key::VERSIONS, text_array({"FIDO_2_0", "FIDO_2_1"}))
                      .add(key::EXTENSIONS, text_array({"credProtect", "hmac-secret"}))
                      .add(key::AAGUID, cbor_bytes(authenticator.aaguid()))
                      .add(key::OPTIONS, std::move(options))
                      .add(key::MAX_MSG_SIZE, cbor_unsigned(authenticator.max_msg_size()))
                      .add(key::PIN_UV_AUTH_PROTOCOLS, cbor_array(std::move(protocols)))
                      .add(key::TRANSPORTS, text_array({"usb"}))
                      .add(key::MIN_PIN_LENGTH, cbor_unsigned(PinStore::MIN_CODE_POINTS))
                      .add(key::FIRMWARE_VERSION, cbor_unsigned(authenticator.firmware_version()))
                      .build());
}

}  // namespace quillbox::sim::ctap2
