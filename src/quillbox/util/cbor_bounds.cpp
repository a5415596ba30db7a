#include "quillbox/util/cbor_bounds.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace quillbox::util {

namespace {

constexpr std::uint8_t MAJOR_BYTES = 2;
constexpr std::uint8_t MAJOR_TEXT = 3;
constexpr std::uint8_t MAJOR_ARRAY = 4;
constexpr std::uint8_t MAJOR_MAP = 5;
constexpr std::uint8_t MAJOR_TAG = 6;
constexpr std::uint8_t MAJOR_SIMPLE = 7;
constexpr std::uint8_t INDEFINITE = 31;

constexpr std::uint64_t UNTIL_BREAK = std::numeric_limits<std::uint64_t>::max();

// One open container: how many items it still expects (UNTIL_BREAK for an indefinite one), and
// for an indefinite string the major type its chunks must have (0 otherwise).
struct Level {
    std::uint64_t expected;
    std::uint8_t chunk_type;
};

}  // namespace

std::optional<std::size_t> cbor_item_size(ByteView data) {
    std::vector<Level> open;
    std::size_t pos = 0;
    // Items are read until the top-level item and everything it opened are complete.
    for (;;) {
        if (pos >= data.size())
            return std::nullopt;
        const std::uint8_t initial = data[pos++];
        const std::uint8_t major = initial >> 5;
        const std::uint8_t info = initial & 0x1f;

        if (major == MAJOR_SIMPLE && info == INDEFINITE) {
            if (open.empty() || open.back().expected != UNTIL_BREAK)
                return std::nullopt;
            open.pop_back();
        } else {
            if (!open.empty() && open.back().chunk_type != 0 &&
                (major != open.back().chunk_type || info == INDEFINITE))
                return std::nullopt;
            std::uint64_t argument = info;
            if (info >= 24 && info <= 27) {
                const std::size_t size = std::size_t{1} << (info - 24);
                if (data.size() - pos < size)
                    return std::nullopt;
                argument = 0;
                for (std::size_t i = 0; i < size; ++i)
                    argument = argument << 8 | data[pos++];
            } else if (info >= 28 && info <= 30) {
                return std::nullopt;
            } else if (info == INDEFINITE && major != MAJOR_BYTES && major != MAJOR_TEXT &&
                       major != MAJOR_ARRAY && major != MAJOR_MAP) {
                return std::nullopt;
            }
            const std::size_t remaining = data.size() - pos;
            if (major == MAJOR_TAG)
                continue;  // the tagged item that follows takes this item's place
            if ((major == MAJOR_BYTES || major == MAJOR_TEXT) && info != INDEFINITE) {
                if (argument > remaining)
                    return std::nullopt;
                pos += static_cast<std::size_t>(argument);
            } else if (info == INDEFINITE) {
                // Counted as an item of its container at its break; nothing here.
                open.push_back({UNTIL_BREAK, major == MAJOR_BYTES || major == MAJOR_TEXT
                                                 ? major
                                                 : std::uint8_t{0}});
                continue;
            } else if (major == MAJOR_ARRAY || major == MAJOR_MAP) {
                // Every element takes at least one byte.
                const std::uint64_t per_entry = major == MAJOR_MAP ? 2 : 1;
                if (argument > remaining / per_entry)
                    return std::nullopt;
                if (argument > 0) {
                    open.push_back({argument * per_entry, 0});
                    continue;
                }
            }
        }
        // One item is complete: it fills a place of its container, which may complete it too.
        while (!open.empty() && open.back().expected != UNTIL_BREAK) {
            if (--open.back().expected > 0)
                break;
            open.pop_back();
        }
        if (open.empty())
            return pos;
    }
}

}  // namespace quillbox::util
