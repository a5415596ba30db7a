#pragma once
// The FIDO2 authenticator of a virtual key (CTAPHID_CBOR, command 0x10).
//
// A request is one CTAP2 command byte followed by its CBOR parameters; the answer is the CTAP2
// status byte followed by the CBOR of a successful answer. The authenticator answers
// authenticatorGetInfo, authenticatorClientPIN (PIN retries, key agreement, setPIN, changePIN
// and PIN tokens, with PIN/UV auth protocols 1 and 2) and authenticatorReset; any other command
// gets CTAP1_ERR_INVALID_COMMAND. The PIN and its retries counter survive power_cycle(); the
// count of consecutive wrong PINs, the key-agreement keys and the tokens do not.
//
// Options: the "fido2" object of a key's scenario entry. Every field is optional; an unknown
// field or a bad value throws ValueError.
//   "pin"              the PIN set at start (UTF-8 text, 4 to 63 bytes, at least 4 characters),
//                      or null for none. Default: null.
//   "pin_retries"      the PIN retries left at start, 0 (blocked) to 8. Default: 8.
//   "aaguid"           the authenticator's AAGUID, 32 hexadecimal digits.
//                      Default: "dcf4f575fd9c4625acc03a189e48801a".
//   "firmware_version" the firmwareVersion of getInfo, 0 to 2^32-1. Default: 0x00010800 (67584).
//   "max_msg_size"     the maxMsgSize of getInfo, 1024 to 65535. Default: 1200.
//   "pin_protocols"    the PIN/UV auth protocols offered, in order of preference, each of 1 and 2
//                      at most once (e.g. [1] for an authenticator that knows protocol 1 only).
//                      Default: [2, 1].
// Example: {"pin": "123456", "pin_retries": 5}

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/core/applet.hpp"

namespace quillbox::sim {

// `options` is the "fido2" object of a key's scenario entry (may be empty for defaults).
std::shared_ptr<Applet> make_ctap2_applet(const nlohmann::json& options);

}  // namespace quillbox::sim
