/*
 * Decodes an init packet from the protobuf wire format into a ReceivedInitPacket, and checks ECDSA
 * P-256 signatures with OpenSSL. Fields walks the key/value pairs of one message. read_init_packet
 * descends through the nested messages (outer packet, signed command, command, init, hash), and
 * each level hands a length-delimited field's bytes to a fresh Fields. Any structural fault throws
 * Malformed, which only read_init_packet catches, turning it into an absent result. Unknown field
 * numbers are skipped at every level, and a repeated field overwrites the earlier value.
 */
#include "sim/core/nrf52/init_packet_reader.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace quillbox::sim::nrf52 {

namespace {

// Thrown from any depth of the decode. It carries nothing because every cause ends the same way,
// in an absent packet.
struct Malformed {};

// Walks the fields of one message.
class Fields {
  public:
    explicit Fields(ByteView data) : data_(data) {}

    // Reads the next key and its value, leaving a varint in value_ or a length-delimited span in
    // bytes_; 64-bit and 32-bit fixed values are stepped over. Example: key byte 0x12 gives field
    // 2, wire type 2. Field number 0 and wire types 3, 4, 6 and 7 throw.
    bool next() {
        if (at_ == data_.size())
            return false;
        auto key = varint();
        number_ = static_cast<std::uint32_t>(key >> 3);
        wire_ = static_cast<std::uint8_t>(key & 7);
        if (number_ == 0)
            throw Malformed{};
        switch (wire_) {
            case 0:
                value_ = varint();
                break;
            case 1:
                skip(8);
                break;
            case 2: {
                auto length = varint();
                // Compared against the bytes left rather than added to at_, so a huge length
                // cannot overflow the position.
                if (length > data_.size() - at_)
                    throw Malformed{};
                bytes_ = data_.subspan(at_, static_cast<std::size_t>(length));
                at_ += static_cast<std::size_t>(length);
                break;
            }
            case 5:
                skip(4);
                break;
            default:
                throw Malformed{};
        }
        return true;
    }

    std::uint32_t number() const { return number_; }
    // These accessors throw when the field's wire type does not match, so a field sent with an
    // unexpected type makes the whole packet malformed.
    std::uint32_t u32() const {
        if (wire_ != 0)
            throw Malformed{};
        return static_cast<std::uint32_t>(value_);
    }
    ByteView bytes() const {
        if (wire_ != 2)
            throw Malformed{};
        return bytes_;
    }

  private:
    // Little-endian base-128: each byte adds seven bits, lowest group first, until a byte without
    // the high bit. Running out of data or passing ten bytes throws.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == data_.size())
                throw Malformed{};
            auto byte = data_[at_++];
            value |= std::uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        throw Malformed{};
    }
    void skip(std::size_t n) {
        if (n > data_.size() - at_)
            throw Malformed{};
        at_ += n;
    }

    ByteView data_;
    std::size_t at_ = 0;
    std::uint32_t number_ = 0;
    std::uint8_t wire_ = 0;
    std::uint64_t value_ = 0;
    ByteView bytes_;
};

// Both the hash type and the hash must be present, or the packet is malformed.
void read_hash(ByteView data, ReceivedInitPacket& out) {
    bool has_type = false, has_hash = false;
    for (Fields f(data); f.next();) {
        if (f.number() == 1) {
            out.hash_type = f.u32();
            has_type = true;
        } else if (f.number() == 2) {
            auto hash = f.bytes();
            out.hash.assign(hash.begin(), hash.end());
            has_hash = true;
        }
    }
    if (!has_type || !has_hash)
        throw Malformed{};
}

// The raw bytes are kept before any field is read, because they are the exact bytes the signature
// is checked over.
void read_init(ByteView data, ReceivedInitPacket& out) {
    out.init_command.assign(data.begin(), data.end());
    for (Fields f(data); f.next();) {
        switch (f.number()) {
            case 1:
                out.fw_version = f.u32();
                break;
            case 4:
                out.type = f.u32();
                break;
            case 7:
                out.app_size = f.u32();
                break;
            case 8:
                read_hash(f.bytes(), out);
                break;
            default:
                break;  // nothing this bootloader checks
        }
    }
}

