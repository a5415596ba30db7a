#pragma once
// The symmetric cryptography of SB2.1 images, over OpenSSL 3: AES-256 key unwrap (RFC 3394),
// AES-256 in the format's counter mode, HMAC-SHA256 and the hashes certificates may name.
// Failures of OpenSSL itself throw SPSDKError; secret results come back in wiped buffers.

#include <array>
#include <cstdint>
#include <string_view>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/spsdk_enum.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::lpc55 {

inline constexpr std::size_t AES_BLOCK_SIZE = 16;

// Hash algorithms a certificate's signature may name: 0 "sha1", 1 "sha256", 2 "sha384",
// 3 "sha512", 4 "md5", 5 "sm3".
const SpsdkEnum& EnumHashAlgorithm();

// The digest of `data`; SPSDKValueError for an algorithm OpenSSL does not offer.
Bytes get_hash(ByteView data, std::string_view algorithm = "sha256");
Bytes sha256(ByteView data);
Bytes hmac_sha256(ByteView key, ByteView data);

// RFC 3394 with the default integrity value; the result is 8 bytes shorter than the input.
// A key wrapped under another KEK, or not wrapped at all, fails its integrity check:
// SPSDKError "AES key unwrap failed: integrity check failed".
SecureBytes aes_key_unwrap(ByteView kek, ByteView wrapped_key);

// The SB2 counter: the first 12 bytes of the nonce followed by a 32-bit number written
// little-endian, which starts at the nonce's last four bytes read little-endian and grows by one
// for each 16-byte block of the image.
class Counter {
  public:
    // SPSDKError "Invalid nonce size" unless 16 bytes.
    explicit Counter(ByteView nonce);

    // The current 16-byte counter block.
    std::array<std::uint8_t, 16> value() const;
    std::uint32_t number() const noexcept { return number_; }
    // SPSDKError "Counter overflow" when the number would pass 0xFFFFFFFF.
    void increment(std::uint64_t n = 1);

  private:
    std::array<std::uint8_t, 12> prefix_{};
    std::uint32_t number_ = 0;
};

// Decrypts (or encrypts: CTR is symmetric) with AES-256 under `key`, the block at each 16-byte
// offset taken with the counter's current block, the counter advancing once per block (a short
// last block advances it too).
SecureBytes aes_ctr_decrypt(ByteView key, ByteView data, Counter& counter);

}  // namespace quillbox::lpc55
