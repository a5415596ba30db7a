/*
 * Generates, saves, loads and hashes the LPC55 identity. generate builds all key material in
 * memory; save writes it out with private keys at 0600; load reads the same files back, checking
 * the manifest first, then each key and certificate, and names the file at fault. The root key
 * table and its hash are always recomputed from the root keys, so load never reads the rkth stored
 * in identity.json.
 */
#include "sim/maker/lpc55/identity.hpp"

#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "sim/maker/files.hpp"

namespace quillbox::sim::maker {

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    return to_string(read_file(path));
}

std::string root_name(std::size_t index) {
    return "root-" + std::to_string(index);
}

}  // namespace

Lpc55Identity Lpc55Identity::generate(std::size_t roots, std::size_t signing_root) {
    // MAX_ROOTS is 4 because the root key table has exactly four entries.
    if (roots < 1 || roots > MAX_ROOTS)
        throw ValueError("An LPC55 identity has 1 to 4 root keys");
    if (signing_root >= roots)
        throw ValueError("The signing root must be one of the root keys");
    Lpc55Identity identity;
    identity.kek_ = SecureBytes(ossl::random_bytes(32));
    for (std::size_t i = 0; i < roots; ++i) {
        auto key = ossl::Key::generate_rsa(2048);
        auto name = "Quillbox test root " + std::to_string(i);
        // Each root is self-signed, its subject also being its issuer, with serial 1 + i, so roots
        // 0 to 3 get serials 1 to 4.
        auto certificate = ossl::Certificate::issue(name, key, name, key, 1 + static_cast<long>(i));
        identity.roots_.push_back({std::move(key), std::move(certificate)});
    }
    identity.signing_root_ = signing_root;
    identity.signing_key_ = ossl::Key::generate_rsa(2048);
    const auto issuer = "Quillbox test root " + std::to_string(signing_root);
    // The issuer string must equal the signing root's subject for the signing certificate to chain
    // to it; serial 100 keeps it apart from the roots' serials.
    identity.signing_certificate_ =
        ossl::Certificate::issue("Quillbox test firmware signing", identity.signing_key_, issuer,
                                 identity.roots_[signing_root].key, 100);
    return identity;
}

void Lpc55Identity::save(const fs::path& folder) const {
    fs::create_directories(folder);
    // The hex text is a plain string copy of the secret KEK, so it is wiped once written; each PEM
    // below is handled the same way.
    auto kek_hex = to_hex(kek_.view());
    write_private_file(folder / "kek.hex", to_bytes(kek_hex + "\n"));
    secure_wipe(kek_hex.data(), kek_hex.size());
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        auto pem = roots_[i].key.private_pem();
        write_private_file(folder / (root_name(i) + ".pem"), to_bytes(pem));
        secure_wipe(pem.data(), pem.size());
        write_public_file(folder / (root_name(i) + ".der"), roots_[i].certificate);
    }
    auto pem = signing_key_.private_pem();
    write_private_file(folder / "signer.pem", to_bytes(pem));
    secure_wipe(pem.data(), pem.size());
    write_public_file(folder / "signer.der", signing_certificate_);
    // identity.json is written after every key and certificate, so its presence marks a complete
    // save.
    nlohmann::json manifest{
        {"roots", roots_.size()}, {"signing_root", signing_root_}, {"rkth", to_hex(rkth())}};
    write_public_file(folder / "identity.json", to_bytes(manifest.dump(2) + "\n"));
}

