/*
 * Implements both PIN/UV auth protocols behind the PinProtocol base. The base class makes its
 * key-agreement key pair and its token on construction, and decapsulate checks the platform's COSE
 * key, runs ECDH and passes the x coordinate to the subclass's kdf. The two protocols differ in
 * how they derive the shared secret, whether the IV travels with the ciphertext, and how many MAC
 * bytes are compared. make_pin_protocol picks the subclass by version number.
 */
#include "sim/core/ctap2/pin_protocol.hpp"

#include <array>

#include "sim/core/ctap2/cose.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {

// Size, in bytes, of the random pinUvAuthToken, which is used whole as the HMAC key.
constexpr std::size_t TOKEN_SIZE = 32;

// Every defect of the platform's key ends in INVALID_PARAMETER.
[[noreturn]] void bad_platform_key() {
    throw CommandError(status::INVALID_PARAMETER);
}

// A missing label or a value that is not an integer is refused.
std::int64_t cose_integer(const std::map<std::int64_t, const cbor_item_t*>& entries,
                          std::int64_t label) {
    const auto entry = entries.find(label);
    if (entry == entries.end() || !cbor_is_int(entry->second))
        bad_platform_key();
    return read_integer(entry->second);
}

Bytes cose_bytes(const std::map<std::int64_t, const cbor_item_t*>& entries, std::int64_t label) {
    const auto entry = entries.find(label);
    if (entry == entries.end() || !cbor_isa_bytestring(entry->second))
        bad_platform_key();
    return read_bytes(entry->second);
}

// Clamps to the data's length; for example, left of 10 bytes with count 16 gives all 10 bytes.
ByteView left(ByteView data, std::size_t count) {
    return data.first(std::min(count, data.size()));
}

// Zero IV, shared secret = SHA-256(Z), authentication truncated to 16 bytes.
class PinProtocolOne : public PinProtocol {
  public:
    std::uint8_t version() const override { return 1; }

    // With a fixed zero IV the output is the bare ciphertext, with no IV before it.
    Bytes encrypt(const SecureBytes& shared_secret, ByteView plaintext) const override {
        return crypto::aes256_cbc_encrypt(shared_secret.view(), ZERO_IV, plaintext);
    }

    std::optional<SecureBytes> decrypt(const SecureBytes& shared_secret,
                                       ByteView ciphertext) const override {
        // Only whole blocks are accepted; an empty ciphertext passes this check.
        if (ciphertext.size() % crypto::AES_BLOCK_SIZE != 0)
            return std::nullopt;
        return crypto::aes256_cbc_decrypt(shared_secret.view(), ZERO_IV, ciphertext);
    }

    // Only the first 16 bytes of the HMAC are compared with the signature.
    bool verify(ByteView key, ByteView message, ByteView signature) const override {
        const SecureBytes mac = crypto::hmac_sha256(key, message);
        return crypto::same_secret(left(mac.view(), 16), signature);
    }

  protected:
    // The 32-byte digest serves as both the AES key and the HMAC key.
    SecureBytes kdf(const SecureBytes& shared_x) const override {
        return crypto::sha256(shared_x.view());
    }

  private:
    static constexpr std::array<std::uint8_t, crypto::AES_BLOCK_SIZE> ZERO_IV{};
};

// HKDF-derived HMAC and AES keys (32 bytes each, in that order), random IV sent before the
// ciphertext, full-length authentication.
class PinProtocolTwo : public PinProtocol {
  public:
    std::uint8_t version() const override { return 2; }

    Bytes encrypt(const SecureBytes& shared_secret, ByteView plaintext) const override {
        // The random IV forms the first block of the output, and the ciphertext follows it.
        Bytes output = crypto::random_bytes(crypto::AES_BLOCK_SIZE);
        const Bytes ciphertext =
            crypto::aes256_cbc_encrypt(aes_key(shared_secret), output, plaintext);
        output.insert(output.end(), ciphertext.begin(), ciphertext.end());
        return output;
    }

