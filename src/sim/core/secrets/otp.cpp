/*
 * Computes HMAC-SHA1 or HMAC-SHA256 through OpenSSL and turns the MAC into HOTP and TOTP codes:
 * counter_message builds the 8-byte message, hmac MACs it, dynamic_truncate takes 31 bits and
 * decimal_code reduces them to the digit count. It also compares secrets in constant time and
 * draws random bytes; OpenSSL failures surface as Error.
 */
#include "sim/core/secrets/otp.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "quillbox/errors.hpp"

namespace quillbox::sim::secrets {

SecureBytes hmac(HashAlgorithm algorithm, ByteView key, ByteView message) {
    // Any value other than Sha256 uses SHA-1.
    const EVP_MD* md = algorithm == HashAlgorithm::Sha256 ? EVP_sha256() : EVP_sha1();
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // HMAC() with a null key pointer would pick a static empty key; give it a valid pointer.
    static const std::uint8_t empty_key = 0;
    const void* key_data = key.empty() ? &empty_key : key.data();
    if (HMAC(md, key_data, static_cast<int>(key.size()), message.data(), message.size(), mac.data(),
             &length) == nullptr) {
        throw Error("HMAC computation failed");
    }
    // EVP_MAX_MD_SIZE fits either digest; the buffer shrinks to the real length, 20 bytes for
    // SHA-1 and 32 for SHA-256.
    mac.resize(length);
    return SecureBytes(std::move(mac));
}

std::uint32_t dynamic_truncate(ByteView mac) {
    // The offset is 0..15, so the four bytes read end at byte 18 at most, inside even a 20-byte
    // SHA-1 MAC; the mask then clears the top bit.
    const std::size_t offset = mac.back() & 0x0F;
    return read_be32(mac.subspan(offset, 4)) & 0x7FFFFFFF;
}

std::uint32_t decimal_code(std::uint32_t truncated, std::uint8_t digits) {
    std::uint64_t modulus = 1;
    // For 6 digits the modulus is 1000000, so 1284755224 gives 755224. The 64-bit modulus cannot
    // overflow at 8 digits, and 0 digits gives modulus 1 and code 0.
    for (std::uint8_t i = 0; i < digits; ++i)
        modulus *= 10;
    return static_cast<std::uint32_t>(truncated % modulus);
}

Bytes counter_message(std::uint64_t counter) {
    Bytes out(8);
    // Big-endian: counter 1 gives seven zero bytes followed by 0x01.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xFF);
        counter >>= 8;
    }
    return out;
}

bool equal_secrets(ByteView a, ByteView b) {
    // Different lengths fail at once; two empty strings are equal without calling CRYPTO_memcmp.
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    // With count 0 RAND_bytes is skipped and the result is empty.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw Error("The random source failed");
    }
    return out;
}

}  // namespace quillbox::sim::secrets
