/*
 * Parses an SB2.1 certificate block from its little-endian layout: a 32-byte header,
 * length-prefixed DER certificates, then a 128-byte table of root key hashes. parse fills the
 * certificates and the table, and the queries read them afterwards: rkh_index and signature_size
 * use the root certificate, and verify_data uses the last one. signature_size and verify_data
 * index the chain directly, so they rely on parse's rule that a block holds at least one
 * certificate.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/cert_block.hpp"

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/crypto/crypto.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

constexpr std::string_view SIGNATURE = "cert";

}  // namespace

CertBlockV1 CertBlockV1::parse(ByteView data) {
    if (data.size() < HEADER_SIZE)
        throw SPSDKError("Incorrect size");
    if (!std::equal(SIGNATURE.begin(), SIGNATURE.end(), data.begin()))
        throw SPSDKError("Incorrect signature");
    // Bytes 8-11 hold the header length, which must be exactly 32.
    if (read_le32(data.subspan(8)) != HEADER_SIZE)
        throw SPSDKError("Incorrect length");
    CertBlockV1 block;
    block.version_major = read_le16(data.subspan(4));
    block.version_minor = read_le16(data.subspan(6));
    block.flags = read_le32(data.subspan(12));
    block.build_number = read_le32(data.subspan(16));
    block.image_length = read_le32(data.subspan(20));
    const std::uint32_t count = read_le32(data.subspan(24));
    const std::uint64_t table_length = read_le32(data.subspan(28));
    // This is only a lower bound, and the field is not used to locate the table. For example, a
    // field of 900 requires at least 1028 bytes of data.
    if (data.size() < table_length + RKHT_SIZE)
        throw SPSDKError("Length of the data doesn't match Certificate Block length");

    std::size_t offset = HEADER_SIZE;
    // Each entry is a 4-byte little-endian length followed by the DER bytes, padded to 4. A
    // 757-byte certificate therefore advances the offset by 4 + 760 = 764.
    for (std::uint32_t i = 0; i < count; ++i) {
        auto length_field = slice(data, offset, 4);
        if (length_field.size() < 4)
            throw SPSDKError("Cannot load certificate: (the certificate table is truncated)");
        std::uint32_t length = read_le32(length_field);
        auto der = slice(data, offset + 4, length);
        if (der.size() < length)
            throw SPSDKError("Cannot load certificate: (the certificate table is truncated)");
        auto certificate = Certificate::parse(der);
        if (certificate.version() != 3)
            throw SPSDKError(
                fmt::format("Expected certificate v3 but received: v{}", certificate.version()));
        // The first certificate is the root and must sign itself; each later one must verify
        // against the certificate before it.
        if (block.certificates_.empty()) {
            if (!certificate.self_signed())
                throw SPSDKError("Root certificate must be self-signed.\n" +
                                 certificate.description());
        } else if (!certificate.validate(block.certificates_.back())) {
            throw SPSDKError("Chain certificate cannot be verified using parent public key");
        }
        block.certificates_.push_back(std::move(certificate));
        offset += 4 + static_cast<std::size_t>(align(length, 4));
    }

    // The table follows the last certificate directly. An entry cut short by the end of the data
    // fails the size check below.
    auto table = slice(data, offset, RKHT_SIZE);
    block.table_.assign(table.begin(), table.end());
    for (std::size_t i = 0; i < 4; ++i) {
        auto entry = slice(table, i * RKH_SIZE, RKH_SIZE);
        if (entry.size() != RKH_SIZE)
            throw SPSDKError(fmt::format("Invalid key hash size: {}", entry.size()));
        block.rkh_[i].assign(entry.begin(), entry.end());
    }
    // This is checked only after the table has been read, so a block with no certificates still
    // reports table errors first.
    if (block.certificates_.empty())
        throw SPSDKError("The certificate block holds no certificate");
    return block;
}

Bytes CertBlockV1::rkth() const {
    return sha256(table_);
}

std::optional<std::size_t> CertBlockV1::rkh_index() const {
    if (certificates_.empty())
        return std::nullopt;
    // Compares the root certificate's public-key hash with the four entries in order.
    auto root_hash = certificates_.front().public_key_hash();
    for (std::size_t i = 0; i < rkh_.size(); ++i)
        if (rkh_[i] == root_hash)
            return i;
    return std::nullopt;
}

std::size_t CertBlockV1::signature_size() const {
    return certificates_.front().signature().size();
}

std::size_t CertBlockV1::raw_size() const {
    // Example: a single 760-byte certificate gives 32 + 128 + 764 = 924 bytes, which rounds up to
    // 928.
    std::size_t size = HEADER_SIZE + RKHT_SIZE;
    for (const auto& certificate : certificates_)
        size += 4 + certificate.raw_size();
    return static_cast<std::size_t>(align(size, ALIGNMENT));
}

bool CertBlockV1::verify_data(ByteView signature, ByteView data) const {
    return certificates_.back().get_public_key().verify_signature(signature, data, "sha256");
}

}  // namespace quillbox::lpc55
