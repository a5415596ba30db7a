// The passphrase of the secrets app (the code of SetCode): its key derivation and the
// challenge-response that proves it.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

#include "quillbox/errors.hpp"
#include "quillbox/qb3/secrets_app.hpp"

namespace quillbox::qb3 {

namespace {

constexpr std::string_view PASSPHRASE_SALT = "qzkvmwtp";
constexpr int PASSPHRASE_ITERATIONS = 1000;
constexpr std::size_t DERIVED_SIZE = 32;
constexpr std::size_t PASSPHRASE_KEY_SIZE = 16;
constexpr std::size_t CHALLENGE_SIZE = 8;
constexpr std::uint8_t PASSPHRASE_KEY_ATTRIBUTE =
    static_cast<std::uint8_t>(Kind::Totp) | static_cast<std::uint8_t>(Algorithm::Sha1);
const Bytes SHA1_ONLY{static_cast<std::uint8_t>(Algorithm::Sha1)};

// OpenSSL wants a valid pointer even for an empty buffer.
const unsigned char* pointer(ByteView data) {
    // Static so the returned pointer stays valid after the call. It is only passed with a length
    // of zero.
    static const unsigned char empty = 0;
    return data.empty() ? &empty : data.data();
}

}  // namespace

// Runs PBKDF2-HMAC-SHA256 over the passphrase with PASSPHRASE_SALT and 1000 iterations into 32
// bytes, then keeps the first 16 as the key. An empty passphrase still derives a key.
SecureBytes SecretsApp::get_secret_for_passphrase(const SecureBytes& passphrase) {
    std::array<unsigned char, DERIVED_SIZE> derived{};
    int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pointer(passphrase.view())),
                               static_cast<int>(passphrase.size()),
                               reinterpret_cast<const unsigned char*>(PASSPHRASE_SALT.data()),
                               static_cast<int>(PASSPHRASE_SALT.size()), PASSPHRASE_ITERATIONS,
                               EVP_sha256(), static_cast<int>(derived.size()), derived.data());
    SecureBytes key(Bytes(derived.begin(), derived.begin() + PASSPHRASE_KEY_SIZE));
    // The whole 32-byte buffer is wiped before the result is checked, so the derived bytes are
    // cleared on the failure path too.
    secure_wipe(derived.data(), derived.size());
    if (ok != 1)
        throw Error("The passphrase key could not be derived");
    return key;
}

Bytes SecretsApp::get_response_for_secret(ByteView challenge, const SecureBytes& secret) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    // With SHA-1 the MAC is 20 bytes, so only that part of the EVP_MAX_MD_SIZE buffer is returned.
    if (!HMAC(EVP_sha1(), pointer(secret.view()), static_cast<int>(secret.size()),
              pointer(challenge), challenge.size(), mac.data(), &size))
        throw Error("The passphrase response could not be computed");
    return Bytes(mac.begin(), mac.begin() + size);
}

void SecretsApp::set_code(const SecureBytes& passphrase) {
    SecureBytes key = get_secret_for_passphrase(passphrase);
    // Each call makes a fresh 8-byte challenge, and the response is computed locally from the
    // derived key before anything is sent.
    Bytes challenge(CHALLENGE_SIZE);
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1)
        throw Error("The secure random source failed");
    Bytes response = get_response_for_secret(challenge, key);
    set_code_raw(key, challenge, response);
}

void SecretsApp::set_code_raw(const SecureBytes& key, ByteView challenge, ByteView response) {
    Bytes value;
    // The Key value is one attribute byte (TOTP kind combined with SHA-1) followed by the 16-byte
    // derived key, 17 bytes in all.
    value.reserve(1 + key.size());
    value.push_back(PASSPHRASE_KEY_ATTRIBUTE);
    value.insert(value.end(), key.bytes().begin(), key.bytes().end());
    send_receive(Instruction::SetCode,
                 {Tlv(Tag::Key, SecureBytes(std::move(value))), Tlv(Tag::Challenge, challenge),
                  Tlv(Tag::Response, response)});
}

void SecretsApp::clear_code() {
    // An empty Key TLV, with no challenge or response, is the request that removes the passphrase.
    send_receive(Instruction::SetCode, {Tlv(Tag::Key, ByteView{})});
}

void SecretsApp::validate(const SecureBytes& passphrase) {
    // Calls select() instead of using the cached record, so the challenge answered is the one the
    // key reports now.
    SelectResponse record = select();
    // The algorithm field must be exactly the single SHA-1 byte. An absent field or any other
    // value is refused before sending.
    if (record.algorithm != SHA1_ONLY)
        throw SecretsAppUsageError("For the authentication only SHA1 is supported");
    if (!record.challenge)
        throw SecretsAppUsageError(
            "There is some problem with the device's state. Challenge is not available.");
    Bytes response =
        get_response_for_secret(*record.challenge, get_secret_for_passphrase(passphrase));
    validate_raw(*record.challenge, response);
}

std::vector<Tlv> SecretsApp::validate_raw(ByteView challenge, ByteView response) {
    // Here the Response TLV goes before the Challenge TLV, the reverse of set_code_raw. The
    // answer's data comes back as decoded TLV entries.
    SecureBytes data = send_receive(Instruction::Validate,
                                    {Tlv(Tag::Response, response), Tlv(Tag::Challenge, challenge)});
    return tlv_decode(data.view());
}

}  // namespace quillbox::qb3
