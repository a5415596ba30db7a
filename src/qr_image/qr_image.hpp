#pragma once
// The QR codes of a picture as Qt holds it, and picture files read for them.

#include <QImage>
#include <QString>

#include <vector>

#include "quillbox/secure_bytes.hpp"

namespace quillbox::qrimage {

// The contents of every QR code in the image, in wiped buffers; empty when there is none (a
// null image has none).
std::vector<SecureBytes> read_qr_codes(const QImage& image);

// An image file in any format Qt reads (PNG, JPEG, BMP, PNM...). Throws quillbox::Error naming the
// file and the reason when it cannot be read.
QImage load_image(const QString& path);

}  // namespace quillbox::qrimage
