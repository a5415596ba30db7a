/*
 * Wraps OpenSSL 3 calls for SB2.1 decryption and hashing: each helper holds its OpenSSL context in
 * a unique_ptr so an exception frees it, checks key sizes before OpenSSL sees a key, and returns
 * secrets as SecureBytes, wiping buffers that fail. Counter and aes_ctr_decrypt work as a pair:
 * the caller keeps one Counter across calls, so successive chunks of an image continue the same
 * keystream.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/crypto/crypto.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext new_context() {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw SPSDKError("Out of memory in the crypto library");
    return context;
}

// The size must match exactly; no key is padded or cut.
void need_key(ByteView key, std::size_t size, std::string_view what) {
    if (key.size() != size)
        throw SPSDKValueError(
            fmt::format("Invalid {} size {}, expected {}", what, key.size(), size));
}

}  // namespace

const SpsdkEnum& EnumHashAlgorithm() {
    // Built once on first call; its labels are the names get_hash asks OpenSSL for.
    static const SpsdkEnum table("EnumHashAlgorithm", {{0, "sha1", std::nullopt},
                                                       {1, "sha256", std::nullopt},
                                                       {2, "sha384", std::nullopt},
                                                       {3, "sha512", std::nullopt},
                                                       {4, "md5", std::nullopt},
                                                       {5, "sm3", std::nullopt}});
    return table;
}

Bytes get_hash(ByteView data, std::string_view algorithm) {
    const auto& label = EnumHashAlgorithm().from_label(algorithm).label;
    const EVP_MD* md = EVP_get_digestbyname(label.c_str());
    if (md == nullptr)
        throw SPSDKValueError("Unsupported hash algorithm: " + label);
    // The buffer starts at OpenSSL's largest digest size and is shrunk to what was written: 32
    // bytes for sha256, 64 for sha512.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1)
        throw SPSDKError("Hashing failed in the crypto library");
    digest.resize(length);
    return digest;
}

Bytes sha256(ByteView data) {
    // SHA-256 always writes 32 bytes, so no resize follows.
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw SPSDKError("Hashing failed in the crypto library");
    return digest;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
    Bytes mac(32);
    unsigned int length = 0;
    // HMAC signals failure with a null return.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             mac.data(), &length) == nullptr)
        throw SPSDKError("HMAC failed in the crypto library");
    return mac;
}

SecureBytes aes_key_unwrap(ByteView kek, ByteView wrapped_key) {
    need_key(kek, 32, "key-encryption key");
    // Wrapping adds one 8-byte block to a key of at least 16 bytes in 8-byte steps, so a valid
    // input is 24 bytes or more and a multiple of 8; a 40-byte input unwraps to a 32-byte key.
    if (wrapped_key.size() < 24 || wrapped_key.size() % 8 != 0)
        throw SPSDKValueError(fmt::format("Invalid wrapped key size {}", wrapped_key.size()));
    auto context = new_context();
    // OpenSSL refuses wrap-mode ciphers through EVP unless this flag is set.
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr) != 1)
        throw SPSDKError("AES key unwrap failed: cannot set up the cipher");
    Bytes out(wrapped_key.size());
    int length = 0;
    int final_length = 0;
    bool ok = EVP_DecryptUpdate(context.get(), out.data(), &length, wrapped_key.data(),
                                static_cast<int>(wrapped_key.size())) == 1 &&
              EVP_DecryptFinal_ex(context.get(), out.data() + length, &final_length) == 1;
    if (!ok) {
        secure_wipe(out.data(), out.size());
        throw SPSDKError("AES key unwrap failed: integrity check failed");
    }
    // The buffer was sized to the input; the 8 bytes of integrity block are trimmed away here.
    out.resize(static_cast<std::size_t>(length + final_length));
    return SecureBytes(std::move(out));
}

Counter::Counter(ByteView nonce) {
    if (nonce.size() != 16)
        throw SPSDKError("Invalid nonce size");
    // A nonce ending in FE FF FF FF starts the number at 0xFFFFFFFE.
    std::copy_n(nonce.begin(), 12, prefix_.begin());
    number_ = read_le32(nonce.subspan(12));
}

std::array<std::uint8_t, 16> Counter::value() const {
    std::array<std::uint8_t, 16> block{};
    std::copy(prefix_.begin(), prefix_.end(), block.begin());
    for (int i = 0; i < 4; ++i)
        block[12 + i] = static_cast<std::uint8_t>(number_ >> (8 * i));
    return block;
}

void Counter::increment(std::uint64_t n) {
    // Written as a subtraction so the check cannot itself wrap; from 0xFFFFFFFE one step reaches
    // 0xFFFFFFFF and the next throws, leaving the number unchanged.
    if (n > 0xFFFFFFFFull - number_)
        throw SPSDKError("Counter overflow");
    number_ += static_cast<std::uint32_t>(n);
}

SecureBytes aes_ctr_decrypt(ByteView key, ByteView data, Counter& counter) {
    need_key(key, 32, "AES key");
    // Rounded up: 33 bytes take 3 blocks and advance the counter by 3.
    const std::size_t blocks = (data.size() + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE;
    // The format's counter carries within its last 32-bit word only, which no OpenSSL counter
    // mode does: the counter blocks are built here and enciphered in one ECB pass.
    Bytes keystream(blocks * AES_BLOCK_SIZE);
    // Wipes the keystream on every exit, including a throw from OpenSSL.
    struct Wipe {
        Bytes& bytes;
        ~Wipe() { secure_wipe(bytes.data(), bytes.size()); }
    } wipe{keystream};
    Bytes counters(blocks * AES_BLOCK_SIZE);
    for (std::size_t i = 0; i < blocks; ++i) {
        auto block = counter.value();
        std::copy(block.begin(), block.end(), counters.begin() + i * AES_BLOCK_SIZE);
        counter.increment();
    }
    auto context = new_context();
    int length = 0;
    // Padding off makes ECB output exactly one block per counter block and nothing more.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), keystream.data(), &length, counters.data(),
                          static_cast<int>(counters.size())) != 1)
        throw SPSDKError("AES-CTR failed in the crypto library");
    Bytes plain(data.size());
    // Only data.size() bytes of keystream are used; the rest of a short last block is discarded
    // and wiped.
    for (std::size_t i = 0; i < data.size(); ++i)
        plain[i] = data[i] ^ keystream[i];
    return SecureBytes(std::move(plain));
}

}  // namespace quillbox::lpc55
