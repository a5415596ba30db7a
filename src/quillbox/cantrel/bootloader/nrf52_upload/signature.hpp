#pragma once
// The maker's signature over an nRF52 init command: ECDSA on P-256 with SHA-256.

#include "quillbox/bytes.hpp"
#include "quillbox/model.hpp"

namespace quillbox::cantrel::nrf52 {

// Whether `signature` (64 bytes: r then s, each big-endian) over `message` verifies against the
// key. A signature of another length throws ValueError; so does a key that is not a P-256
// public key in DER form (a wrong setting).
bool verify(const SignatureKey& key, ByteView signature, ByteView message);

}  // namespace quillbox::cantrel::nrf52
