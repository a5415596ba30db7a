#pragma once
// How the virtual ROM takes in an SB2.1 image during ReceiveSBFile: it checks the image's keys,
// header, certificate chain, root key table and signature as soon as they have arrived (a bad
// image is refused there, with the firmware untouched), then, with everything in, walks the boot
// sections (HMACs, decryption, command checksums, LOAD CRCs, digest) as the chip would execute
// them. Once the signature holds, the ROM starts rewriting the firmware: a transfer that stops
// from then on leaves the key without firmware.

#include <cstdint>
#include <optional>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "quillbox/version.hpp"
#include "sim/core/lpc55_rom/rom_options.hpp"

namespace quillbox::sim {

class RomImageReceiver {
  public:
    RomImageReceiver(const Lpc55RomOptions& options, std::uint32_t length);

    // Takes the next bytes; a status when the image is known to be bad already.
    std::optional<std::uint32_t> take(ByteView chunk);
    std::size_t received() const noexcept { return data_.size(); }
    std::size_t length() const noexcept { return length_; }
    bool complete() const noexcept { return data_.size() >= length_; }
    // Whether the firmware region is being rewritten (the signature has held).
    bool firmware_touched() const noexcept { return prefix_checked_; }
    // The verdict on the whole image, once complete().
    std::uint32_t finish();
    // The product version of an accepted image.
    const std::optional<Version>& version() const noexcept { return version_; }

  private:
    // Where the certificate block's parts lie, as far as the bytes received tell.
    struct CertLayout {
        enum class State { NeedMore, Bad, Complete } state = State::NeedMore;
        // How many bytes the walk needs next (NeedMore).
        std::size_t needed = 0;
        // The block's size, from the certificates' DER lengths (Complete).
        std::size_t block_size = 0;
        // The root key table, right behind the last certificate entry (Complete).
        std::size_t table_offset = 0;
    };
    CertLayout cert_layout() const;
    std::size_t prefix_length() const;
    std::uint32_t check_prefix();
    std::uint32_t check_sections();
    Bytes crypt(ByteView data, std::size_t image_offset) const;

    const Lpc55RomOptions& options_;
    std::uint32_t length_;
    Bytes data_;
    bool prefix_checked_ = false;
    std::optional<std::uint32_t> failure_;
    SecureBytes dek_;
    SecureBytes mac_;
    std::size_t sections_offset_ = 0;
    std::size_t digest_offset_ = 0;
    std::optional<Version> version_;
};

}  // namespace quillbox::sim