void read_command(ByteView data, ReceivedInitPacket& out) {
    for (Fields f(data); f.next();) {
        if (f.number() == 1)
            out.op_code = f.u32();
        else if (f.number() == 2)
            read_init(f.bytes(), out);
    }
}

// A signed command needs the command, the signature type and the signature; missing any of them
// rejects the whole packet.
void read_signed(ByteView data, ReceivedInitPacket& out) {
    bool has_command = false, has_type = false, has_signature = false;
    for (Fields f(data); f.next();) {
        if (f.number() == 1) {
            read_command(f.bytes(), out);
            has_command = true;
        } else if (f.number() == 2) {
            out.signature_type = f.u32();
            has_type = true;
        } else if (f.number() == 3) {
            auto signature = f.bytes();
            out.signature.assign(signature.begin(), signature.end());
            has_signature = true;
        }
    }
    if (!has_command || !has_type || !has_signature)
        throw Malformed{};
}

}  // namespace

// Field 1 holds an unsigned command and field 2 a signed one. An empty packet has no fields, so it
// yields a packet with every value at its default, not an absent result.
std::optional<ReceivedInitPacket> read_init_packet(ByteView packet) {
    ReceivedInitPacket out;
    try {
        for (Fields f(packet); f.next();) {
            if (f.number() == 1) {
                read_command(f.bytes(), out);
            } else if (f.number() == 2) {
                out.is_signed = true;
                read_signed(f.bytes(), out);
            }
        }
    } catch (const Malformed&) {
        return std::nullopt;
    }
    return out;
}

// Parses DER SubjectPublicKeyInfo and accepts only an EC key on the curve OpenSSL names
// prime256v1. A parse failure leaves key empty, which returns false.
bool is_p256_public_key(ByteView der) {
    const unsigned char* in = der.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &in, static_cast<long>(der.size())), EVP_PKEY_free);
    char group[32] = {};
    return key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC &&
           EVP_PKEY_get_group_name(key.get(), group, sizeof(group), nullptr) == 1 &&
           std::string_view(group) == "prime256v1";
}

bool signature_verifies(ByteView public_key_der, ByteView signature, ByteView message) {
    if (signature.size() != 64)
        return false;
    const unsigned char* in = public_key_der.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &in, static_cast<long>(public_key_der.size())), EVP_PKEY_free);
    if (!key)
        return false;
    // The signature carries r and s least significant byte first, while BN_bin2bn reads
    // big-endian, so each half is reversed.
    Bytes r(signature.begin(), signature.begin() + 32);
    Bytes s(signature.begin() + 32, signature.end());
    std::reverse(r.begin(), r.end());
    std::reverse(s.begin(), s.end());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* bn_r = BN_bin2bn(r.data(), 32, nullptr);
    BIGNUM* bn_s = BN_bin2bn(s.data(), 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds, so they are freed here
    // on failure and not afterwards.
    if (!sig || bn_r == nullptr || bn_s == nullptr || ECDSA_SIG_set0(sig.get(), bn_r, bn_s) != 1) {
        BN_free(bn_r);
        BN_free(bn_s);
        return false;
    }
    unsigned char* der = nullptr;
    // EVP_DigestVerify on an EC key expects a DER-encoded ECDSA signature, so the raw pair is
    // re-encoded before verifying.
    int der_length = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_length <= 0)
        return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(
        der, [](unsigned char* p) { OPENSSL_free(p); });
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // Hashes the message with SHA-256 and checks it against the key; any setup failure counts as
    // not verifying.
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(der_length),
                            message.data(), message.size()) == 1;
}

}  // namespace quillbox::sim::nrf52
