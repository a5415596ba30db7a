#pragma once
// One-time-password arithmetic: HMAC over SHA-1 or SHA-256 (OpenSSL), the dynamic truncation of
// RFC 4226 and the decimal code, and the counter message of HOTP and TOTP.

#include <cstdint>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim::secrets {

// The low nibble of a credential's attribute byte.
enum class HashAlgorithm : std::uint8_t { Sha1 = 0x01, Sha256 = 0x02 };

SecureBytes hmac(HashAlgorithm algorithm, ByteView key, ByteView message);

// The 31-bit value that RFC 4226 takes from a MAC (offset from the low nibble of its last byte).
std::uint32_t dynamic_truncate(ByteView mac);

// The value as a code of `digits` decimal digits (the number, before zero-padding).
std::uint32_t decimal_code(std::uint32_t truncated, std::uint8_t digits);

// A counter or time step as the 8-byte big-endian message that is MACed.
Bytes counter_message(std::uint64_t counter);

// Constant-time equality of two byte strings (their lengths are not hidden).
bool equal_secrets(ByteView a, ByteView b);

// `count` bytes from the system's secure random source.
Bytes random_bytes(std::size_t count);

}  // namespace quillbox::sim::secrets
