#pragma once
// QR codes drawn at test time with the reading library's own writer: black modules on white,
// with a quiet zone, `scale` pixels per module, as one grey picture.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace quillbox_test {

struct GrayPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // one byte per pixel, rows without padding

    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

inline GrayPicture white_picture(int width, int height) {
    return {width, height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), 0xFF)};
}

// Draws the code of `text` with its top-left corner at (left, top); returns its size in pixels.
inline int draw_qr(GrayPicture& picture, const std::string& text, int left, int top, int scale) {
    const ZXing::BitMatrix modules =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, 0, 0);
    for (int y = 0; y < modules.height(); ++y) {
        for (int x = 0; x < modules.width(); ++x) {
            if (!modules.get(x, y))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx)
                    picture.at(left + x * scale + dx, top + y * scale + dy) = 0;
            }
        }
    }
    return modules.width() * scale;
}

// One code alone on a white picture with a margin of `margin` pixels.
inline GrayPicture qr_picture(const std::string& text, int scale = 4, int margin = 10) {
    const ZXing::BitMatrix modules =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, 0, 0);
    const int side = modules.width() * scale + 2 * margin;
    GrayPicture picture = white_picture(side, side);
    draw_qr(picture, text, margin, margin, scale);
    return picture;
}

// A `side` x `side` picture tiled edge to edge with the code of `text` (a quiet zone of one
// module): thousands of finder patterns, which keep a QR decoder busy for minutes.
inline GrayPicture tiled_qr_picture(const std::string& text, int side, int scale) {
    const ZXing::BitMatrix modules =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(1).encode(text, 0, 0);
    const int tile = modules.width() * scale;
    GrayPicture picture = white_picture(side, side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (modules.get((x % tile) / scale, (y % tile) / scale))
                picture.at(x, y) = 0;
        }
    }
    return picture;
}

// The picture as a binary PGM file, which every image reader understands.
inline void write_pgm(const GrayPicture& picture, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << picture.width << ' ' << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.pixels.data()),
              static_cast<std::streamsize>(picture.pixels.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace quillbox_test
