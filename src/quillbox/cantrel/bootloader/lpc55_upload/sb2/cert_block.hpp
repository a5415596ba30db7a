#pragma once
// The certificate block of an SB2.1 image: a chain of X.509 certificates from a root to the key
// that signs the image, and the table of the four root key hashes whose own hash (RKTH) the chip
// keeps in its fuses.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/crypto/certificate.hpp"

namespace quillbox::lpc55 {

class CertBlockV1 {
  public:
    static constexpr std::size_t HEADER_SIZE = 32;
    static constexpr std::size_t RKH_SIZE = 32;
    static constexpr std::size_t RKHT_SIZE = 4 * RKH_SIZE;
    static constexpr std::size_t ALIGNMENT = 16;

    // Reads a block from the start of `data` (which may go on with the rest of the image) and
    // checks the chain: v3 certificates, a self-signed root, each later one signed by the one
    // before. Fails with SPSDKError naming the first problem.
    static CertBlockV1 parse(ByteView data);

    std::uint16_t version_major = 1;
    std::uint16_t version_minor = 0;
    std::uint32_t flags = 0;
    std::uint32_t build_number = 0;
    std::uint32_t image_length = 0;

    const std::vector<Certificate>& certificates() const noexcept { return certificates_; }
    const std::array<Bytes, 4>& rkh() const noexcept { return rkh_; }
    // SHA-256 over the 128 table bytes as stored.
    Bytes rkth() const;
    // The first table entry equal to the root certificate's key hash.
    std::optional<std::size_t> rkh_index() const;
    // The byte length of the root certificate's signature.
    std::size_t signature_size() const;
    // The block's size: header, certificates (4 + DER rounded up to 4 each), table, rounded up
    // to 16.
    std::size_t raw_size() const;
    // Whether the last certificate's key verifies the PKCS#1 v1.5 SHA-256 `signature` of `data`.
    bool verify_data(ByteView signature, ByteView data) const;

  private:
    std::vector<Certificate> certificates_;
    std::array<Bytes, 4> rkh_;
    Bytes table_;
};

}  // namespace quillbox::lpc55
