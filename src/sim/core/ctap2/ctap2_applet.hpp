#pragma once
// The FIDO2 authenticator of a virtual key (CTAPHID_CBOR, command 0x10).
//
// A request is one CTAP2 command byte followed by its CBOR parameters; the answer is the CTAP2
// status byte followed by the CBOR of a successful answer. The authenticator answers
// authenticatorMakeCredential (ES256, "none" attestation, discoverable credentials stored),
// authenticatorGetInfo, authenticatorClientPIN (PIN retries, key agreement, setPIN, changePIN
// and PIN tokens, with PIN/UV auth protocols 1 and 2), authenticatorReset and
// authenticatorCredentialManagement (also as the preview command 0x41); any other command gets
// CTAP1_ERR_INVALID_COMMAND. The PIN, its retries counter and the discoverable credentials
// survive power_cycle(); the count of consecutive wrong PINs, the key-agreement keys and the
// tokens do not. A reset removes the PIN and the credentials.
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
//   "credential_management"  whether credential management is offered (listed as "credMgmt"),
//                      false for a key whose firmware predates it. Default: true.
//   "max_credentials"  how many discoverable credentials fit, 1 to 1000. Default: 25.
//   "credentials"      discoverable credentials present at start, at most "max_credentials":
//                      objects with "rp_id" (required), "user_name" and "display_name" (optional,
//                      UTF-8, 1 to 64 bytes). Each gets a fresh credential id, key and user handle.
//                      Default: none.
// Example: {"pin": "123456", "pin_retries": 5,
//           "credentials": [{"rp_id": "example.com", "user_name": "ada"}]}

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/core/applet.hpp"

namespace quillbox::sim {

// `options` is the "fido2" object of a key's scenario entry (may be empty for defaults).
std::shared_ptr<Applet> make_ctap2_applet(const nlohmann::json& options);

}  // namespace quillbox::sim