Lpc55Identity Lpc55Identity::load(const fs::path& folder) {
    const auto manifest_path = folder / "identity.json";
    // Parsing runs without exceptions; malformed text comes back as a discarded value, which is
    // tested first below.
    auto manifest = nlohmann::json::parse(read_text(manifest_path), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("roots") ||
        !manifest.contains("signing_root") || !manifest["roots"].is_number_unsigned() ||
        !manifest["signing_root"].is_number_unsigned())
        throw ValueError(manifest_path.string() + " is not an LPC55 identity manifest");
    const auto roots = manifest["roots"].get<std::size_t>();
    const auto signing_root = manifest["signing_root"].get<std::size_t>();
    // The manifest counts are held to the same limits as generate's arguments, e.g. roots 3 with
    // signing_root 3 is rejected.
    if (roots < 1 || roots > MAX_ROOTS || signing_root >= roots)
        throw ValueError(manifest_path.string() + " names an impossible set of root keys");

    Lpc55Identity identity;
    auto kek_text = read_text(folder / "kek.hex");
    // save appends "\n" and an edited file may end in "\r\n", so trailing line ends are stripped
    // before decoding.
    while (!kek_text.empty() && (kek_text.back() == '\n' || kek_text.back() == '\r'))
        kek_text.pop_back();
    // Bad hex becomes an empty key so that both bad text and a wrong length end in the same error
    // naming kek.hex.
    try {
        identity.kek_ = SecureBytes(from_hex(kek_text));
    } catch (const ValueError&) {
        identity.kek_ = SecureBytes();
    }
    secure_wipe(kek_text.data(), kek_text.size());
    if (identity.kek_.size() != 32)
        throw ValueError((folder / "kek.hex").string() + " does not hold a 32-byte key");
    auto load_key = [&](const std::string& name) {
        auto pem = read_text(folder / (name + ".pem"));
        try {
            auto key = ossl::Key::from_private_pem(pem);
            secure_wipe(pem.data(), pem.size());
            return key;
        } catch (const ValueError&) {
            secure_wipe(pem.data(), pem.size());
            throw ValueError((folder / (name + ".pem")).string() + " is not a private key");
        }
    };
    auto load_certificate = [&](const std::string& name) {
        auto text = read_text(folder / (name + ".der"));
        Bytes der(text.begin(), text.end());
        // The certificate is parsed only as a check; the raw DER bytes are what the identity
        // keeps.
        if (!ossl::Certificate::from_der(der))
            throw ValueError((folder / (name + ".der")).string() + " is not a DER certificate");
        return der;
    };
    for (std::size_t i = 0; i < roots; ++i)
        identity.roots_.push_back({load_key(root_name(i)), load_certificate(root_name(i))});
    identity.signing_root_ = signing_root;
    identity.signing_key_ = load_key("signer");
    identity.signing_certificate_ = load_certificate("signer");
    return identity;
}

Bytes Lpc55Identity::key_hash(const ossl::Key& key) {
    // The modulus bytes come first, then the exponent bytes; e.g. a 256-byte modulus with a 3-byte
    // exponent hashes 259 bytes.
    Bytes material = key.rsa_modulus();
    auto exponent = key.rsa_exponent();
    material.insert(material.end(), exponent.begin(), exponent.end());
    return ossl::sha256(material);
}

Bytes Lpc55Identity::table_hash(const std::array<Bytes, 4>& table) {
    Bytes bytes;
    for (const auto& entry : table)
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    return ossl::sha256(bytes);
}

std::array<Bytes, 4> Lpc55Identity::root_key_hashes() const {
    std::array<Bytes, 4> table;
    // Unused slots are 32 zero bytes, so the table always holds four entries; e.g. two roots leave
    // slots 2 and 3 zero.
    for (std::size_t i = 0; i < 4; ++i)
        table[i] = i < roots_.size() ? key_hash(roots_[i].key) : Bytes(32, 0);
    return table;
}

Bytes Lpc55Identity::rkth() const {
    return table_hash(root_key_hashes());
}

std::vector<Bytes> Lpc55Identity::certificate_chain() const {
    // The chain has exactly two certificates: the signing root's self-signed one, then the
    // signer's.
    return {roots_[signing_root_].certificate, signing_certificate_};
}

nlohmann::json lpc55_settings(const Lpc55Identity& identity) {
    return {{"sb2_kek", to_hex(identity.kek().view())}, {"sb2_rkth", to_hex(identity.rkth())}};
}

nlohmann::json lpc55_rom_scenario(const Lpc55Identity& identity) {
    return {{"kek", to_hex(identity.kek().view())}, {"rkth", to_hex(identity.rkth())}};
}

}  // namespace quillbox::sim::maker
