#pragma once
// The QR codes of a picture as Qt holds it, and picture files read for them.

#include <QImage>
#include <QString>

#include <vector>

#include "quillbox/secure_bytes.hpp"
#include "quillbox/util/qr_scan.hpp"

namespace quillbox::qrimage {

// The contents of every QR code in the image, in wiped buffers; empty when there is none (a
// null image has none). A picture of more than util::QR_SCAN_MAX_PIXELS is scaled down to that
// first; the reading is bounded and can be stopped as `options` say (util::scan_qr_codes).
std::vector<SecureBytes> read_qr_codes(const QImage& image,
                                       const util::QrScanOptions& options = {});

// An image file in any format Qt reads (PNG, JPEG, BMP, PNM...). Throws quillbox::Error naming the
// file and the reason when it cannot be read.
QImage load_image(const QString& path);

}  // namespace quillbox::qrimage
