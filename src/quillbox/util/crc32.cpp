/*
 * Computes CRC-32 eight bytes per step, using eight 256-entry tables built at compile time, then
 * handles the leftover bytes one at a time with the first table.
 */
#include "quillbox/util/crc32.hpp"

#include <array>

namespace quillbox::util {

namespace {

// Slicing by eight: eight table look-ups per eight bytes instead of a chain of eight.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    // tables[t][n] is the CRC of byte n followed by t zero bytes, so one look-up accounts for a
    // byte that stands t places before the end of an eight-byte block.
    for (std::uint32_t n = 0; n < 256; ++n)
        for (std::size_t t = 1; t < 8; ++t)
            tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
    return tables;
}

constexpr Tables tables = make_tables();

}  // namespace

std::uint32_t crc32(ByteView data, std::uint32_t previous) {
    // The inversion here and at the end is what lets a result be passed back as `previous`:
    // crc32(b, crc32(a)) equals the CRC of a followed by b.
    std::uint32_t c = ~previous;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n >= 8) {
        // The four bytes are assembled little-endian by hand, so the result does not depend on the
        // host's byte order.
        std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
            tables[4][lo >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
            tables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = tables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace quillbox::util
