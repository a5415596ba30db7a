#pragma once
// Reading QR codes from a picture (a screenshot, a photo, an image file already decoded by the
// caller). The texts may be enrolment links and so hold secrets: they come back in wiped buffers.

#include <cstdint>
#include <vector>

#include "quillbox/secure_bytes.hpp"

namespace quillbox::util {

// One byte of brightness per pixel, rows `row_stride` bytes apart.
struct GrayImageView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int row_stride = 0;
};

// The contents of every QR code found, in reading order; empty when there is none. Throws
// ValueError for an image whose dimensions do not fit its description.
std::vector<SecureBytes> read_qr_codes(const GrayImageView& image);

}  // namespace quillbox::util
