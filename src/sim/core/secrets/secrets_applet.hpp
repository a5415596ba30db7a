#pragma once
// The secrets app of a virtual key (CTAPHID vendor command 0x70): one ISO 7816-4 command APDU in,
// the status word followed by the answer's data out.
//
// `options` is the "secrets" object of a key's scenario entry; null or {} gives the defaults.
// Every field is optional; an unknown field or a bad value fails with ValueError.
//
//   "version"          "major.minor.patch", each 0..255; default "4.11.0". From 4.11.0 the app
//                      has password-safe entries (GET/UPDATE CREDENTIAL) and lists credentials
//                      with a properties byte; from 4.10.0 PIN-protected and unprotected
//                      credentials live side by side, before that (4.7.0) a set PIN must be
//                      verified for every credential command.
//   "serial"           the serial number of the SELECT answer, hexadecimal, 1..16 bytes;
//                      default 4 random bytes.
//   "salt"             the salt of the SELECT answer, hexadecimal, 8 bytes; default random. A
//                      reset always draws a new one.
//   "pin"              a Passwords PIN already set (4..128 bytes of UTF-8); default none.
//   "pin_attempts"     attempts a PIN starts with and gets back after a correct one, 1..255;
//                      default 8.
//   "pin_counter"      attempts left at start, 0..pin_attempts (0: blocked); needs "pin".
//   "max_credentials"  how many credentials the key holds, 1..10000; default 50.
//   "response_chunk"   data bytes per answer before the rest is held back for SEND REMAINING
//                      (status 61xx), 1..7607; default 1024.
//   "credentials"      credentials stored at start, in list order, each an object with:
//       "name"           text, 1..252 bytes (required)
//       "kind"           "HOTP", "TOTP", "HOTP_REVERSE", "HMAC" or "PWS" (default, needs 4.11.0)
//       "algorithm"      "SHA1" (default) or "SHA256"; HMAC slots are SHA1 only
//       "digits"         6..8 for codes; default 6
//       "secret"         hexadecimal, 1..128 bytes; required except for "PWS"
//       "counter"        the next HOTP counter, 0..4294967295; default 0
//       "touch"          true when using it needs a touch; default false
//       "pin_protected"  true when it is guarded by the PIN (needs "pin"); default false
//       "login", "password", "comment"  password-safe fields, texts of up to 255 bytes
//
// Example: {"version": "4.11.0", "pin": "1234", "credentials": [{"name": "mail", "kind":
//           "TOTP", "secret": "3132333435363738393031323334353637383930", "touch": true}]}

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/core/applet.hpp"

namespace quillbox::sim {

std::shared_ptr<Applet> make_secrets_applet(const nlohmann::json& options);

}  // namespace quillbox::sim
