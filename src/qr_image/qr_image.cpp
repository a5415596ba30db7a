#include "qr_image/qr_image.hpp"

#include <QImageReader>

#include "quillbox/errors.hpp"
#include "quillbox/util/qr_code.hpp"

namespace quillbox::qrimage {

std::vector<SecureBytes> read_qr_codes(const QImage& image) {
    if (image.isNull())
        return {};
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    return util::read_qr_codes(
        {gray.constBits(), gray.width(), gray.height(), static_cast<int>(gray.bytesPerLine())});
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