    std::optional<SecureBytes> decrypt(const SecureBytes& shared_secret,
                                       ByteView ciphertext) const override {
        // At least the IV block is needed; for example, 16 bytes pass with an empty ciphertext
        // after the IV, and 24 bytes fail.
        if (ciphertext.size() < crypto::AES_BLOCK_SIZE ||
            ciphertext.size() % crypto::AES_BLOCK_SIZE != 0) {
            return std::nullopt;
        }
        return crypto::aes256_cbc_decrypt(aes_key(shared_secret),
                                          ciphertext.first(crypto::AES_BLOCK_SIZE),
                                          ciphertext.subspan(crypto::AES_BLOCK_SIZE));
    }

    // A shared secret carries the HMAC key first; a token is used whole.
    bool verify(ByteView key, ByteView message, ByteView signature) const override {
        // A 64-byte shared secret is cut to its HMAC half; a 32-byte token is shorter than HALF
        // and is used whole.
        const SecureBytes mac = crypto::hmac_sha256(left(key, HALF), message);
        return crypto::same_secret(mac.view(), signature);
    }

  protected:
    // A zero salt and two info strings give a 64-byte secret: bytes 0 to 31 are the HMAC key and
    // bytes 32 to 63 the AES key.
    SecureBytes kdf(const SecureBytes& shared_x) const override {
        const std::array<std::uint8_t, 32> salt{};
        const SecureBytes hmac_key =
            crypto::hkdf_sha256(salt, shared_x.view(), "CTAP2 HMAC key", HALF);
        const SecureBytes aes_key =
            crypto::hkdf_sha256(salt, shared_x.view(), "CTAP2 AES key", HALF);
        Bytes both;
        both.reserve(2 * HALF);
        both.insert(both.end(), hmac_key.bytes().begin(), hmac_key.bytes().end());
        both.insert(both.end(), aes_key.bytes().begin(), aes_key.bytes().end());
        return SecureBytes(std::move(both));
    }

  private:
    static constexpr std::size_t HALF = 32;

    // Bytes 32 onward of the shared secret.
    static ByteView aes_key(const SecureBytes& shared_secret) {
        return shared_secret.view().subspan(HALF);
    }
};

}  // namespace

// Both members are filled here, so public_key, decapsulate and the token methods always have a key
// pair and a token to use.
PinProtocol::PinProtocol() {
    regenerate();
    reset_token();
}

// The old key pair is dropped, so later decapsulate calls derive secrets only against the new key.
void PinProtocol::regenerate() {
    key_agreement_ = crypto::P256KeyPair::generate();
}

void PinProtocol::reset_token() {
    token_ = SecureBytes(crypto::random_bytes(TOKEN_SIZE));
}

// Only the public coordinates leave the object; the private key stays in key_agreement_.
CborItem PinProtocol::public_key() const {
    return CborMapBuilder()
        .add(cose::KTY, cbor_integer(cose::KTY_EC2))
        .add(cose::ALG, cbor_integer(cose::ALG_ECDH_ES_HKDF_256))
        .add(cose::CRV, cbor_integer(cose::CRV_P256))
        .add(cose::X, cbor_bytes(key_agreement_->x()))
        .add(cose::Y, cbor_bytes(key_agreement_->y()))
        .build();
}

// kty, alg and crv must match exactly, and x and y must be byte strings. A point that gives no
// shared x is refused the same way.
SecureBytes PinProtocol::decapsulate(const cbor_item_t* platform_key) const {
    const auto entries = integer_keyed_entries(platform_key);
    if (cose_integer(entries, cose::KTY) != cose::KTY_EC2 ||
        cose_integer(entries, cose::ALG) != cose::ALG_ECDH_ES_HKDF_256 ||
        cose_integer(entries, cose::CRV) != cose::CRV_P256) {
        bad_platform_key();
    }
    const auto shared_x =
        key_agreement_->shared_x(cose_bytes(entries, cose::X), cose_bytes(entries, cose::Y));
    if (!shared_x)
        bad_platform_key();
    return kdf(*shared_x);
}

// An unknown version gives nullptr, so callers must check the result before using it.
std::unique_ptr<PinProtocol> make_pin_protocol(std::uint64_t version) {
    switch (version) {
        case 1:
            return std::make_unique<PinProtocolOne>();
        case 2:
            return std::make_unique<PinProtocolTwo>();
        default:
            return nullptr;
    }
}

}  // namespace quillbox::sim::ctap2
