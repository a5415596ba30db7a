/*
 * Reads QR codes out of a Qt image and loads picture files for that purpose. read_qr_codes first
 * turns the image into 8-bit grey, shrunk if it has too many pixels. It then hands the raw rows to
 * util::scan_qr_codes. load_image reports any read failure as an Error that names the file.
 */
#include "qr_image/qr_image.hpp"

#include <QImageReader>

#include <algorithm>
#include <cmath>

#include "quillbox/errors.hpp"
#include "quillbox/util/qr_code.hpp"

namespace quillbox::qrimage {

namespace {

// The image in grey, scaled down to at most util::QR_SCAN_MAX_PIXELS.
QImage bounded_gray(const QImage& image) {
    const double pixels = static_cast<double>(image.width()) * image.height();
    // Conversion happens even for small images, so the scanner always gets one byte per pixel.
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    if (pixels <= static_cast<double>(util::QR_SCAN_MAX_PIXELS))
        return gray;
    // The area shrinks by the square of the factor: an image with four times the limit gets factor
    // 0.5, halving each side.
    const double factor = std::sqrt(static_cast<double>(util::QR_SCAN_MAX_PIXELS) / pixels);
    // The max(1, …) keeps a very thin picture from rounding a side down to zero pixels.
    const QSize size(std::max(1, static_cast<int>(image.width() * factor)),
                     std::max(1, static_cast<int>(image.height() * factor)));
    return gray.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

std::vector<SecureBytes> read_qr_codes(const QImage& image, const util::QrScanOptions& options) {
    if (image.isNull())
        return {};
    const QImage gray = bounded_gray(image);
    // bytesPerLine is passed as the row stride because Qt pads each scanline to a 32-bit boundary,
    // which can make it wider than the width.
    return util::scan_qr_codes(
        {gray.constBits(), gray.width(), gray.height(), static_cast<int>(gray.bytesPerLine())},
        options);
}

QImage load_image(const QString& path) {
    QImageReader reader(path);
    // Qt's allocation limit (256 MiB) refuses pictures too big to be worth reading.
    QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("Cannot read the image %1: %2")
                        .arg(path, reader.errorString())
                        .toStdString());
    return image;
}

}  // namespace quillbox::qrimage
