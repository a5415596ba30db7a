#include "quillbox/util/qr_code.hpp"

#include <ZXing/ReadBarcode.h>

#include "quillbox/errors.hpp"

namespace quillbox::util {

std::vector<SecureBytes> read_qr_codes(const GrayImageView& image) {
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
        image.row_stride < image.width)
        throw ValueError("The image is empty or its size is inconsistent");
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // A screenshot holds the code small and anywhere; a photo may hold it inverted or turned.
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::ImageView view(image.pixels, image.width, image.height, ZXing::ImageFormat::Lum,
                                image.row_stride);
    std::vector<SecureBytes> texts;
    // The library keeps its own copies of what it decoded; those we can reach are wiped.
    for (auto& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        ZXing::ByteArray bytes = result.bytes();
        texts.emplace_back(Bytes(bytes.begin(), bytes.end()));
        secure_wipe(bytes.data(), bytes.size());
    }
    return texts;
}

}  // namespace quillbox::util
