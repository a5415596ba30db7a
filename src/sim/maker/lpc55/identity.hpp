#pragma once
// The maker's LPC55 signing identity for test images: the SB2.1 key-encryption key, up to four
// RSA-2048 root keys whose key hashes form the root key table (its hash, the RKTH, is what the
// chips and the application trust), and a signing key certified by one of the roots.
//
//     auto identity = Lpc55Identity::generate();
//     identity.save(folder / "lpc55");                // private keys and the KEK 0600
//     auto again = Lpc55Identity::load(folder / "lpc55");
//     settings: sb2_kek = to_hex(identity.kek()), sb2_rkth = to_hex(identity.rkth())

#include <array>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "sim/core/util/openssl.hpp"

namespace quillbox::sim::maker {

struct Lpc55RootKey {
    ossl::Key key;
    Bytes certificate;  // self-signed, DER
};

class Lpc55Identity {
  public:
    static constexpr std::size_t MAX_ROOTS = 4;

    // A new identity: a random KEK, `roots` (1 to 4) root keys with self-signed certificates, and
    // a signing key with a certificate issued by root `signing_root`. Throws ValueError.
    static Lpc55Identity generate(std::size_t roots = MAX_ROOTS, std::size_t signing_root = 0);

    // Writes the folder (created when missing): "kek.hex", "root-N.pem" and "signer.pem"
    // (readable by the owner only), "root-N.der", "signer.der" and "identity.json".
    void save(const std::filesystem::path& folder) const;
    // Throws ValueError or IoError naming the file at fault.
    static Lpc55Identity load(const std::filesystem::path& folder);

    const SecureBytes& kek() const noexcept { return kek_; }
    const std::vector<Lpc55RootKey>& roots() const noexcept { return roots_; }
    std::size_t signing_root() const noexcept { return signing_root_; }
    const ossl::Key& signing_key() const noexcept { return signing_key_; }
    const Bytes& signing_certificate() const noexcept { return signing_certificate_; }

    // The four table entries: each root's key hash, all zero where no root is.
    std::array<Bytes, 4> root_key_hashes() const;
    // SHA-256 over the 128 table bytes.
    Bytes rkth() const;
    // DER certificates, root first, signer last.
    std::vector<Bytes> certificate_chain() const;

    // SHA-256 over an RSA key's modulus and public exponent, big-endian in the fewest bytes.
    static Bytes key_hash(const ossl::Key& key);
    static Bytes table_hash(const std::array<Bytes, 4>& table);

  private:
    SecureBytes kek_;
    std::vector<Lpc55RootKey> roots_;
    std::size_t signing_root_ = 0;
    ossl::Key signing_key_;
    Bytes signing_certificate_;
};

// The settings members that make the library trust the identity's images:
// {"sb2_kek": HEX, "sb2_rkth": HEX}. The KEK is a secret: keep the file private.
nlohmann::json lpc55_settings(const Lpc55Identity& identity);
// The scenario member "lpc55_rom" of a key whose ROM is provisioned with the identity:
// {"kek": HEX, "rkth": HEX}.
nlohmann::json lpc55_rom_scenario(const Lpc55Identity& identity);

}  // namespace quillbox::sim::maker
