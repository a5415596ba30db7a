/*
 * Splits a command APDU into header, data and Le across the short and extended length forms,
 * refusing any other shape with WRONG_LENGTH. encode_response puts the status word first,
 * big-endian, ahead of the data. ResponseChain keeps a long answer and hands it out in parts,
 * marking each unfinished part with the more-data status.
 */
#include "sim/core/secrets/apdu.hpp"

#include <algorithm>

#include "sim/core/secrets/status_words.hpp"

namespace quillbox::sim::secrets {

namespace {
constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t SHORT_LE_MAX = 256;
constexpr std::size_t EXTENDED_LE_MAX = 65536;

// An Le byte of zero asks for the maximum, 256; two zero bytes in the extended form ask for 65536.
std::size_t short_le(std::uint8_t value) {
    return value == 0 ? SHORT_LE_MAX : value;
}
std::size_t extended_le(ByteView bytes) {
    const std::size_t value = read_be16(bytes);
    return value == 0 ? EXTENDED_LE_MAX : value;
}
}  // namespace

CommandApdu parse_command_apdu(ByteView raw) {
    if (raw.size() < HEADER_SIZE)
        throw Refusal{sw::WRONG_LENGTH};
    CommandApdu apdu;
    apdu.cla = raw[0];
    apdu.ins = raw[1];
    apdu.p1 = raw[2];
    apdu.p2 = raw[3];
    const ByteView body = raw.subspan(HEADER_SIZE);
    if (body.empty())
        return apdu;         // case 1
    if (body.size() == 1) {  // case 2, short
        apdu.le = short_le(body[0]);
        return apdu;
    }
    // With a short Lc, the body length picks the case. Example: 05 followed by five bytes is data
    // only, and the same plus 00 adds Le 256. Any other length is refused.
    if (body[0] != 0) {  // short Lc
        const std::size_t lc = body[0];
        if (body.size() == 1 + lc) {
            apdu.data = SecureBytes(Bytes(body.begin() + 1, body.end()));
            return apdu;
        }
        if (body.size() == 2 + lc) {
            apdu.data = SecureBytes(Bytes(body.begin() + 1, body.end() - 1));
            apdu.le = short_le(body.back());
            return apdu;
        }
        throw Refusal{sw::WRONG_LENGTH};
    }
    // Extended form: a zero byte, then two length bytes.
    if (body.size() == 3) {  // case 2, extended
        apdu.le = extended_le(body.subspan(1, 2));
        return apdu;
    }
    // Sizes 1 and 3 are handled above, so this catches a two-byte body that starts with zero.
    if (body.size() < 3)
        throw Refusal{sw::WRONG_LENGTH};
    const std::size_t lc = read_be16(body.subspan(1, 2));
    // The extended form needs a non-zero Lc, so zero is refused.
    if (lc == 0)
        throw Refusal{sw::WRONG_LENGTH};
    const ByteView rest = body.subspan(3);
    if (rest.size() == lc) {
        apdu.data = SecureBytes(Bytes(rest.begin(), rest.end()));
        return apdu;
    }
    if (rest.size() == lc + 2) {
        apdu.data =
            SecureBytes(Bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(lc)));
        apdu.le = extended_le(rest.subspan(lc, 2));
        return apdu;
    }
    throw Refusal{sw::WRONG_LENGTH};
}

Bytes encode_response(std::uint16_t status, ByteView data) {
    Bytes out;
    out.reserve(2 + data.size());
    append_be16(out, status);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes ResponseChain::start(Bytes data, std::size_t limit) {
    drop();
    data_ = std::move(data);
    return take(limit);
}

Bytes ResponseChain::next(std::size_t limit) {
    return take(limit);
}

void ResponseChain::drop() {
    secure_wipe(data_.data(), data_.size());
    data_.clear();
    sent_ = 0;
}

Bytes ResponseChain::take(std::size_t limit) {
    // Example: 300 bytes with a limit of 256 send 256 and keep 44, which goes in the status's low
    // byte. More than 255 left shows as 0xFF.
    const std::size_t count = std::min(limit, data_.size() - sent_);
    const ByteView part = ByteView(data_).subspan(sent_, count);
    sent_ += count;
    const std::size_t left = data_.size() - sent_;
    std::uint16_t status = sw::SUCCESS;
    if (left > 0) {
        status =
            static_cast<std::uint16_t>(sw::MORE_DATA_SW1 << 8 | std::min<std::size_t>(left, 0xFF));
    }
    Bytes answer = encode_response(status, part);
    // The data is wiped once the last part is taken, so a later next yields no data with the
    // success status.
    if (left == 0)
        drop();
    return answer;
}

}  // namespace quillbox::sim::secrets
