#pragma once
// COSE_Key labels and values of the EC2 keys on P-256 the authenticator speaks: the credentials'
// ES256 public keys and the PIN protocols' ECDH-ES+HKDF-256 key agreement.

#include <cstdint>

namespace quillbox::sim::ctap2::cose {

inline constexpr std::int64_t KTY = 1;
inline constexpr std::int64_t ALG = 3;
inline constexpr std::int64_t CRV = -1;
inline constexpr std::int64_t X = -2;
inline constexpr std::int64_t Y = -3;
inline constexpr std::int64_t KTY_EC2 = 2;
inline constexpr std::int64_t CRV_P256 = 1;
inline constexpr std::int64_t ALG_ES256 = -7;
inline constexpr std::int64_t ALG_ECDH_ES_HKDF_256 = -25;

}  // namespace quillbox::sim::ctap2::cose
