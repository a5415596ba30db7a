// Both PIN protocol implementations (the authenticator's and the test platform's) against the
// published test vectors, so that a shared misunderstanding of a primitive cannot pass.
#include <gtest/gtest.h>

#include "platform_crypto.hpp"
#include "quillbox/bytes.hpp"
#include "sim/core/ctap2/crypto.hpp"

namespace {

using quillbox::Bytes;
using quillbox::from_hex;
namespace authenticator = quillbox::sim::ctap2::crypto;

// RFC 5869, test case 1 (the first 32 bytes of its 42-byte output).
TEST(CryptoVectors, HkdfSha256MatchesRfc5869) {
    // The input key material is 22 bytes, the salt 13 and the info 10; info is taken as text, so
    // its bytes are copied into a std::string unchanged.
    const Bytes key = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    const Bytes salt = from_hex("000102030405060708090a0b0c");
    const Bytes info_bytes = from_hex("f0f1f2f3f4f5f6f7f8f9");
    const std::string info(info_bytes.begin(), info_bytes.end());
    const Bytes expected =
        from_hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");

    // Asking for 32 bytes must give the prefix of the 42-byte published output; the
    // authenticator's result is unwrapped with bytes() before comparing.
    EXPECT_EQ(test_platform::hkdf_sha256(salt, key, info, 32), expected);
    EXPECT_EQ(authenticator::hkdf_sha256(salt, key, info, 32).bytes(), expected);
}

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256), two blocks.
TEST(CryptoVectors, Aes256CbcMatchesNistExample) {
    const Bytes key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plaintext =
        from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const Bytes ciphertext =
        from_hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");

    // The platform function takes a direction flag, true for encryption; the authenticator's
    // decrypt must also give the plaintext back.
    EXPECT_EQ(test_platform::aes256_cbc(true, key, iv, plaintext), ciphertext);
    EXPECT_EQ(authenticator::aes256_cbc_encrypt(key, iv, plaintext), ciphertext);
    EXPECT_EQ(authenticator::aes256_cbc_decrypt(key, iv, ciphertext).bytes(), plaintext);
}

// RFC 4231, test case 2.
TEST(CryptoVectors, HmacSha256MatchesRfc4231) {
    const Bytes key = quillbox::to_bytes("Jefe");
    const Bytes data = quillbox::to_bytes("what do ya want for nothing?");
    const Bytes expected =
        from_hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    EXPECT_EQ(test_platform::hmac_sha256(key, data), expected);
    EXPECT_EQ(authenticator::hmac_sha256(key, data).bytes(), expected);
}

// ECDH is checked by agreement, not a vector: two fresh key pairs must derive the same x from each
// other's public point.
TEST(CryptoVectors, EcdhAgreesBetweenTwoKeyPairs) {
    const auto one = authenticator::P256KeyPair::generate();
    const auto two = authenticator::P256KeyPair::generate();
    const auto one_side = one.shared_x(two.x(), two.y());
    const auto two_side = two.shared_x(one.x(), one.y());
    ASSERT_TRUE(one_side && two_side);
    EXPECT_EQ(one_side->bytes(), two_side->bytes());

    // Flipping the lowest bit of y almost surely leaves the curve; that point and the zero
    // coordinates must both give an empty result.
    Bytes off_curve_y = two.y();
    off_curve_y.back() ^= 0x01;
    EXPECT_FALSE(one.shared_x(two.x(), off_curve_y));
    EXPECT_FALSE(one.shared_x(Bytes(32, 0), Bytes(32, 0)));
}

}  // namespace
